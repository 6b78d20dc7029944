#include "FakeToolHelpers.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace FakeTools;

class TestUtilsTools : public QObject
{
    Q_OBJECT

private:
    // Holds one subfolder per tool kind, plus the bin folder used for the PATH lookup.
    QTemporaryDir m_dir;
    LogCapture* m_log = nullptr;
    // The PATH from before the run, put back in cleanupTestCase.
    QByteArray m_savedPath;

    // Path of a tool beside the test executable, which is where the getters fall back when nothing
    // else is found.
    QString appDirTool(const QString& name) const
    {
        return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
    }

    // A fresh folder holding the tool in the given form; returns the tool's path.
    QString makeTool(const QString& name, const QString& kind)
    {
        // Folders are named by kind, so a second call with the same kind overwrites the same tool.
        // Any kind other than the three named ones gives a path with nothing at it.
        const QString folder = m_dir.filePath(kind);
        QDir().mkpath(folder);
        if (kind == "executable")
            return writeScript(folder, name, "exit 0");
        if (kind == "not executable")
            return writeScript(folder, name, "exit 0", false);
        if (kind == "folder") {
            QDir(folder).mkpath(name);
            return QDir(folder).absoluteFilePath(name);
        }
        return QDir(folder).absoluteFilePath(name); // missing
    }

    // Restores the default range. QVERIFY inside this helper returns only from the helper on
    // failure, but the failure is still recorded.
    void resetRange() { QVERIFY(Utils::checkIpRange(192, 168, 42, 1, 2)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_log = new LogCapture;
        m_savedPath = qgetenv("PATH");
        // No adb or fastboot beside the test program: the defaults then come
        // from PATH or fall back to the program's folder.
        QVERIFY(!QFileInfo::exists(appDirTool("adb")));
        QVERIFY(!QFileInfo::exists(appDirTool("fastboot")));
        // No real adb or fastboot may leak in from the machine.
        qputenv("PATH", QFile::encodeName(m_dir.filePath("empty-bin")));
    }

    void cleanupTestCase()
    {
        qputenv("PATH", m_savedPath);
        delete m_log;
    }

    void init() { m_log->clear(); }

    void initialValues()
    {
        QCOMPARE(Utils::getAdbPath(), QStringLiteral("adb"));
        QCOMPARE(Utils::getFastbootPath(), QStringLiteral("fastboot"));
        QVERIFY(!Utils::getHeimdallPath().isEmpty());
        QCOMPARE(Utils::ethernetIpRangeToString(), QStringLiteral("192.168.42.1-2"));
        quint8 a, b, c, d, e;
        Utils::getEthernetIpRange(a, b, c, d, e);
        QCOMPARE(QList<int>({a, b, c, d, e}), QList<int>({192, 168, 42, 1, 2}));
    }

    void defaultPathFallsBackToProgramFolder()
    {
        // With PATH holding no tools, the default is the program folder, and the choice is logged
        // at INFO.
        QCOMPARE(Utils::getDefaultAdbPath(), appDirTool("adb"));
        QCOMPARE(Utils::getDefaultFastbootPath(), appDirTool("fastboot"));
        QVERIFY(m_log->has(INFO, "Default adb path: " + appDirTool("adb")));
    }

    void defaultPathFromPath()
    {
        const QString bin = m_dir.filePath("bin");
        QDir().mkpath(bin);
        const QString adb = writeScript(bin, "adb", "exit 0");
        const QString fastboot = writeScript(bin, "fastboot", "exit 0");
        // The empty folder comes first, so the lookup has to go past it to find the tools in bin.
        // PATH is reset before the comparisons, so a failed compare cannot leave bin in it.
        qputenv("PATH", QFile::encodeName(m_dir.filePath("empty-bin") + ":" + bin));
        const QString foundAdb = Utils::getDefaultAdbPath();
        const QString foundFastboot = Utils::getDefaultFastbootPath();
        qputenv("PATH", QFile::encodeName(m_dir.filePath("empty-bin")));
        QCOMPARE(foundAdb, adb);
        QCOMPARE(foundFastboot, fastboot);
        QVERIFY(m_log->has(INFO, "Default adb path: " + adb));
    }

    // Only an existing executable file is taken. A file without execute permission, a missing path
    // and a folder are all refused.
    void setAdbPath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("taken");
        QTest::newRow("executable") << "executable" << true;
        QTest::newRow("not executable") << "not executable" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("folder") << "folder" << false;
    }

    void setAdbPath()
    {
        QFETCH(QString, kind);
        QFETCH(bool, taken);
        const QString tool = makeTool("adb", kind);
        QCOMPARE(Utils::setAdbPath(tool), taken);
        if (taken) {
            QCOMPARE(Utils::getAdbPath(), tool);
            QVERIFY(m_log->texts(WARNING).isEmpty());
            return;
        }
        // A refused path replaces the setting with the program-folder default rather than keeping
        // the earlier value. It logs two warnings: the refusal and the fallback.
        QCOMPARE(Utils::getAdbPath(), appDirTool("adb"));
        const QStringList expected{
            "Can't set adb please check whether " + tool
                + " exists, has executable permission or the path is valid",
            "adb is set to default " + appDirTool("adb")};
        QCOMPARE(m_log->texts(WARNING), expected);
    }

    // Fastboot's first warning names its cause, so the text differs between a file that is not
    // executable and one that is missing.
    void setFastbootPath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("firstWarning");
        QTest::newRow("executable") << "executable" << true << "";
        QTest::newRow("not executable") << "not executable" << false << "Can't set fastboot %1 is not an executable";
        QTest::newRow("missing") << "missing" << false << "Can't set fastboot  %1 does not exists";
    }

    void setFastbootPath()
    {
        QFETCH(QString, kind);
        QFETCH(bool, taken);
        QFETCH(QString, firstWarning);
        const QString tool = makeTool("fastboot", kind);
        QCOMPARE(Utils::setFastbootPath(tool), taken);
        if (taken) {
            QCOMPARE(Utils::getFastbootPath(), tool);
            QVERIFY(m_log->texts(WARNING).isEmpty());
            return;
        }
        QCOMPARE(Utils::getFastbootPath(), appDirTool("fastboot"));
        // The tool path is filled into firstWarning's %1.
        const QStringList expected{firstWarning.arg(tool), "fastboot is set to default " + appDirTool("fastboot")};
        QCOMPARE(m_log->texts(WARNING), expected);
    }

    // The options are read twice at start: a missing flash tool, whose
    // fallback is written back and read again, is reported once. Another
    // refused path, or the same one after a good one, is reported again.
    void aRefusalRepeatedIsReportedOnce()
    {
        const QString missing = makeTool("vantixFlashTool", "missing");
        const QString fallback = Utils::getDefaultFlashToolPath();
        // If something executable sits where the default points, the fallback would be accepted
        // and the counts below would not hold.
        if (QFileInfo(fallback).isExecutable())
            QSKIP("a flash tool is installed where the default points");
        // Trace: the missing path gives two warnings, its refusal and the fallback. Refusing the
        // fallback adds two more, with its refusal at index 2, for four. Repeating that same
        // refusal adds none.
        QVERIFY(!Utils::setFlashToolPath(missing));
        QVERIFY(!Utils::setFlashToolPath(fallback));
        QVERIFY(!Utils::setFlashToolPath(fallback));
        QCOMPARE(m_log->texts(WARNING).size(), 4);
        QVERIFY(m_log->texts(WARNING).at(2).contains(fallback));
        // Accepting a good path resets the refusal memory, so refusing the fallback again logs
        // both warnings and brings the total to six.
        QVERIFY(Utils::setFlashToolPath(makeTool("vantixFlashTool", "executable")));
        QVERIFY(!Utils::setFlashToolPath(fallback));
        QCOMPARE(m_log->texts(WARNING).size(), 6);
    }

    void relativePathIsStoredAbsolute()
    {
        const QString tool = makeTool("adb", "executable");
        const QString saved = QDir::currentPath();
        // With the working folder set to the tool's folder, the bare name adb resolves there. The
        // stored path must be absolute so it still holds after the folder is changed back.
        QDir::setCurrent(QFileInfo(tool).path());
        const bool taken = Utils::setAdbPath("adb");
        QDir::setCurrent(saved);
        QVERIFY(taken);
        QCOMPARE(Utils::getAdbPath(), tool);
    }

    void parseIpRange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored"); // range in force afterwards; empty: refused
        QTest::addColumn<QString>("reason");

        const QString network = " (broadcast or network IP detected)";
        const QString invalid = " (invalid A, B or C Class address)";
        const QString bad = " (bad format)";
        QTest::newRow("class A host range") << "10.0.0.1-20" << "10.0.0.1-20" << "";
        QTest::newRow("class A network") << "10.0.0.0" << "" << network;
        QTest::newRow("class A b is a host byte") << "10.5.0.0-255" << "10.5.0.0-255" << "";
        QTest::newRow("class A broadcast") << "10.255.255.255" << "" << network;
        QTest::newRow("class B c is a host byte") << "172.16.5.0-255" << "172.16.5.0-255" << "";
        QTest::newRow("class B broadcast") << "172.16.0.255" << "" << network;
        QTest::newRow("class C up to broadcast") << "192.168.42.1-255" << "" << network;
        QTest::newRow("class C from network") << "192.168.42.0-10" << "" << network;
        QTest::newRow("class C reversed kept") << "192.168.42.20-10" << "192.168.42.20-10" << "";
        QTest::newRow("class C highest") << "223.1.1.254" << "223.1.1.254-254" << "";
        QTest::newRow("single address") << "192.168.1.10" << "192.168.1.10-10" << "";
        QTest::newRow("loopback range") << "127.0.0.2-9" << "127.0.0.2-9" << "";
        QTest::newRow("multicast") << "224.0.0.1" << "" << invalid;
        QTest::newRow("zero first") << "0.1.2.3" << "" << invalid;
        QTest::newRow("three parts") << "1.2.3" << "" << bad;
        QTest::newRow("leading blank") << " 192.168.1.1" << "" << bad;
        QTest::newRow("trailing blank") << "192.168.1.1 " << "" << bad;
        QTest::newRow("trailing line feed") << "10.0.0.1-20\n" << "" << bad;
        QTest::newRow("dash without end") << "192.168.1.1-" << "" << bad;
        QTest::newRow("four digits") << "192.168.1.1000" << "" << bad;
        QTest::newRow("empty") << "" << "" << bad;
        QTest::newRow("letters") << "a.b.c.d" << "" << bad;
        QTest::newRow("256 in a place") << "192.168.256.1" << "" << bad;
        QTest::newRow("999 first") << "999.1.1.1" << "" << bad;
        QTest::newRow("300 as end") << "192.168.1.1-300" << "" << bad;
        QTest::newRow("255 as end") << "10.1.1.1-255" << "10.1.1.1-255" << "";
    }

    void parseIpRange()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(QString, reason);
        // Each row starts from the default range and an empty log, so a refusal shows as the range
        // staying at the default.
        resetRange();
        m_log->clear();

        QCOMPARE(Utils::parseIpRange(text), !stored.isEmpty());
        QCOMPARE(Utils::ethernetIpRangeToString(), stored.isEmpty() ? QStringLiteral("192.168.42.1-2") : stored);
        if (stored.isEmpty()) {
            // A refused range names the five numbers; a malformed text is shown as given.
            QString shown = text;
            if (reason != " (bad format)" && !text.contains('-'))
                shown += "-" + text.section('.', 3);
            QCOMPARE(m_log->texts(DEBUG), QStringList{"Invalid IP range " + shown + reason});
        } else {
            QVERIFY(m_log->texts(DEBUG).isEmpty());
        }
    }

    void refusalNamesTheNumbersGiven()
    {
        resetRange();
        m_log->clear();
        QVERIFY(!Utils::parseIpRange("10.0.0.0"));
        QVERIFY(!Utils::checkIpRange(172, 16, 0, 255, 255));
        QVERIFY(!Utils::checkIpRange(230, 1, 1, 1, 2));
        QCOMPARE(m_log->texts(DEBUG),
                 QStringList({"Invalid IP range 10.0.0.0-0 (broadcast or network IP detected)",
                              "Invalid IP range 172.16.0.255-255 (broadcast or network IP detected)",
                              "Invalid IP range 230.1.1.1-2 (invalid A, B or C Class address)"}));
    }

    void checkIpRangeStoresBytes()
    {
        // The bytes are stored as given, here an end of 3 below a start of 200, and the string
        // form follows them.
        QVERIFY(Utils::checkIpRange(10, 0, 0, 200, 3));
        quint8 a, b, c, d, e;
        Utils::getEthernetIpRange(a, b, c, d, e);
        QCOMPARE(QList<int>({a, b, c, d, e}), QList<int>({10, 0, 0, 200, 3}));
        QCOMPARE(Utils::ethernetIpRangeToString(), QStringLiteral("10.0.0.200-3"));
        // Put back so later tests see the default range.
        resetRange();
    }
};

QTEST_GUILESS_MAIN(TestUtilsTools)
#include "tst_utils_tools.moc"
