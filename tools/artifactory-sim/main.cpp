// artifactory-sim: the fake Artifactory server as a program, for tests that
// run whole processes and for trying the repository client by hand.

#include "ArtifactorySim.h"
#include "SimCertificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// A single stdout stream, made on first use, shared by the request log and the listening line.
// Qt::endl flushes, so a process reading the pipe gets each line as soon as it is written.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Every startup error goes to stderr with the program name in front and ends the process with
// status 2, so main can write "return fail(...)".
int fail(const QString& text)
{
    QTextStream(stderr) << "artifactory-sim: " << text << Qt::endl;
    return 2;
}

// The creation time a real server would report for an item served from
// disk: the time of its file or folder (what a copy with its times and
// "touch -d" keep). The birth time would be when this disk got it, the same
// moment for every file of a folder made at once.
QDateTime timeOnDisk(const QFileInfo& info)
{
    return info.lastModified();
}

// Every file below root/<repository>/ becomes <repository>/<path>, created
// at the file's time.
bool loadRoot(SimRepository& repository, const QString& root)
{
    // base turns each absolute file name into a path relative to the root: root "/srv/r" and file
    // "/srv/r/libs/a/b.jar" give "libs/a/b.jar", whose first segment is the repository key.
    const QDir base(root);
    // Only a missing root is an error; an empty folder loads nothing and still succeeds.
    if (!base.exists())
        return false;
    // QDir::Files without QDir::Hidden leaves out folders and hidden files.
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        const QDateTime created = timeOnDisk(QFileInfo(file));
        // A file that can't be opened is skipped silently, and the load still reports success.
        if (file.open(QIODevice::ReadOnly))
            repository.addFile(base.relativeFilePath(file.fileName()), file.readAll(), created);
    }
    return true;
}

// KEY=LOCAL[,LOCAL...]
bool addVirtual(SimRepository& repository, const QString& text)
{
    // Example: "remote=libs-a,libs-b" gives the key "remote" and the locals [libs-a, libs-b]. Text
    // without '=' (index -1) or with an empty key is rejected, and "k=" or "k=,," leaves no locals
    // after SkipEmptyParts and is rejected too.
    const int equal = text.indexOf(QLatin1Char('='));
    const QStringList locals = text.mid(equal + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (equal <= 0 || locals.isEmpty())
        return false;
    repository.addVirtualRepository(text.left(equal), locals);
    return true;
}

bool applyLogins(SimRepository& repository, const QCommandLineParser& parser)
{
    // ok starts true so that an absent --block-after passes. A non-number makes toInt clear ok,
    // and then --block-seconds is not read at all.
    bool ok = true;
    if (parser.isSet(QStringLiteral("block-after")))
        repository.setLockoutLimit(parser.value(QStringLiteral("block-after")).toInt(&ok));
    bool secondsOk = true;
    if (ok && parser.isSet(QStringLiteral("block-seconds")))
        repository.setBlockMs(parser.value(QStringLiteral("block-seconds")).toInt(&secondsOk) * 1000);
    // These two settings are always applied, so anonymous reading is off and password encryption
    // is on unless a flag says otherwise.
    repository.setAnonymousAccess(parser.isSet(QStringLiteral("anonymous")));
    repository.setPasswordEncryption(!parser.isSet(QStringLiteral("no-password-encryption")));
    return ok && secondsOk;
}

bool addUser(SimRepository& repository, const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts[0].isEmpty())
        return false;
    // "alice:pw" gets the issued password "APpw-issued", and "alice:pw:tok" gets "tok". Parts
    // after the third are ignored, and an empty password ("alice:") is accepted.
    const QString issued = parts.size() > 2 ? parts[2] : QStringLiteral("AP") + parts[1] + QStringLiteral("-issued");
    repository.addUser(parts[0], parts[1], issued);
    return true;
}

// A property of an item below the root: a folder there keeps its time too.
bool addProperty(SimRepository& repository, QMap<QString, QMultiMap<QString, QString>>& all,
                 const QString& root, const QString& text)
{
    const int blank = text.indexOf(QLatin1Char(' '));
    // The '=' is searched for from the blank onward, so an '=' inside the path is not taken.
    // Example: "libs/a/b.jar color=red" gives path "libs/a/b.jar", name "color" and value "red".
    // Text without a blank gives -1 and is rejected.
    const int equals = text.indexOf(QLatin1Char('='), blank);
    if (blank <= 0 || equals < 0)
        return false;
    const QString path = text.left(blank);
    // all keeps every property given so far for each path, so each call passes the whole set;
    // QMultiMap keeps repeated names.
    all[path].insert(text.mid(blank + 1, equals - blank - 1), text.mid(equals + 1));
    const QFileInfo onDisk(QDir(root).filePath(path));
    // A time goes with the properties only when a root was given and the item exists there;
    // otherwise an invalid QDateTime is passed.
    repository.setProperties(path, all[path], !root.isEmpty() && onDisk.exists() ? timeOnDisk(onDisk) : QDateTime());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("artifactory-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A fake Artifactory server for tests."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (127.0.0.1)."), QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Port (0: a free one)."), QStringLiteral("port"), QStringLiteral("0")},
        {QStringLiteral("cert"), QStringLiteral("Serve HTTPS with this PEM certificate."), QStringLiteral("file")},
        {QStringLiteral("key"), QStringLiteral("PEM key of --cert."), QStringLiteral("file")},
        {QStringLiteral("root"), QStringLiteral("Serve <dir>/<repo>/<path> at /artifactory/<repo>/<path>."), QStringLiteral("dir")},
        {QStringLiteral("user"), QStringLiteral("A user NAME:PASSWORD[:ISSUED] (repeatable)."), QStringLiteral("user")},
        {QStringLiteral("property"), QStringLiteral("\"REPO/PATH NAME=VALUE\" for the property search (repeatable)."), QStringLiteral("property")},
        {QStringLiteral("virtual"), QStringLiteral("A virtual repository KEY=LOCAL[,LOCAL...] (repeatable)."), QStringLiteral("virtual")},
        {QStringLiteral("anonymous"), QStringLiteral("Let requests without credentials read (off: 401).")},
        {QStringLiteral("no-password-encryption"), QStringLiteral("Password encryption off: encryptedPassword answers 409.")},
        {QStringLiteral("block-after"), QStringLiteral("Bad logins in a row that block a user name (0: never; 5)."), QStringLiteral("count")},
        {QStringLiteral("block-seconds"), QStringLiteral("How long such a block lasts (10)."), QStringLiteral("seconds")},
        {QStringLiteral("make-certificates"), QStringLiteral("Make test certificates in <dir> and exit."), QStringLiteral("dir")},
        {QStringLiteral("context-path"), QStringLiteral("Serve under this path, as behind a reverse proxy (/jfrog: /jfrog/artifactory/...)."), QStringLiteral("path")},
    });
    // process() handles --help and rejects unknown options by exiting on its own.
    parser.process(app);

    // Certificate making exits before any server is built, whatever other options are given.
    if (parser.isSet(QStringLiteral("make-certificates"))) {
        QString error;
        const QString folder = parser.value(QStringLiteral("make-certificates"));
        // The folder is created first so that make can write into it; a failed mkpath shows up as
        // make's own error.
        QDir().mkpath(folder);
        return SimCertificates::make(folder, &error) ? 0 : fail(error);
    }

    ArtifactorySim server;
    SimRepository& repository = server.repository();
    // Order matters: files are loaded first, then users, virtual repositories, login settings and
    // properties, so properties apply to items already loaded.
    if (parser.isSet(QStringLiteral("root")) && !loadRoot(repository, parser.value(QStringLiteral("root"))))
        return fail(QStringLiteral("no folder ") + parser.value(QStringLiteral("root")));
    for (const QString& user : parser.values(QStringLiteral("user"))) {
        if (!addUser(repository, user))
            return fail(QStringLiteral("bad --user ") + user);
    }
    for (const QString& key : parser.values(QStringLiteral("virtual"))) {
        if (!addVirtual(repository, key))
            return fail(QStringLiteral("bad --virtual ") + key);
    }
    if (!applyLogins(repository, parser))
        return fail(QStringLiteral("bad --block-after or --block-seconds"));
    QMap<QString, QMultiMap<QString, QString>> properties;
    for (const QString& property : parser.values(QStringLiteral("property"))) {
        // The root value is empty when --root is not given, which makes addProperty skip the disk
        // time.
        if (!addProperty(repository, properties, parser.value(QStringLiteral("root")), property))
            return fail(QStringLiteral("bad --property ") + property);
    }
    repository.setContextPath(parser.value(QStringLiteral("context-path")));
    // TLS is set up only with --cert; a missing --key passes an empty name and setTlsFiles reports
    // the error.
    if (parser.isSet(QStringLiteral("cert"))) {
        QString error;
        if (!server.setTlsFiles(parser.value(QStringLiteral("cert")), parser.value(QStringLiteral("key")), &error))
            return fail(error);
    }
    bool portOk = false;
    // The default "0" asks for a free port. toUInt rejects text and negative numbers, and anything
    // above 65535 is refused below.
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    // A text that is not an address literal, such as a host name, gives a null address and is
    // refused.
    const QHostAddress address(parser.value(QStringLiteral("listen")));
    if (!portOk || port > 65535 || address.isNull())
        return fail(QStringLiteral("bad --listen or --port"));
    if (!server.start(address, quint16(port)))
        return fail(server.errorString());

    // Each received request is logged as one "METHOD target" line.
    QObject::connect(&server, &ArtifactorySim::requestReceived, &app, [](const SimRequest& request) {
        out() << request.method << ' ' << request.target << Qt::endl;
    });
    // Printed only after start succeeded, so a process reading stdout can take the base URL,
    // context path included (e.g. /jfrog/artifactory/), from this line.
    out() << "artifactory-sim: listening on "
          << server.url(repository.contextPath() + QStringLiteral("/artifactory/")).toString() << Qt::endl;
    return app.exec();
}
