// The password store and the credentials file: issued passwords per server
// address, the typed password as fallback and never on disk, the file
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

const QHostAddress HOST_A(QStringLiteral("10.0.0.1"));
const QHostAddress HOST_B(QStringLiteral("::1"));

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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPasswordManager : public QObject
{
    Q_OBJECT

private slots:
    void hostWithoutEntryGetsThePlainPassword()
    {
        PasswordManager store;
        store.setPlainPassword(QStringLiteral("typed"));
        store.setHostPassword(HOST_A, QStringLiteral("issued"));
        QCOMPARE(store.getHostPassword(HOST_A), QStringLiteral("issued"));
        QCOMPARE(store.getHostPassword(HOST_B), QStringLiteral("typed"));
        QCOMPARE(store.getHostPassword(QHostAddress()), QString());
        store.setHostPassword(QHostAddress(), QStringLiteral("ignored"));
        QVERIFY(!store.unsetHostPassword(QHostAddress()));
        QVERIFY(store.unsetHostPassword(HOST_A));
        QVERIFY(!store.unsetHostPassword(HOST_A));
        QCOMPARE(store.getHostPassword(HOST_A), QStringLiteral("typed"));
        store.setHostPassword(HOST_A, QStringLiteral("issued"));
        store.clearPasswords();
        QCOMPARE(store.getHostPassword(HOST_A), QString());
    }

    void loadSkipsNonAddressKeysAndMergesNotations()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("creds.ini"));
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("USER"), QStringLiteral("alice"));
            settings.setValue(QStringLiteral("0:0:0:0:0:0:0:1"), QStringLiteral("first"));
            settings.setValue(QStringLiteral("::1"), QStringLiteral("second"));
            settings.setValue(QStringLiteral("10.0.0.1"), QString());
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

    void loadOfMissingFileKeepsEntries()
    {
        PasswordManager store;
        store.setHostPassword(HOST_A, QStringLiteral("issued"));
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
        QVERIFY(QSettings(path, QSettings::IniFormat).allKeys().isEmpty());
        store.setHostPassword(HOST_A, QStringLiteral("issued"));
        store.save(path);
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("10.0.0.1")).toString(),
                 QStringLiteral("issued"));
        QVERIFY(!contentOf(path).contains("TypedSecret"));
    }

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

        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        CredentialsFile::restrictPermissions(path);
        QCOMPARE(modeOf(path), 0600);
    }

    void concurrentCallersShareOneStore()
    {
        PasswordManager store;
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([&store, t] {
                const QHostAddress host(QStringLiteral("10.0.1.%1").arg(t));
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
            QCOMPARE(store.getHostPassword(QHostAddress(QStringLiteral("10.0.1.%1").arg(t))),
                     QStringLiteral("done"));
    }
};

QTEST_GUILESS_MAIN(TestPasswordManager)
#include "tst_passwordmanager.moc"
