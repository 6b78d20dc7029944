/*
 * Checks Utils helpers that touch the system: date parsing into 32-bit epoch seconds, version
 * comparison, flash-type ids, OS name formatting, password reading from stdin, and copying files
 * into a short private folder. The password tests use StdRedirect to point the standard
 * descriptors at pipes or a pseudo-terminal, then read back what was printed. The copy tests share
 * Utils::shortPathFolder across the whole run and rely on Qt Test running slots in declaration
 * order. copyMissingFile must run before any copy creates the folder, and
 * copyRefusesAFolderOthersCanWrite needs the folder to exist already.
 */
#include "StdRedirect.h"
#include "TestFiles.h"
#include "USBBnx.h"
#include "Utils.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace {

// Returns the permission and special bits of path. The stat result is not checked, so a path that
// cannot be read yields 0 from the zeroed struct.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

class TestUtilsSystem : public QObject
{
    Q_OBJECT

private slots:
    // Results are unsigned epoch seconds, and 4294967295 stands for any text that fails to parse
    // or falls outside 0 to 4294967294. Offsets are subtracted to reach UTC. 10:00-05:00 is
    // 15:00Z, the same second as the first row. 10:00+02:00 is 08:00Z, 25200 seconds earlier
    // (1394031600 − 25200 = 1394006400). Fractional seconds are dropped.
    void parseIsoDateTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("seconds");
        QTest::newRow("UTC") << "2014-03-05T15:00:00Z" << 1394031600u;
        QTest::newRow("offset behind UTC") << "2014-03-05T10:00:00-05:00" << 1394031600u;
        QTest::newRow("offset ahead of UTC") << "2014-03-05T10:00:00+02:00" << 1394006400u;
        QTest::newRow("milliseconds dropped") << "2014-03-05T15:00:00.750Z" << 1394031600u;
        QTest::newRow("epoch") << "1970-01-01T00:00:00Z" << 0u;
        QTest::newRow("last second") << "2106-02-07T06:28:14Z" << 4294967294u;
        QTest::newRow("beyond 32 bits") << "2106-02-07T06:28:15Z" << 4294967295u;
        QTest::newRow("before 1970") << "1969-12-31T23:59:59Z" << 4294967295u;
        QTest::newRow("empty") << "" << 4294967295u;
        QTest::newRow("no date") << "yesterday" << 4294967295u;
        QTest::newRow("bad month") << "2014-13-05T10:00:00Z" << 4294967295u;
    }

    void parseIsoDateTime()
    {
        QFETCH(QString, text);
        QFETCH(uint, seconds);
        QCOMPARE(Utils::parseIsoDateTime(text), seconds);
    }

    void parseIsoDateTimeLocal()
    {
        // Text without a zone is read as local time, so the expected value comes from QDateTime in
        // the machine's zone rather than from a fixed number.
        const QDateTime local(QDate(2014, 3, 5), QTime(10, 0));
        QCOMPARE(Utils::parseIsoDateTime("2014-03-05T10:00:00"), uint(local.toSecsSinceEpoch()));
    }

    void msecsTo()
    {
        // The result is positive when the second time is later and negative otherwise, in
        // milliseconds.
        const QDateTime from = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
        QCOMPARE(Utils::msecsTo(from, from.addMSecs(1500)), qint64(1500));
        QCOMPARE(Utils::msecsTo(from.addMSecs(1500), from), qint64(-1500));
    }

    // Only exactly three dot-separated numeric parts can pass. Two parts, an empty part, letters
    // or a suffix give false even when the numbers would compare higher, as the 5.0 row shows.
    void versionAtLeast_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("atLeast470");
        QTest::newRow("equal") << "4.7.0" << true;
        QTest::newRow("newer minor") << "4.8.6" << true;
        QTest::newRow("newer major") << "5.0.0" << true;
        QTest::newRow("older minor") << "4.6.3" << false;
        QTest::newRow("older patch") << "4.7" << false;
        QTest::newRow("two parts") << "5.0" << false;
        QTest::newRow("empty part") << "4..0" << false;
        QTest::newRow("not a number") << "x.7.0" << false;
        QTest::newRow("patch suffix") << "4.7.0-rc" << false;
        QTest::newRow("current toolkit") << "6.4.2" << true;
    }

    void versionAtLeast()
    {
        QFETCH(QString, version);
        QFETCH(bool, atLeast470);
        QCOMPARE(Utils::isVersionAtLeast(version, 4, 7, 0), atLeast470);
    }

    void qtVersionAtLeast()
    {
        // Compares against the Qt the test runs on: its own major version with zeros passes, and
        // major 99 does not.
        QVERIFY(Utils::isQtVersionAtLeast(4, 7, 0));
        QVERIFY(Utils::isQtVersionAtLeast(QT_VERSION_MAJOR, 0, 0));
        QVERIFY(!Utils::isQtVersionAtLeast(99, 0, 0));
    }

    // Types 0 to 5 map to ids, with 3 sharing the system id. Values outside that range give a null
    // string. The test checks nullness on its own because QCOMPARE on QStrings treats null and
    // empty alike.
    void flashTypeToXmlId_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("id");
        QTest::newRow("system") << 0 << "system";
        QTest::newRow("ota") << 1 << "ota";
        QTest::newRow("fastboot") << 2 << "fastboot";
        QTest::newRow("blankphone") << 3 << "system";
        QTest::newRow("fastboot_dnx") << 4 << "fastboot_dnx";
        QTest::newRow("adb") << 5 << "adb";
        QTest::newRow("6") << 6 << QString();
        QTest::newRow("-1") << -1 << QString();
    }

    void flashTypeToXmlId()
    {
        QFETCH(int, type);
        QFETCH(QString, id);
        const QString result = Utils::flashTypeToXmlId(type);
        QCOMPARE(result, id);
        QCOMPARE(result.isNull(), id.isNull());
    }

    void formatOsName_data()
    {
        QTest::addColumn<quint64>("code");
        QTest::addColumn<QString>("name");
        // The kernel code sits below bit 32 and the architecture from bit 32 up. 0 gives x64, 1
        // gives x86, 2 gives unknown, and any other value gives no suffix. With no kernel code the
        // name is Unknown Linux.
        const quint64 kernel = BNXUSB_KERNEL_CODE(6, 1, 76);
        QTest::newRow("64-bit") << (kernel | quint64(0) << 32) << "Linux 6.1.76 (x64)";
        QTest::newRow("32-bit") << (kernel | quint64(1) << 32) << "Linux 6.1.76 (x86)";
        QTest::newRow("unknown architecture") << (kernel | quint64(2) << 32) << "Linux 6.1.76 (unknown)";
        QTest::newRow("other architecture code") << (kernel | quint64(7) << 32) << "Linux 6.1.76";
        QTest::newRow("unknown kernel") << (quint64(2) << 32) << "Unknown Linux";
    }

    void formatOsName()
    {
        QFETCH(quint64, code);
        QFETCH(QString, name);
        QCOMPARE(Utils::formatOsName(code), name);
    }

    // The name is the port library's answer, asked once.
    void osNameComesFromThePortLibrary()
    {
        // Formatting getWinVersion directly must give the same text. On this platform that text
        // starts with "Linux ".
        const QString name = Utils::getOsName();
        QCOMPARE(name, Utils::formatOsName(getWinVersion()));
        QVERIFY2(name.startsWith(QStringLiteral("Linux ")), qPrintable(name));
        QCOMPARE(Utils::getOsName(), name);
    }

    // The version text of the download library the program is linked with.
    void downloaderVersion()
    {
        QCOMPARE(Utils::getDownloaderVersion(), QStringLiteral("vantixdldrapi stand-in 1.0.0"));
    }

    void readPasswordFromPipe()
    {
        // input feeds the redirected stdin, and output catches what readPassword prints.
        int input[2], output[2];
        QCOMPARE(::pipe(input), 0);
        QCOMPARE(::pipe(output), 0);
        // The typed text is UTF-8 with an accented letter, an inner blank and a CRLF ending,
        // followed by a second line that must stay unread.
        const QByteArray typed = QStringLiteral("s3cr\u00e9t w\r\nnext line\n").toUtf8();
        QCOMPARE(::write(input[1], typed.constData(), typed.size()), ssize_t(typed.size()));
        QString password;
        {
            StdRedirect in(STDIN_FILENO, input[0]);
            StdRedirect out(STDOUT_FILENO, output[1]);
            // The result keeps the inner blank and the accented letter but neither the CR nor the
            // LF.
            password = Utils::readPassword();
        }
        QCOMPARE(password, QStringLiteral("s3cr\u00e9t w"));
        // Exactly the prompt and one line feed reach stdout, so the password is not echoed there.
        QCOMPARE(readAvailable(output[0]), QByteArray("Password: \n"));
        // Nothing beyond the line was taken.
        QCOMPARE(readAvailable(input[0]), QByteArray("next line\n"));
        for (int fd : {input[0], input[1], output[0], output[1]})
            ::close(fd);
    }

    void readPasswordFromTerminal()
    {
        // A pseudo-terminal lets readPassword see a real terminal on stdin, so its echo handling
        // can be checked through the slave's termios.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QCOMPARE(::grantpt(master), 0);
        QCOMPARE(::unlockpt(master), 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        struct termios before = {};
        QCOMPARE(::tcgetattr(slave, &before), 0);
        // Echo must start on; otherwise the later check that it was restored would prove nothing.
        QVERIFY(before.c_lflag & ECHO);

        // Types the password once echo is off (or gives up after a long while).
        std::thread typist([master, slave] {
            struct termios now = {};
            // Polls every millisecond for up to 30000 tries, about 30 seconds. Typing before echo
            // is off would let the terminal echo the password.
            for (int i = 0; i < 30000; ++i) {
                if (::tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO))
                    break;
                ::usleep(1000);
            }
            // The write uses sizeof minus one, which leaves out the terminating NUL.
            const char typed[] = "hidden\n";
            (void)!::write(master, typed, sizeof typed - 1);
        });
        int output[2];
        QCOMPARE(::pipe(output), 0);
        QString password;
        {
            StdRedirect in(STDIN_FILENO, slave);
            StdRedirect out(STDOUT_FILENO, output[1]);
            password = Utils::readPassword();
        }
        // Joined before the checks, so the thread never outlives the descriptors closed below.
        typist.join();
        QCOMPARE(password, QStringLiteral("hidden"));
        struct termios after = {};
        QCOMPARE(::tcgetattr(slave, &after), 0);
        QVERIFY(after.c_lflag & ECHO); // restored
        // Anything the terminal echoed would be readable on the master, and the password must not
        // be among it.
        QVERIFY(!readAvailable(master).contains("hidden")); // never echoed
        QCOMPARE(readAvailable(output[0]), QByteArray("Password: \n"));
        for (int fd : {master, slave, output[0], output[1]})
            ::close(fd);
    }

    // Runs first among the copy tests: a missing file makes no folder.
    void copyMissingFile()
    {
        // The folder does not exist, so there is nothing to copy and the same text comes back.
        const QString missing = "/nonexistent/" + QString(300, 'x') + ".img";
        QCOMPARE(Utils::copyToShortPath(missing), missing);
        QVERIFY(!QFileInfo::exists(Utils::shortPathFolder()));
    }

    void copyLongPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString folder = dir.path();
        // Appends 38-character segments until the folder path reaches at least 300 characters.
        while (folder.size() < 300)
            folder += "/long-folder-name-" + QString(20, 'd');
        QVERIFY(QDir().mkpath(folder));
        const QString source = folder + "/system.img";
        // 3145745 bytes, which is not a multiple of 4, filled from a generator seeded with 7 so
        // the content is the same on every run.
        QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        writeTestFile(source, data);

        // The copy must land in the short folder, keep the .img suffix, be shorter than the source
        // and match it byte for byte.
        const QString copy = Utils::copyToShortPath(source);
        QVERIFY(copy != source);
        QVERIFY(copy.startsWith(Utils::shortPathFolder()));
        QVERIFY(copy.endsWith(".img"));
        QVERIFY(copy.size() < source.size());
        QFile copied(copy);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), data);
        // The short folder is created readable and writable by its owner only, mode 0700.
        QCOMPARE(modeOf(Utils::shortPathFolder()), mode_t(0700));

        const QString second = Utils::copyToShortPath(source);
        QVERIFY(second != copy); // every call makes its own copy
        QVERIFY(QFile::remove(copy));
        QVERIFY(QFile::remove(second));
    }

    void copyRefusesAFolderOthersCanWrite()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("boot.img");
        writeTestFile(source, "boot");
        // Relies on copyLongPath having created the folder already. cleanPath normalises the path
        // handed to chmod.
        const QByteArray folder = QFile::encodeName(QDir::cleanPath(Utils::shortPathFolder()));
        QVERIFY(QFileInfo::exists(Utils::shortPathFolder()));
        // With the folder open to everyone, the copy is refused and the source path is returned.
        // The mode goes back to 0700 before the compare, so a failed compare cannot leave the
        // folder open for the copy that follows.
        QCOMPARE(::chmod(folder.constData(), 0777), 0);
        const QString refused = Utils::copyToShortPath(source);
        QCOMPARE(::chmod(folder.constData(), 0700), 0);
        QCOMPARE(refused, source);

        const QString copy = Utils::copyToShortPath(source);
        QVERIFY(copy != source);
        QVERIFY(QFile::remove(copy));
    }

    // PATH_MAX minus one leaves room for the terminating NUL.
    void longPathLimit() { QCOMPARE(Utils::LONG_PATH_LIMIT, PATH_MAX - 1); }
};

QTEST_GUILESS_MAIN(TestUtilsSystem)
#include "tst_utils_system.moc"
