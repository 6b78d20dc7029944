// What a real Artifactory answers, as a table, pinned on artifactory-sim:
// the server's documented REST answers (authentication, encrypted
// password, file information, downloads, property search) with their exact
// status, headers and bodies. The client is tested against these answers;
// a drift of the fake shows here first.
//
// The requests go out as raw HTTP/1.1 so that nothing between the test and
// the server interprets the answer.

#include "ArtifactorySim.h"
#include "BasicAuthorization.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

namespace {

// Upper bound in milliseconds for each connect and read wait in request() and for the polling in
// aBlockEndsAfterItsSeconds, so a silent server makes a check fail after 30 s instead of hanging.
constexpr int WAIT_MS = 30000;
// The fixture registers Alice with both a typed password and an issued one. The rows expect the
// encrypted-password endpoint to answer with ISSUED exactly, and expect ISSUED to be accepted as a
// password while encryption is on.
const QString ALICE = QStringLiteral("alice");
const QString TYPED = QStringLiteral("S3cret-typed");
const QString ISSUED = QStringLiteral("AP5v2zs9ga7CJNZb74u3arAKE5B");
// Bob is the only reader of secret-local, so his nightly search finds one item more than Alice's.
const QString BOB = QStringLiteral("bob");
const QString BOB_TYPED = QStringLiteral("b0b-typed");
// The download rows compare the body with these bytes read as Latin-1, and the expected checksums
// come from hashing them. With 24 bytes, the range row "bytes=4-" expects the Content-Range "bytes
// 4-23/24" and a body of the last 20 bytes.
const QByteArray ZIP_BYTES("PK\x03\x04 flash archive bytes");
const QByteArray INFO_BYTES(R"({"hardwares":{}})");
// The documented example date; the server writes +02:00.
const QDateTime CREATED = QDateTime::fromString(QStringLiteral("2015-05-15T11:49:04.804+02:00"),
                                                Qt::ISODateWithMs);
// The same instant as CREATED, written as the JSON answers must carry it, with offset and
// milliseconds; setUtcOffset(2 * 3600) in the fixture makes the server write +02:00.
const QString ISO_CREATED = QStringLiteral("2015-05-15T11:49:04.804+02:00");
// The same instant in HTTP date form for Last-Modified: 11:49:04 at +02:00 is 09:49:04 GMT, with
// the milliseconds dropped.
const QString HTTP_CREATED = QStringLiteral("Fri, 15 May 2015 09:49:04 GMT");

// An unchecked body.
const QString ANY;

// Lower-case hex digest, the form the rows expect in checksum headers, ETag and JSON checksums;
// matching is case-sensitive, so upper-case digits would fail.
QString hex(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

// Turns literal text into a pattern that matches only itself, so dots, brackets, quotes and plus
// signs in expected values are not read as regex syntax.
QString exact(const QString& text)
{
    return QRegularExpression::escape(text);
}

// True only when the pattern covers the whole text, not just a part of it.
bool fullMatch(const QString& pattern, const QString& text)
{
    // The group keeps any alternation in the pattern under both anchors. \z refuses a trailing
    // newline, and DotMatchesEverything lets ".+" span the line breaks of pretty-printed bodies.
    const QRegularExpression re(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"),
                                QRegularExpression::DotMatchesEverythingOption);
    return re.match(text).hasMatch();
}

// The compact error body, escaped whole, so the server's answer must match byte for byte with no
// spaces; for example jsonError(404, "Unable to find item").
QString jsonError(int status, const QString& message)
{
    return exact(QStringLiteral("{\"errors\":[{\"status\":%1,\"message\":\"%2\"}]}").arg(status).arg(message));
}

// The body the server's JSON writer makes for a refused login.
QString loginError(const QString& message)
{
    // Here the spacing must match exactly: two-space indent, " : " between name and value, and "[
    // {" on one line. So this form and jsonError's compact form cannot stand in for each other.
    return exact(QStringLiteral("{\n  \"errors\" : [ {\n    \"status\" : 401,\n    \"message\" : \"%1\"\n  } ]\n}")
                     .arg(message));
}

// One parsed answer: the status from the status line, headers in arrival order, and the raw bytes
// after the blank line. A status of 0 means there was no connection or no complete header block.
struct RawAnswer
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Compares names ignoring case and returns the first header with that name; later duplicates
    // are never seen. present tells an absent header apart from one with an empty value, and the
    // "Name!" checks rely on that.
    QByteArray header(const QByteArray& name, bool* present = nullptr) const
    {
        for (const auto& header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
                if (present)
                    *present = true;
                return header.second;
            }
        }
        if (present)
            *present = false;
        return {};
    }
};

// Matches by case-insensitive prefix, so "host: x" counts too; request() then leaves out its own
// default, and only one Host header is sent.
bool hasHostHeader(const QList<QByteArray>& headers)
{
    return std::any_of(headers.begin(), headers.end(),
                       [](const QByteArray& header) { return header.toLower().startsWith("host:"); });
}

// One request; the server closes the connection after its answer. A target
// may start with its method ("DELETE /artifactory/..."); GET otherwise. It
// names the host "localhost" and the server's port, unless the headers
// give a Host of their own.
RawAnswer request(const ArtifactorySim& server, const QByteArray& target,
                  const QList<QByteArray>& headers)
{
    // The target is split at its first space: "DELETE /artifactory/x" gives method "DELETE" and
    // path "/artifactory/x". With no space, indexOf gives -1, and mid(0) keeps the whole target as
    // the path of a GET.
    const int space = target.indexOf(' ');
    const QByteArray method = space < 0 ? QByteArray("GET") : target.left(space);
    const QByteArray path = target.mid(space + 1);
    QTcpSocket socket;
    socket.connectToHost(server.address(), server.port());
    RawAnswer answer;
    // Without a connection the answer goes back with status 0, and the callers' status comparisons
    // report that.
    if (!socket.waitForConnected(WAIT_MS))
        return answer;
    // The request is written by hand, with no body and no Connection header. Reading below ends
    // only when the server closes the connection.
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\n";
    if (!hasHostHeader(headers))
        text += "Host: localhost:" + QByteArray::number(server.port()) + "\r\n";
    for (const QByteArray& header : headers)
        text += header + "\r\n";
    // The extra CRLF ends the header block; without it the server would keep waiting for more
    // headers.
    socket.write(text + "\r\n");
    QByteArray received;
    // Reads until the server closes or no bytes arrive within WAIT_MS. The readAll after the loop
    // collects bytes still buffered when the disconnect was seen.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(WAIT_MS))
        received += socket.readAll();
    received += socket.readAll();
    // The answer is cut at the first blank line. The bytes after it are kept as they are, with no
    // Content-Length or chunk handling, so the body is everything sent before the close.
    const int end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    // Lines are split on LF only; trimmed() below removes the CR left at the end of each header.
    const QList<QByteArray> lines = received.left(end).split('\n');
    // From "HTTP/1.1 404 Not Found" the second space-separated field, "404", becomes the status.
    answer.status = lines.first().split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        // Each header is split at its first colon, so a value holding colons keeps them.
        const int colon = lines[i].indexOf(':');
        answer.headers << qMakePair(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
    }
    answer.body = received.mid(end + 4);
    return answer;
}

// The full header line that request() sends; the value after "Authorization: " comes from
// basicAuthorization.
QByteArray basic(const QString& user, const QString& password)
{
    return "Authorization: " + basicAuthorization(user, password);
}

// The value at a "/"-separated path of a JSON document ("#" after an array
// or object gives its size), as text; null when absent.
QString jsonText(const QJsonValue& root, const QString& path)
{
    // The steps are taken in order: numeric steps index arrays, others are object keys. For
    // example, "results/0/uri" takes the results array, its first element, and that element's uri.
    QJsonValue value = root;
    // Empty steps are skipped, so leading, trailing or doubled slashes change nothing.
    for (const QString& step : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // "#" returns the size of the value reached so far and ends the walk; "results/0/#" counts
        // the members of the first result. Anything that is neither array nor object gives 0.
        if (step == QLatin1String("#"))
            return QString::number(value.isArray() ? value.toArray().size() : value.toObject().size());
        bool isIndex = false;
        // A step made only of digits is taken as an array index. Names such as "build.number" fail
        // toInt and are looked up as keys.
        const int index = step.toInt(&isIndex);
        value = isIndex ? value.toArray().at(index) : value.toObject().value(step);
        // A missing key, an index out of range, or an index into a non-array gives undefined,
        // which becomes a null string; the "path!" checks treat that as absent. A JSON null is
        // present and does not stop here.
        if (value.isUndefined())
            return QString();
    }
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Numbers use QString::number's default format with six significant digits: 16 is written
    // "16", but 1234567 would come out as "1.23457e+06".
    if (value.isDouble())
        return QString::number(value.toDouble());
    // Objects and arrays come back as compact JSON text, so a pattern can still match a whole
    // subtree.
    return QString::fromUtf8(QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
}

} // namespace

// Checks the rows against one ArtifactorySim started in initTestCase. Rows and tests change its
// repository settings, and init puts the defaults back before each one.
class TestArtifactoryContract : public QObject
{
    Q_OBJECT

private:
    // One server serves every test function and row; the content added in initTestCase stays for
    // the whole run.
    ArtifactorySim m_server;

    // Where the answers' addresses point: the host and port the requests name.
    QString base() const { return m_server.url(QStringLiteral("localhost"), QStringLiteral("/artifactory/")).toString(); }

private slots:
    // Builds the content the rows count on and starts the server last. The _data functions run
    // after initTestCase, so base() and url() there see the started server.
    void initTestCase()
    {
        SimRepository& repository = m_server.repository();
        repository.addUser(ALICE, TYPED, ISSUED);
        repository.addUser(BOB, BOB_TYPED, QStringLiteral("APbobIssued"));
        // 7200 seconds east of UTC, matching the +02:00 of CREATED and ISO_CREATED.
        repository.setUtcOffset(2 * 3600);
        repository.addFile(QStringLiteral("libs-local/builds/100/flash.zip"), ZIP_BYTES, CREATED);
        repository.addFile(QStringLiteral("libs-local/builds/100/build_info.json"), INFO_BYTES, CREATED);
        // build.number carries two values here, "100" and "100b", and "search with properties"
        // expects both. The wildcard "1*" still counts this file once, so with the 101 file it
        // gives 2 results.
        repository.setProperties(QStringLiteral("libs-local/builds/100/build_info.json"),
                                 {{"build.name", "nightly"}, {"build.number", "100"}, {"build.number", "100b"}});
        // The folder itself carries properties. So "kind=folder" finds a folder, and its
        // build.name=nightly adds one match to the nightly searches.
        repository.setProperties(QStringLiteral("libs-local/builds/100"), {{"kind", "folder"}, {"build.name", "nightly"}},
                                 CREATED);
        repository.addFile(QStringLiteral("libs-local/builds/101/build_info.json"), INFO_BYTES, CREATED);
        repository.setProperties(QStringLiteral("libs-local/builds/101/build_info.json"),
                                 {{"build.name", "weekly"}, {"build.number", "101"}});
        // Three readable items now carry build.number: 100, 101 and 200. That is why
        // "build.number=" expects 3 results and "101,200" expects 2.
        repository.addFile(QStringLiteral("other-local/builds/200/build_info.json"), INFO_BYTES, CREATED);
        repository.setProperties(QStringLiteral("other-local/builds/200/build_info.json"),
                                 {{"build.name", "nightly"}, {"build.number", "200"}});
        // The virtual "libs" joins libs-local and other-local. A nightly search limited to it
        // counts the 100 file, the 100 folder and the 200 file, 3 in all.
        repository.addVirtualRepository(QStringLiteral("libs"), {"libs-local", "other-local"});
        // Sorts between "libs-local" and "libs-local/...".
        repository.addFile(QStringLiteral("libs-local-extra/notes.txt"), "notes", CREATED);
        repository.addFile(QStringLiteral("secret-local/x/secret.bin"), "secret", CREATED);
        // The fourth nightly item. Alice's nightly search finds 3 because she cannot read this
        // one; Bob's finds 4.
        repository.setProperties(QStringLiteral("secret-local/x/secret.bin"), {{"build.name", "nightly"}});
        // Only Bob may read secret-local. The rows check this three ways: 401 anonymously, 403 for
        // Alice, 200 for Bob.
        repository.setReaders(QStringLiteral("secret-local"), {BOB});
        // If the server fails to start, initTestCase fails and Qt Test runs none of the test
        // functions.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    // Runs before each test function and each data row, putting back what answers() and the
    // lockout tests change. unlockUsers lifts a block left by earlier bad logins, so the next row
    // or test can log Alice in.
    void init()
    {
        m_server.repository().setAnonymousAccess(false);
        m_server.repository().setPasswordEncryption(true);
        m_server.repository().setLockoutLimit(SimLogins::DEFAULT_BAD_LOGINS);
        m_server.repository().setBlockMs(SimLogins::DEFAULT_BLOCK_MS);
        m_server.repository().unlockUsers();
    }

    // Each row names a setup, a key into answers()'s login map, and a target, optionally prefixed
    // by its method. It then gives extra request headers and the expected status, headers, body
    // and JSON paths.
    void answers_data()
    {
        QTest::addColumn<QString>("setup");          // "", "anonymous", "no encryption"
        QTest::addColumn<QString>("login");          // "", "alice", "issued", "wrong", "stranger", "bob"
        QTest::addColumn<QString>("target");
        QTest::addColumn<QList<QByteArray>>("extra"); // request headers
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("headers");    // "Name: regex" (whole value), "Name!" absent
        QTest::addColumn<QString>("body");           // regex (whole body); ANY: not checked
        QTest::addColumn<QStringList>("json");       // "path=regex", "path!" absent
        // Digests of ZIP_BYTES for the download headers and the file info checksums.
        const QString sha1 = hex(ZIP_BYTES, QCryptographicHash::Sha1);
        const QString md5 = hex(ZIP_BYTES, QCryptographicHash::Md5);
        const QString sha256 = hex(ZIP_BYTES, QCryptographicHash::Sha256);
        // The absolute prefix expected for storage addresses; base() makes it follow "localhost"
        // and the port that request() sends in Host.
        const QString storage = base() + QStringLiteral("api/storage/");
        const QString zip = QStringLiteral("/artifactory/libs-local/builds/100/flash.zip");
        const QString password = QStringLiteral("/artifactory/api/security/encryptedPassword");
        const QString search = QStringLiteral("/artifactory/api/search/prop");
        const QList<QByteArray> none;
        // X-Result-Detail asks the search for more per result. "info" adds downloadUri, repo,
        // path, created and size; "info, properties" also adds the properties map, which "info"
        // alone must leave out.
        const QList<QByteArray> info{"X-Result-Detail: info"};
        const QList<QByteArray> both{"X-Result-Detail: info, properties"};
        // Both headers every refused login must carry; the charset suffix is part of the exact
        // value.
        const QStringList realm{QStringLiteral("WWW-Authenticate: ") + exact("Basic realm=\"Artifactory Realm\""),
                                QStringLiteral("Content-Type: ") + exact("application/json;charset=ISO-8859-1")};
        // Not escaped, but free of regex syntax. Since the whole value must match, this also
        // rejects an answer that adds a charset.
        const QStringList jsonType{QStringLiteral("Content-Type: application/json")};
        const QStringList noJson;
        // newRow returns a reference, and a lambda's deduced return type would drop it. So the
        // lambda hands back the row's address, and each row dereferences it before the << chain.
        const auto row = [](const char* name) { return &QTest::newRow(name); };

        // Logins: anonymous access is off.
        *row("no credentials") << "" << "" << zip << none << 401 << realm << loginError("Authentication is required") << noJson;
        *row("bad credentials") << "" << "wrong" << zip << none << 401 << realm << loginError("Bad Credentials") << noJson;
        *row("unknown user") << "" << "stranger" << zip << none << 401 << realm << loginError("Bad Credentials") << noJson;
        *row("search needs credentials") << "" << "" << search + "?build.name=nightly" << none << 401 << realm
                                         << loginError("Authentication is required") << noJson;
        *row("storage needs credentials") << "" << "" << "/artifactory/api/storage/libs-local/builds/100/flash.zip" << none
                                          << 401 << realm << loginError("Authentication is required") << noJson;
        *row("issued password logs in") << "" << "issued" << zip << none << 200 << QStringList() << exact(QString::fromLatin1(ZIP_BYTES)) << noJson;
        *row("anonymous reads when allowed") << "anonymous" << "" << zip << none << 200 << QStringList() << ANY << noJson;
        *row("bad credentials also when anonymous reads") << "anonymous" << "wrong" << zip << none << 401 << realm
                                                          << loginError("Bad Credentials") << noJson;
        *row("anonymous without read right") << "anonymous" << "" << "/artifactory/secret-local/x/secret.bin" << none << 401
                                             << realm << loginError("Authentication is required") << noJson;
        *row("user without read right") << "" << "alice" << "/artifactory/secret-local/x/secret.bin" << none << 403
                                        << jsonType << jsonError(403, "Forbidden") << noJson;
        *row("user with read right") << "" << "bob" << "/artifactory/secret-local/x/secret.bin" << none << 200
                                     << QStringList() << "secret" << noJson;

        // The encrypted (issued) password.
        *row("issued for the typed password") << "" << "alice" << password << none << 200
                                              << QStringList{"Content-Type: text/plain"} << exact(ISSUED) << noJson;
        *row("issued password sent back unchanged") << "" << "issued" << password << none << 200 << QStringList() << exact(ISSUED) << noJson;
        *row("encryption off") << "no encryption" << "alice" << password << none << 409 << jsonType
                               << jsonError(409, "Server doesn't support encrypted passwords") << noJson;
        *row("encryption off refuses issued passwords") << "no encryption" << "issued" << zip << none << 401 << realm
                                                        << loginError("Bad Credentials") << noJson;
        *row("encryption off, typed password") << "no encryption" << "alice" << zip << none << 200 << QStringList() << ANY << noJson;
        *row("encrypted password anonymously") << "anonymous" << "" << password << none << 404 << jsonType
                                               << jsonError(404, "User not found") << noJson;
        *row("encrypted password without credentials") << "" << "" << password << none << 401 << realm
                                                       << loginError("Authentication is required") << noJson;

        // File information.
        *row("file info") << "" << "alice" << "/artifactory/api/storage/libs-local/builds/100/flash.zip" << none << 200
                          << QStringList{"Content-Type: " + exact("application/vnd.org.jfrog.artifactory.storage.FileInfo+json")}
                          << ANY
                          << QStringList{"uri=" + exact(storage + "libs-local/builds/100/flash.zip"),
                                         "downloadUri=" + exact(base() + "libs-local/builds/100/flash.zip"),
                                         "repo=libs-local", "path=" + exact("/builds/100/flash.zip"),
                                         "created=" + exact(ISO_CREATED), "lastModified=" + exact(ISO_CREATED),
                                         "lastUpdated=" + exact(ISO_CREATED), "createdBy=.+", "modifiedBy=.+",
                                         "size=" + QString::number(ZIP_BYTES.size()), "mimeType=application/zip",
                                         "checksums/sha1=" + sha1, "checksums/md5=" + md5, "checksums/sha256=" + sha256,
                                         "originalChecksums/sha1=" + sha1, "remoteUrl!", "children!"};
        *row("file info through a virtual repository") << "" << "alice" << "/artifactory/api/storage/libs/builds/100/flash.zip"
                                                       << none << 200 << QStringList() << ANY
                                                       << QStringList{"repo=libs", "path=" + exact("/builds/100/flash.zip"),
                                                                      "uri=" + exact(storage + "libs/builds/100/flash.zip"),
                                                                      "downloadUri=" + exact(base() + "libs/builds/100/flash.zip"),
                                                                      "checksums/sha1=" + sha1};
        *row("file info of the second member") << "" << "alice" << "/artifactory/api/storage/libs/builds/200/build_info.json"
                                               << none << 200 << QStringList() << ANY
                                               << QStringList{"repo=libs", "path=" + exact("/builds/200/build_info.json")};
        *row("missing item of a virtual repository") << "" << "alice" << "/artifactory/api/storage/libs/builds/999/flash.zip"
                                                     << none << 404 << QStringList{"Content-Type!"} << QStringLiteral("") << noJson;
        *row("missing item of a local repository") << "" << "alice" << "/artifactory/api/storage/libs-local/builds/999/flash.zip"
                                                   << none << 404 << jsonType << jsonError(404, "Unable to find item") << noJson;
        // A local repository that no virtual one holds: its files are known
        // under their own repository only.
        *row("file of a local repository outside the virtual one") << "" << "alice" << "/artifactory/api/storage/libs/notes.txt"
                                                                   << none << 404 << QStringList{"Content-Type!"}
                                                                   << QStringLiteral("") << noJson;
        *row("the same file under its own repository") << "" << "alice" << "/artifactory/api/storage/libs-local-extra/notes.txt"
                                                       << none << 200 << QStringList() << ANY
                                                       << QStringList{"repo=libs-local-extra", "path=/notes.txt",
                                                                      "checksums/sha1=" + hex("notes", QCryptographicHash::Sha1)};
        *row("folder info") << "" << "alice" << "/artifactory/api/storage/libs-local/builds" << none << 200
                            << QStringList{"Content-Type: " + exact("application/vnd.org.jfrog.artifactory.storage.FolderInfo+json")}
                            << ANY
                            << QStringList{"children/#=2", "children/0/uri=/100", "children/0/folder=true",
                                           "path=/builds", "downloadUri!", "checksums!"};

        // Downloads.
        *row("download headers") << "" << "alice" << zip << none << 200
                                 << QStringList{"X-Checksum-Sha1: " + sha1, "X-Checksum-Md5: " + md5,
                                                "X-Checksum-Sha256: " + sha256, "ETag: " + sha1,
                                                "Last-Modified: " + exact(HTTP_CREATED),
                                                "Content-Length: " + QString::number(ZIP_BYTES.size()),
                                                "Accept-Ranges: bytes", "Content-Type: application/zip",
                                                "Content-Disposition: " + exact("attachment; filename=\"flash.zip\"; filename*=UTF-8''flash.zip"),
                                                "X-Artifactory-Filename: " + exact("flash.zip"),
                                                "X-Artifactory-Id: .+", "X-JFrog-Version: Artifactory/.+"}
                                 << exact(QString::fromLatin1(ZIP_BYTES)) << noJson;
        *row("json content type") << "" << "alice" << "/artifactory/libs-local/builds/100/build_info.json" << none << 200
                                  << QStringList{"Content-Type: application/json"} << exact(QString::fromLatin1(INFO_BYTES)) << noJson;
        *row("download through a virtual repository") << "" << "alice" << "/artifactory/libs/builds/100/flash.zip" << none << 200
                                                      << QStringList{"X-Checksum-Sha1: " + sha1}
                                                      << exact(QString::fromLatin1(ZIP_BYTES)) << noJson;
        *row("a range") << "" << "alice" << zip << QList<QByteArray>{"Range: bytes=4-"} << 206
                        << QStringList{"Content-Range: " + exact(QStringLiteral("bytes 4-%1/%2").arg(ZIP_BYTES.size() - 1).arg(ZIP_BYTES.size()))}
                        << exact(QString::fromLatin1(ZIP_BYTES.mid(4))) << noJson;
        *row("missing file of a virtual repository") << "" << "alice" << "/artifactory/libs/builds/999/flash.zip" << none << 404
                                                     << jsonType << jsonError(404, "Could not find resource") << noJson;
        *row("missing file of a local repository") << "" << "alice" << "/artifactory/libs-local/builds/999/flash.zip" << none
                                                   << 404 << jsonType << jsonError(404, "File not found.") << noJson;
        // Every 405 row expects these two headers, so a refused PUT, DELETE or POST must also name
        // the allowed methods.
        const QStringList notAllowed{QStringLiteral("Content-Type: application/json"), QStringLiteral("Allow: GET, HEAD")};
        *row("head of a download") << "" << "alice" << "HEAD " + zip << none << 200
                                   << QStringList{"X-Checksum-Sha1: " + sha1,
                                                  "Content-Length: " + QString::number(ZIP_BYTES.size())}
                                   << QStringLiteral("") << noJson;
        *row("no deploy") << "" << "alice" << "PUT " + zip << none << 405 << notAllowed
                          << jsonError(405, "Method Not Allowed") << noJson;
        *row("no delete") << "" << "alice" << "DELETE " + zip << none << 405 << notAllowed
                          << jsonError(405, "Method Not Allowed") << noJson;
        *row("file info is read only") << "" << "alice" << "POST /artifactory/api/storage/libs-local/builds/100/flash.zip"
                                       << none << 405 << notAllowed << jsonError(405, "Method Not Allowed") << noJson;
        *row("unknown repository") << "" << "alice" << "/artifactory/nowhere/builds/100/flash.zip" << none << 404 << jsonType
                                   << jsonError(404, "Failed to find the repository 'nowhere' specified in the request.")
                                   << noJson;

        // Property search.
        const QStringList searchType{"Content-Type: " + exact("application/vnd.org.jfrog.artifactory.search.MetadataSearchResult+json")};
        *row("search without a parameter") << "" << "alice" << search << none << 404 << jsonType
                                           << jsonError(404, "No results found.") << noJson;
        *row("search with repos only") << "" << "alice" << search + "?repos=libs-local" << none << 400
                                       << QStringList{"Content-Type: text/plain"} << "The search term cannot be empty" << noJson;
        *row("wildcard-only property name") << "" << "alice" << search + "?*=nightly" << none << 400 << QStringList() << ANY << noJson;
        *row("search, addresses only") << "" << "alice" << search + "?build.number=101" << none << 200 << searchType << ANY
                                       << QStringList{"results/#=1", "results/0/#=1",
                                                      "results/0/uri=" + exact(storage + "libs-local/builds/101/build_info.json")};
        *row("search with info") << "" << "alice" << search + "?build.number=101" << info << 200 << searchType << ANY
                                 << QStringList{"results/0/downloadUri=" + exact(base() + "libs-local/builds/101/build_info.json"),
                                                "results/0/repo=libs-local", "results/0/path=" + exact("/builds/101/build_info.json"),
                                                "results/0/created=" + exact(ISO_CREATED), "results/0/size=" + QString::number(INFO_BYTES.size()),
                                                "results/0/properties!"};
        *row("search with properties") << "" << "alice" << search + "?build.number=100" << both << 200 << searchType << ANY
                                       << QStringList{"results/#=1", "results/0/properties/build.number/#=2",
                                                      "results/0/properties/build.number/0=100",
                                                      "results/0/properties/build.name/0=nightly"};
        *row("a folder carrying the property") << "" << "alice" << search + "?kind=folder" << info << 200 << searchType << ANY
                                               << QStringList{"results/#=1", "results/0/path=/builds/100", "results/0/downloadUri!",
                                                              "results/0/children/#=2"};
        *row("comma is or") << "" << "alice" << search + "?build.number=101,200" << none << 200 << searchType << ANY
                            << QStringList{"results/#=2"};
        *row("ampersand is and, empty segments dropped") << "" << "alice" << search + "?build.name=nightly&&=x&build.number=200"
                                                         << none << 200 << searchType << ANY << QStringList{"results/#=1"};
        *row("empty value is any value") << "" << "alice" << search + "?build.number=" << none << 200 << searchType << ANY
                                         << QStringList{"results/#=3"};
        *row("wildcard value") << "" << "alice" << search + "?build.number=1*" << none << 200 << searchType << ANY
                               << QStringList{"results/#=2"};
        *row("repositories limit the search") << "" << "alice" << search + "?build.name=nightly&repos=other-local" << none
                                              << 200 << searchType << ANY
                                              << QStringList{"results/#=1",
                                                             "results/0/uri=" + exact(storage + "other-local/builds/200/build_info.json")};
        *row("a virtual repository searches its members") << "" << "alice" << search + "?build.name=nightly&repos=libs" << none
                                                          << 200 << searchType << ANY << QStringList{"results/#=3"};
        *row("unreadable items are left out") << "" << "alice" << search + "?build.name=nightly" << none << 200 << searchType
                                              << ANY << QStringList{"results/#=3"};
        *row("readable for their reader") << "" << "bob" << search + "?build.name=nightly" << none << 200 << searchType
                                          << ANY << QStringList{"results/#=4"};
        *row("no match") << "" << "alice" << search + "?build.name=none" << none << 200 << searchType
                         << exact("{\n    \"results\": [\n    ]\n}\n") << noJson;
    }

    // Applies the row's setup and adds its login, sends one raw request, then checks the status,
    // each header, the body unless it is ANY, and each JSON path.
    void answers()
    {
        QFETCH(QString, setup);
        QFETCH(QString, login);
        QFETCH(QString, target);
        QFETCH(QList<QByteArray>, extra);
        QFETCH(int, status);
        QFETCH(QStringList, headers);
        QFETCH(QString, body);
        QFETCH(QStringList, json);
        // Both switches are set on every row, so a row never inherits the setup of the row before
        // it.
        m_server.repository().setAnonymousAccess(setup == QLatin1String("anonymous"));
        m_server.repository().setPasswordEncryption(setup != QLatin1String("no encryption"));
        // The keys of the login column: Alice's typed and issued passwords, a wrong password, an
        // unknown user with Alice's password, and Bob.
        const QMap<QString, QByteArray> logins{{"alice", basic(ALICE, TYPED)},
                                               {"issued", basic(ALICE, ISSUED)},
                                               {"wrong", basic(ALICE, QStringLiteral("wrong"))},
                                               {"stranger", basic(QStringLiteral("stranger"), TYPED)},
                                               {"bob", basic(BOB, BOB_TYPED)}};
        // An empty login sends no Authorization header at all, which is what the "Authentication
        // is required" rows need.
        if (!login.isEmpty())
            extra << logins.value(login);

        const RawAnswer answer = request(m_server, target.toLatin1(), extra);
        QCOMPARE(answer.status, status);
        // "Name!" demands that the header be absent. "Name: regex" demands a present header whose
        // whole value matches.
        for (const QString& expected : headers) {
            bool present = false;
            if (expected.endsWith(QLatin1Char('!'))) {
                answer.header(expected.chopped(1).toLatin1(), &present);
                QVERIFY2(!present, qPrintable(expected));
                continue;
            }
            // section(": ", 1) keeps everything after the first ": ", so an expected value that
            // contains ": " stays whole.
            const QString name = expected.section(QStringLiteral(": "), 0, 0);
            const QString value = QString::fromLatin1(answer.header(name.toLatin1(), &present));
            QVERIFY2(present && fullMatch(expected.section(QStringLiteral(": "), 1), value),
                     qPrintable(name + QStringLiteral(" was: ") + value));
        }
        // ANY is a default-constructed, null QString, so the body check is skipped. Rows that want
        // an empty body pass QStringLiteral(""), which is not null and matches only zero bytes.
        if (!body.isNull())
            QVERIFY2(fullMatch(body, QString::fromUtf8(answer.body)),
                     qPrintable(QStringLiteral("body was: ") + QString::fromUtf8(answer.body.left(400))));
        // A body that is not a JSON object parses to an empty object, so only "!" entries can hold
        // for it.
        const QJsonValue document = QJsonDocument::fromJson(answer.body).object();
        for (const QString& expected : json) {
            if (expected.endsWith(QLatin1Char('!'))) {
                QVERIFY2(jsonText(document, expected.chopped(1)).isNull(), qPrintable(expected));
                continue;
            }
            // The path ends at the first '=' and the pattern is all the rest, so patterns may
            // contain '=' but paths may not.
            const QString path = expected.section(QLatin1Char('='), 0, 0);
            const QString value = jsonText(document, path);
            // A null value means the path was absent, and it fails even where the pattern would
            // accept empty text.
            QVERIFY2(!value.isNull() && fullMatch(expected.section(QLatin1Char('='), 1), value),
                     qPrintable(path + QStringLiteral(" was: ") + value));
        }
    }

    // Without a Custom Base URL the server builds the addresses of its
    // answers from the request: the scheme, the Host header (host and port,
    // a default port left out) and the path it is published under.
    void addressesFollowTheRequest_data()
    {
        QTest::addColumn<QString>("context");         // the server's context path, "" at the root
        QTest::addColumn<QByteArray>("host");         // the Host header; "" names localhost and the port
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");            // regex (whole body); ANY: not checked
        QTest::addColumn<QStringList>("json");        // "path=text" (exact)
        // The expected address base for rows without their own Host, matching the localhost and
        // port that request() sends.
        const QString local = m_server.url(QStringLiteral("localhost"), QStringLiteral("/")).toString();
        const QString zip = QStringLiteral("libs-local/builds/100/flash.zip");
        const QString info = QStringLiteral("/artifactory/api/storage/") + zip;
        const QString search = QStringLiteral("/artifactory/api/search/prop?build.number=101");
        const QString found = QStringLiteral("libs-local/builds/101/build_info.json");
        const auto addresses = [&zip](const QString& server) {
            return QStringList{"uri=" + server + "artifactory/api/storage/" + zip,
                               "downloadUri=" + server + "artifactory/" + zip};
        };
        const QStringList none;
        const auto row = [](const char* name) { return &QTest::newRow(name); };
        *row("host and port asked") << "" << QByteArray() << info << 200 << ANY << addresses(local);
        *row("another host and port") << "" << QByteArray("repo.invalid:8081") << info << 200 << ANY
                                      << addresses("http://repo.invalid:8081/");
        *row("a host without its port") << "" << QByteArray("repo.invalid") << info << 200 << ANY
                                        << addresses("http://repo.invalid/");
        *row("the default port left out") << "" << QByteArray("repo.invalid:80") << info << 200 << ANY
                                          << addresses("http://repo.invalid/");
        *row("search results") << "" << QByteArray("repo.invalid:8081") << search << 200 << ANY
                               << QStringList{"results/0/uri=http://repo.invalid:8081/artifactory/api/storage/" + found,
                                              "results/0/downloadUri=http://repo.invalid:8081/artifactory/" + found};
        *row("behind a path: file info") << "/jfrog" << QByteArray() << "/jfrog" + info << 200 << ANY
                                         << addresses(local + "jfrog/");
        *row("behind a path: download") << "/jfrog" << QByteArray() << "/jfrog/artifactory/" + zip << 200
                                        << exact(QString::fromLatin1(ZIP_BYTES)) << none;
        *row("behind a path: encrypted password") << "/jfrog" << QByteArray()
                                                  << "/jfrog/artifactory/api/security/encryptedPassword" << 200
                                                  << exact(ISSUED) << none;
        *row("behind a path: search") << "/jfrog" << QByteArray("repo.invalid") << "/jfrog" + search << 200 << ANY
                                      << QStringList{"results/0/downloadUri=http://repo.invalid/jfrog/artifactory/" + found};
        *row("behind a path: nothing at the root") << "/jfrog" << QByteArray()
                                                   << "/artifactory/api/security/encryptedPassword" << 404 << ANY << none;
        *row("behind a path: nothing under the path twice") << "/jfrog" << QByteArray() << "/jfrog/jfrog/artifactory/" + zip
                                                            << 404 << ANY << none;
    }

    // Publishes the server under the row's context path, logs in as Alice, sends the row's Host if
    // it has one, and compares the JSON addresses as exact text.
    void addressesFollowTheRequest()
    {
        QFETCH(QString, context);
        QFETCH(QByteArray, host);
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QStringList, json);
        m_server.repository().setContextPath(context);
        // Puts the server back at the root when the function returns, also when a QCOMPARE or
        // QVERIFY returns early, so later rows and tests are not served under "/jfrog".
        const auto atTheRoot = qScopeGuard([this] { m_server.repository().setContextPath(QString()); });
        // A search then lists each result's downloadUri too.
        QList<QByteArray> headers{basic(ALICE, TYPED), "X-Result-Detail: info"};
        if (!host.isEmpty())
            headers << "Host: " + host;
        const RawAnswer answer = request(m_server, target.toLatin1(), headers);
        QCOMPARE(answer.status, status);
        if (!body.isNull())
            QVERIFY2(fullMatch(body, QString::fromUtf8(answer.body)), answer.body.left(400).constData());
        // Rows without JSON checks pass an empty list, so non-JSON bodies such as a download never
        // reach the comparison loop.
        const QJsonValue document = QJsonDocument::fromJson(answer.body).object();
        // Unlike answers(), the expected value here is plain text compared exactly, not a regex.
        for (const QString& expected : json)
            QCOMPARE(jsonText(document, expected.section(QLatin1Char('='), 0, 0)), expected.section(QLatin1Char('='), 1));
    }

    // Bad logins in a row block the user name, whatever it sends, for the
    // block's seconds; other users go on.
    void repeatedBadLoginsBlockTheUserName()
    {
        // Three wrong passwords, each refused with 401, reach the limit of 3. The next request
        // carries the right password and is still refused with 403 during the 60 s block.
        SimRepository& repository = m_server.repository();
        repository.setLockoutLimit(3);
        repository.setBlockMs(60000);
        const QByteArray zip = "/artifactory/libs-local/builds/100/flash.zip";
        for (int i = 0; i < 3; ++i)
            QCOMPARE(request(m_server, zip, {basic(ALICE, QStringLiteral("wrong"))}).status, 401);
        const RawAnswer blocked = request(m_server, zip, {basic(ALICE, TYPED)});
        QCOMPARE(blocked.status, 403);
        // Captures the remaining seconds; with a 60000 ms block they must lie between 1 and 60.
        const QRegularExpression message(QStringLiteral(
            R"re(\{"errors":\[\{"status":403,"message":"This request is blocked due to recurrent request failures, )re"
            R"re(please try again in (\d+) second\(s\)"\}\]\})re"));
        const QRegularExpressionMatch match = message.match(QString::fromUtf8(blocked.body));
        QVERIFY2(match.hasMatch(), blocked.body.constData());
        QVERIFY(match.captured(1).toInt() >= 1 && match.captured(1).toInt() <= 60);
        // The block is per user name: Bob still logs in while Alice is blocked.
        QCOMPARE(request(m_server, zip, {basic(BOB, BOB_TYPED)}).status, 200);
        // Lifting the block by hand lets Alice in at once, without waiting the 60 s.
        repository.unlockUsers();
        QCOMPARE(request(m_server, zip, {basic(ALICE, TYPED)}).status, 200);
    }

    void aBlockEndsAfterItsSeconds()
    {
        // A 1000 ms block after 2 wrong passwords keeps the wait short; the answers to the wrong
        // logins are not checked here.
        SimRepository& repository = m_server.repository();
        repository.setLockoutLimit(2);
        repository.setBlockMs(1000);
        const QByteArray zip = "/artifactory/libs-local/builds/100/flash.zip";
        for (int i = 0; i < 2; ++i)
            request(m_server, zip, {basic(ALICE, QStringLiteral("wrong"))});
        // One login per try, and none after the first that gets through.
        QVERIFY(QTest::qWaitFor([&] { return request(m_server, zip, {basic(ALICE, TYPED)}).status == 200; }, WAIT_MS));
        // After the block the count starts anew: one bad login is only refused.
        QCOMPARE(request(m_server, zip, {basic(ALICE, QStringLiteral("wrong"))}).status, 401);
        // With a limit of 2, that single bad login did not block Alice again, so her typed
        // password is accepted.
        QCOMPARE(request(m_server, zip, {basic(ALICE, TYPED)}).status, 200);
    }
};

// Creates a QCoreApplication rather than a GUI application; the test opens no windows.
QTEST_GUILESS_MAIN(TestArtifactoryContract)
#include "tst_artifactorycontract.moc"
