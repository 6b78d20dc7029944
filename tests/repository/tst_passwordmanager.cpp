// The password store and the credentials file: issued passwords per server
// origin (scheme, host, port), the entries of older versions under an
// address alone, the typed password as fallback and never on disk, the file
// written whole with mode 0600.

#include "CredentialsFile.h"
#include "DebugCapture.h"
#include "PasswordManager.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

// Tests of PasswordManager and CredentialsFile, each building its own store. Fixtures are written
// with QSettings in INI form inside a QTemporaryDir, and what save writes is read back through
// QSettings or as raw bytes, so a secret hidden under any key or value is caught. modeOf and
// contentOf look at the file on disk rather than through the store.
const QUrl HOST_A(QStringLiteral("https://repo-a.invalid/"));
// Its path plays no part in the key, which keeps the brackets: "http:[::1]:8081".
const QUrl HOST_B(QStringLiteral("http://[::1]:8081/artifactory/"));

// Masks the stat mode with 0777, dropping the file type and the setuid, setgid and sticky bits; a
// failed stat gives -1, which no expected mode matches, so a missing file fails the check.
int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, which would pass a "does not contain" check;
    // each such check here follows one that proves the file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPasswordManager : public QObject
{
    Q_OBJECT

private slots:
    // The typed password is only a fallback: a host with its own entry gets that, other hosts get
    // the typed one.
    void hostWithoutEntryGetsThePlainPassword()
    {
        PasswordManager store;
        store.setPlainPassword(QStringLiteral("typed"));
        store.setHostPassword(HOST_A, QStringLiteral("issued"));
        QCOMPARE(store.getHostPassword(HOST_A), QStringLiteral("issued"));
        QCOMPARE(store.getHostPassword(HOST_B), QStringLiteral("typed"));
        // An empty URL gets no fallback, stores nothing and so has nothing to unset;
        // unsetHostPassword returns true only when it removed an entry.
        QCOMPARE(store.getHostPassword(QUrl()), QString());
        store.setHostPassword(QUrl(), QStringLiteral("ignored"));
        QVERIFY(!store.unsetHostPassword(QUrl()));
        QVERIFY(store.unsetHostPassword(HOST_A));
        QVERIFY(!store.unsetHostPassword(HOST_A));
        QCOMPARE(store.getHostPassword(HOST_A), QStringLiteral("typed"));
        store.setHostPassword(HOST_A, QStringLiteral("issued"));
        // clearPasswords drops the typed password too, else HOST_A would fall back to "typed".
        store.clearPasswords();
        QCOMPARE(store.getHostPassword(HOST_A), QString());
    }

    // A key that is no address is logged and skipped without failing the load, and the typed
    // password is left as it was.
    void loadSkipsNonAddressKeysAndMergesNotations()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("creds.ini"));
        {
            // Kept in its own block so its destructor writes the file before the store reads it.
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("USER"), QStringLiteral("alice"));
            // Full and short forms of the IPv6 loopback; which of the two values wins is not
            // checked.
            settings.setValue(QStringLiteral("http:[0:0:0:0:0:0:0:1]:8081"), QStringLiteral("first"));
            settings.setValue(QStringLiteral("http:[::1]:8081"), QStringLiteral("second"));
            settings.setValue(QStringLiteral("https:repo-a.invalid:443"), QString());
        }
        DebugCapture debug;
        PasswordManager store;
        store.setPlainPassword(QStringLiteral("typed"));
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(store.load(settings));
        QVERIFY(debug.hasStart(QStringLiteral("Invalid address \"USER\"")));
        // One entry for both notations; an empty value is an empty password.
        QVERIFY(store.hasHostPassword(HOST_B));
        QCOMPARE(store.getHostPassword(HOST_A), QString());
        QCOMPARE(store.getPlainPassword(), QStringLiteral("typed"));
    }

    // Each origin has its own: another port, scheme or host name, even on
    // the same address, is another server, and forgetting the password of
    // one leaves the other's.
    void originsOfOneAddressAreApart()
    {
        const QUrl first(QStringLiteral("http://127.0.0.1:8081/artifactory/x.zip"));
        PasswordManager store;
        store.setPlainPassword(QStringLiteral("typed"));
        store.setHostPassword(first, QStringLiteral("issued"));
        // The second argument is where the requests go; every URL below shares it, so the address
        // alone never picks an entry.
        const QHostAddress loopback(QHostAddress::LocalHost);
        QCOMPARE(store.getHostPassword(QUrl(QStringLiteral("http://127.0.0.1:8081/")), loopback),
                 QStringLiteral("issued"));
        // Another port, another scheme, a host name on the same address, and http's default port
        // 80.
        for (const char* other : {"http://127.0.0.1:8082/", "https://127.0.0.1:8081/", "http://localhost:8081/",
                                  "http://127.0.0.1/"}) {
            QCOMPARE(store.getHostPassword(QUrl(QString::fromLatin1(other)), loopback), QStringLiteral("typed"));
            QVERIFY(!store.hasHostPassword(QUrl(QString::fromLatin1(other)), loopback));
            QVERIFY(!store.unsetHostPassword(QUrl(QString::fromLatin1(other))));
        }
        QCOMPARE(store.getHostPassword(first), QStringLiteral("issued"));
        QCOMPARE(PasswordManager::originKey(first), QStringLiteral("http:127.0.0.1:8081"));
        QCOMPARE(PasswordManager::originKey(HOST_A), QStringLiteral("https:repo-a.invalid:443"));
        QCOMPARE(PasswordManager::originKey(HOST_B), QStringLiteral("http:[::1]:8081"));
    }

    // A file of an older version holds issued passwords under an address
    // alone: such an entry serves a server on that address at its scheme's
    // default port only, the first that asks for it, and is written under
    // that origin from then on. Unused, it stays as it was.
    void olderAddressEntries_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("address"); // where the server's requests go
        QTest::addColumn<bool>("served");
        QTest::addColumn<QString>("savedUnder"); // the key that holds it afterwards
        QTest::newRow("a name at the default port") << "https://repo.invalid/artifactory/" << "10.0.0.1" << true
                                                    << "https:repo.invalid:443";
        QTest::newRow("the address at the default port") << "http://10.0.0.1/" << "" << true << "http:10.0.0.1:80";
        QTest::newRow("another port") << "http://10.0.0.1:8081/" << "10.0.0.1" << false << "10.0.0.1";
        QTest::newRow("a name at another port") << "https://repo.invalid:8443/" << "10.0.0.1" << false << "10.0.0.1";
        QTest::newRow("another address") << "https://repo.invalid/" << "10.0.0.2" << false << "10.0.0.1";
    }

    void olderAddressEntries()
    {
        QFETCH(QString, server);
        QFETCH(QString, address);
        QFETCH(bool, served);
        QFETCH(QString, savedUnder);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("creds.ini"));
        // The temporary QSettings is destroyed at the end of this statement, writing the file
        // before load reads it.
        QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("10.0.0.1"), QStringLiteral("old"));
        PasswordManager store;
        store.setPlainPassword(QStringLiteral("typed"));
        QVERIFY(store.load(path));
        const QHostAddress host = address.isEmpty() ? QHostAddress() : QHostAddress(address);
        QCOMPARE(store.hasHostPassword(QUrl(server), host), served);
        QCOMPARE(store.getHostPassword(QUrl(server), host), served ? QStringLiteral("old") : QStringLiteral("typed"));
        const QString written = folder.filePath(QStringLiteral("written.ini"));
        // Saved to another file, so the checks read what save wrote and not the fixture.
        store.save(written);
        QSettings file(written, QSettings::IniFormat);
        // When served, the origin key holds the value; otherwise the bare key still does.
        QCOMPARE(file.value(savedUnder).toString(), QStringLiteral("old"));
        if (!served)
            return;
        QVERIFY(!file.contains(QStringLiteral("10.0.0.1")));
        // Taken by one origin, it goes to no other on that address.
        QCOMPARE(store.getHostPassword(QUrl(QStringLiteral("https://10.0.0.1/")), QHostAddress(QStringLiteral("10.0.0.1"))),
                 QStringLiteral("typed"));
    }

    // A server that issues no password is remembered for its origin and user.
    void serversIssuingNoPassword()
    {
        // Keyed by origin and user: an explicit :443 and a path still match HOST_A, another user
        // or port does not, and clearPasswords forgets these marks too.
        PasswordManager store;
        store.setIssuesNoPassword(HOST_A, QStringLiteral("alice"));
        QVERIFY(store.issuesNoPassword(QUrl(QStringLiteral("https://repo-a.invalid:443/artifactory/x")),
                                       QStringLiteral("alice")));
        QVERIFY(!store.issuesNoPassword(HOST_A, QStringLiteral("bob")));
        QVERIFY(!store.issuesNoPassword(QUrl(QStringLiteral("https://repo-a.invalid:8443/")), QStringLiteral("alice")));
        store.clearPasswords();
        QVERIFY(!store.issuesNoPassword(HOST_A, QStringLiteral("alice")));
    }

    void loadOfMissingFileKeepsEntries()
    {
        PasswordManager store;
        store.setHostPassword(HOST_A, QStringLiteral("issued"));
        // A failed load returns false and keeps the entries already held, so a missing file never
        // empties the store.
        QVERIFY(!store.load(QStringLiteral("/nonexistent/creds.ini")));
        QCOMPARE(store.getHostPassword(HOST_A), QStringLiteral("issued"));
    }

    void saveWritesIssuedPasswordsOnly()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("creds.ini"));
        PasswordManager store;
        store.setPlainPassword(QStringLiteral("TypedSecret"));
        store.save(path);
        // With only the typed password set, the file gets no keys at all.
        QVERIFY(QSettings(path, QSettings::IniFormat).allKeys().isEmpty());
        store.setHostPassword(HOST_A, QStringLiteral("issued"));
        store.save(path);
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("https:repo-a.invalid:443")).toString(),
                 QStringLiteral("issued"));
        // Raw bytes are searched, so the typed secret is nowhere in the file.
        QVERIFY(!contentOf(path).contains("TypedSecret"));
    }

    // ".flasher" does not exist yet, so a successful save also creates it.
    void credentialsFileIsOwnerOnlyAndReplacedWhole()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral(".flasher/.artifactory"));
        PasswordManager store;
        store.setPlainPassword(QStringLiteral("TypedSecret"));
        store.setHostPassword(HOST_A, QStringLiteral("issuedA"));
        store.setHostPassword(HOST_B, QStringLiteral("issuedB"));
        QVERIFY(CredentialsFile::save(path, QStringLiteral("alice"), store));
        QCOMPARE(modeOf(path), 0600);
        QVERIFY(!contentOf(path).contains("TypedSecret"));

        store.unsetHostPassword(HOST_B);
        // Must replace the file whole: a merge would keep HOST_B's entry and the user "alice".
        QVERIFY(CredentialsFile::save(path, QStringLiteral("bob"), store));
        QCOMPARE(modeOf(path), 0600);
        // Nothing but the file itself is left in its folder.
        QCOMPARE(QDir(folder.filePath(QStringLiteral(".flasher")))
                     .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral(".artifactory")});

        PasswordManager loaded;
        QString user;
        QVERIFY(CredentialsFile::load(path, &user, loaded));
        QCOMPARE(user, QStringLiteral("bob"));
        QCOMPARE(loaded.getHostPassword(HOST_A), QStringLiteral("issuedA"));
        QVERIFY(!loaded.hasHostPassword(HOST_B));

        // Widens the mode to 0604, which restrictPermissions must cut back to 0600.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        CredentialsFile::restrictPermissions(path);
        QCOMPARE(modeOf(path), 0600);
    }

    // Four threads, each on its own host, interleave sets, gets, unsets and typed-password writes
    // on one store and end by setting "done"; all four must remain, so no thread's write may be
    // lost to another's.
    void concurrentCallersShareOneStore()
    {
        PasswordManager store;
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([&store, t] {
                const QUrl host(QStringLiteral("http://10.0.1.%1:8081/").arg(t));
                for (int i = 0; i < 500; ++i) {
                    store.setHostPassword(host, QString::number(i));
                    store.getHostPassword(host);
                    store.setPlainPassword(QString::number(i));
                    if (i % 7 == 0)
                        store.unsetHostPassword(host);
                }
                store.setHostPassword(host, QStringLiteral("done"));
            });
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            QVERIFY(thread->wait(30000));
            delete thread;
        }
        for (int t = 0; t < 4; ++t)
            QCOMPARE(store.getHostPassword(QUrl(QStringLiteral("http://10.0.1.%1:8081/").arg(t))),
                     QStringLiteral("done"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPasswordManager)
#include "tst_passwordmanager.moc"
