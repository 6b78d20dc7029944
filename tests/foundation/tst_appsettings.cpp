/*
 * Exercises AppSettings against its options file under a temporary home. It covers first-load
 * creation and defaults, edited values kept on reload, and setters that write only their own keys
 * at once. It also covers bad values refused with a warning while the file keeps the user's text,
 * tool paths, and the log file of all messages. Before every slot, freshStart deletes the flasher
 * folder after resetting memory with a load, so no options file exists when a test begins. Helpers
 * read the file through QSettings or as raw lines, and a LogCapture member checks the logged
 * messages.
 */
#include "AppSettings.h"
#include "Constants.h"
#include "LogCapture.h"
#include "MessageHandler.h"
#include "TestFiles.h"
#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <functional>

using Setter = std::function<void()>;
// Lets settersWriteAtOnce_data put a std::function into a QTest column.
Q_DECLARE_METATYPE(Setter)

namespace {

QString homeFile(const QString& name)
{
    // Expected paths are built from QDir::home, so they follow the temporary HOME that
    // initTestCase checks.
    return QDir::home().absoluteFilePath(name);
}

// Writes the options file as a user would, raw text under [General].
void writeOptions(const QStringList& lines)
{
    // The folder is made first because freshStart removed it; the file is truncated, so only the
    // given lines remain.
    QDir().mkpath(AppSettings::flasherDir());
    QFile file(AppSettings::optionsFile());
    // On a failed open, QVERIFY records the failure and returns from this helper.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + lines.join('\n').toUtf8() + '\n');
}

QVariant stored(const QString& key)
{
    // A new QSettings on each call sees the file as it is now; a key that is absent gives an
    // invalid QVariant.
    QSettings settings(AppSettings::optionsFile(), QSettings::IniFormat);
    return settings.value(key);
}

// The raw text of a key as it stands in the file.
QString rawValue(const QString& key)
{
    // Returns the undecoded text after key= on the first matching line, so tests can check that
    // the user's text survived; an unreadable file or a missing key gives a null QString.
    QFile file(AppSettings::optionsFile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        // Matching the key followed by '=' keeps a key that prefixes another, such as
        // FlashLogAllFile and FlashLogAllFileName, from matching the longer key's line.
        if (text.startsWith(key + '='))
            return text.mid(key.size() + 1);
    }
    return QString();
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Empty lines are dropped, so the count is the number of log lines written; a missing file
    // gives an empty list.
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Exactly the keys a first load writes. Optional keys such as ArtifactoryCaFiles, the other
// Artifactory keys and LatestArtifactoryBoard are absent, because firstLoadWritesEveryKey requires
// an exact match.
const QStringList kLoadedKeys = {
    "LOGLEVEL", "defaultDirForCustomPanel", "StrOptCacheDir", "StrOptDownloadDir",
    "OVERRIDE_GP_FLAG", "GP_FLAG", "AutoReloadLocalTabSettings", "LatestBackupFile",
    "LatestFactoryBackupDir", "LatestZIPFileInLocal", "LatestXmlFileInLocal", "ALWAYS_UNZIP_FLAG",
    "ALWAYS_UNZIP_FLAG_ARTIFACTORY", "REMOVE_UNZIPPED_DIR_FLAG", "REMOVE_HISTORY_FLAG",
    "REMOVE_HISTORY_ASK", "REMOVE_HISTORY_AGE", "remoteAutoUpdateFile", "DEVICE_IP",
    "SCAN_USB_DEVICES_ON_PLUG", "SCAN_ETHERNET_DEVICES", "FASTBOOT", "ADB", "FLASH_TOOL", "FlashLogEnabled",
    "FlashLogDirectory", "FlashLogFileName", "FlashLogContent", "FlashLogAppendFile",
    "FlashLogAllFile", "FlashLogAllFileName", "DownloadThreadQuantity", "StatusServerEnabled",
    "StatusServerListenAdress", "StatusServerListenPort", "StatusServerMaxClient",
    "PendingLogResponse", "USB_MAP_FILE", "USB_MAP_ENABLED", "FORCE_FASTBOOT_SPARSING",
    "FASTBOOT_SPARSING_SIZE", "TOOL_BEHAVIOR"};

} // namespace

// All slots share AppSettings' global state and one options file, so each relies on init restoring
// a first-run state.
class TestAppSettings : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object; freshStart clears it, so each test sees only its own
    // messages.
    LogCapture m_log;

    // Puts memory and file back to a first run's state.
    void freshStart()
    {
        // Closes any log file an earlier test opened before the folders it may sit in are deleted.
        MessageHandler::instance()->setLogFile(QString());
        // Switches the all-messages log off and restores the default name, undoing the log-file
        // tests.
        AppSettings::setGlobalLogFile(false, AppSettings::DEFAULT_FLASH_LOG_ALL_FILE_NAME);
        QDir(AppSettings::flasherDir()).removeRecursively();
        QVERIFY(Utils::parseIpRange("192.168.42.1-2"));
        // The load resets memory to the defaults but recreates the folder and file, and
        // setPendingLogResponse(0) writes as well, hence the second removal.
        AppSettings::loadSettings();
        AppSettings::setPendingLogResponse(0);
        QDir(AppSettings::flasherDir()).removeRecursively();
        // Cleared last, so the messages logged by the reset itself are dropped.
        m_log.clear();
    }

private slots:
    void initTestCase()
    {
        // Tests run with a temporary HOME; never touch a real one.
        QVERIFY(!qEnvironmentVariableIsEmpty("BNX_TEST_TMP"));
        // HOME must lie under BNX_TEST_TMP, so the removals in freshStart cannot reach a real
        // flasher folder.
        QVERIFY(QDir::homePath().startsWith(qEnvironmentVariable("BNX_TEST_TMP")));
    }

    void init() { freshStart(); }

    void cleanupTestCase()
    {
        MessageHandler::instance()->setLogFile(QString());
        // Closes the log file before the message handler singleton is destroyed.
        MessageHandler::destroy();
    }

    void pathsFollowTheHomeFolder()
    {
        // Every settings file sits in .flasher under the home folder.
        QCOMPARE(AppSettings::optionsFile(), homeFile(".flasher/.brannox.opt"));
        QCOMPARE(AppSettings::defaultDownloadDir(), homeFile(".flasher/.download"));
        QCOMPARE(AppSettings::defaultCacheDir(), homeFile(".flasher/.configs"));
        QCOMPARE(AppSettings::defaultLogDir(), homeFile(".flasher/.log"));
        QCOMPARE(AppSettings::provisioningConfigFile(), homeFile(".flasher/.config.ini"));
        QCOMPARE(AppSettings::artifactoryCredentialsFile(), homeFile(".flasher/.artifactory"));
    }

    void firstLoadCreatesPrivateFolder()
    {
        // freshStart removed the folder, so this load is the one that creates it.
        QVERIFY(!QFileInfo::exists(AppSettings::flasherDir()));
        AppSettings::loadSettings();
        const QFileInfo dir(AppSettings::flasherDir());
        QVERIFY(dir.isDir());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(dir.absoluteFilePath()).constData(), &info), 0);
        // Only the owner may read, write or enter the folder.
        QCOMPARE(int(info.st_mode & 0777), 0700);
        QVERIFY(m_log.hasStart(DEBUG, "Loading settings from " + AppSettings::optionsFile()));
    }

    void firstLoadWritesEveryKey()
    {
        AppSettings::loadSettings();
        QSettings settings(AppSettings::optionsFile(), QSettings::IniFormat);
        QStringList keys = settings.allKeys();
        QStringList expected = kLoadedKeys;
        // Sorting both lists makes the comparison ignore key order, while any extra or missing key
        // still fails it.
        keys.sort();
        expected.sort();
        QCOMPARE(keys, expected);
    }

    // Loading a file that already holds every key writes nothing: a write
    // replaces the file (new inode) under its lock, which console flashers
    // started side by side would queue for.
    void loadingACompleteFileWritesNothing()
    {
        AppSettings::loadSettings();
        const QByteArray path = QFile::encodeName(AppSettings::optionsFile());
        struct stat before {};
        QCOMPARE(::stat(path.constData(), &before), 0);
        // One load only: the inode a write frees could come back with a second.
        AppSettings::loadSettings();
        struct stat after {};
        QCOMPARE(::stat(path.constData(), &after), 0);
        // An equal inode means the second load did not replace the file.
        QCOMPARE(quint64(after.st_ino), quint64(before.st_ino));
    }

    void firstLoadDefaults_data()
    {
        // Values are compared as the strings QSettings returns. DownloadThreadQuantity defaults to
        // the ideal thread count clamped to 1..255: 8 cores give 8, and 300 would give 255.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("LOGLEVEL") << "LOGLEVEL" << "3";
        QTest::newRow("PendingLogResponse") << "PendingLogResponse" << "Ask";
        QTest::newRow("DEVICE_IP") << "DEVICE_IP" << "192.168.42.1-2";
        QTest::newRow("GP_FLAG") << "GP_FLAG" << "0x80000045";
        QTest::newRow("LatestZIPFileInLocal") << "LatestZIPFileInLocal" << "none";
        QTest::newRow("LatestXmlFileInLocal") << "LatestXmlFileInLocal" << "none";
        QTest::newRow("StrOptDownloadDir") << "StrOptDownloadDir" << homeFile(".flasher/.download");
        QTest::newRow("defaultDirForCustomPanel")
            << "defaultDirForCustomPanel" << homeFile(".flasher/.download");
        QTest::newRow("StrOptCacheDir") << "StrOptCacheDir" << homeFile(".flasher/.configs");
        QTest::newRow("FlashLogDirectory") << "FlashLogDirectory" << homeFile(".flasher/.log");
        QTest::newRow("FlashLogFileName")
            << "FlashLogFileName"
            << "${year}-${month}/${day}/${soc_serial}_${24h}-${minute}-${second}.xml";
        QTest::newRow("FlashLogAllFileName")
            << "FlashLogAllFileName" << "${year}-${month}/${day}/${24h}-${minute}-${second}.log";
        QTest::newRow("StatusServerListenAdress") << "StatusServerListenAdress" << "127.0.0.1";
        QTest::newRow("StatusServerListenPort") << "StatusServerListenPort" << "54321";
        QTest::newRow("StatusServerMaxClient") << "StatusServerMaxClient" << "1";
        QTest::newRow("REMOVE_HISTORY_AGE") << "REMOVE_HISTORY_AGE" << "14";
        QTest::newRow("ALWAYS_UNZIP_FLAG") << "ALWAYS_UNZIP_FLAG" << "true";
        QTest::newRow("SCAN_ETHERNET_DEVICES") << "SCAN_ETHERNET_DEVICES" << "false";
        QTest::newRow("FASTBOOT_SPARSING_SIZE") << "FASTBOOT_SPARSING_SIZE" << "100";
        QTest::newRow("TOOL_BEHAVIOR") << "TOOL_BEHAVIOR" << "1";
        QTest::newRow("USB_MAP_FILE") << "USB_MAP_FILE" << "";
        QTest::newRow("DownloadThreadQuantity")
            << "DownloadThreadQuantity" << QString::number(qBound(1, QThread::idealThreadCount(), 255));
    }

    void firstLoadDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        AppSettings::loadSettings();
        QCOMPARE(stored(key).toString(), value);
    }

    void firstLoadDefaultsInMemory()
    {
        AppSettings::loadSettings();
        QCOMPARE(MessageHandler::instance()->logLevel(), 3);
        QCOMPARE(AppSettings::pendingLogResponse(), 0);
        QCOMPARE(AppSettings::statusServerListenAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(AppSettings::statusServerListenPort(), quint16(54321));
        QCOMPARE(AppSettings::statusServerMaxClient(), quint16(1));
        QVERIFY(!AppSettings::isStatusServerEnabled());
        QVERIFY(AppSettings::isScanUsbDevicesOnPlug());
        QVERIFY(!AppSettings::isScanEthernetDevices());
        QCOMPARE(AppSettings::defaultVariantSelection(), QStringLiteral("*"));
        QCOMPARE(AppSettings::StrOptDownloadDir.load(), homeFile(".flasher/.download"));
        QCOMPARE(AppSettings::FlashLogContent.load(), AppSettings::DEFAULT_FLASH_LOG_CONTENT);
        QCOMPARE(stored("FlashLogContent").toString(), AppSettings::DEFAULT_FLASH_LOG_CONTENT);
        // The default flash-log content has nine lines.
        QCOMPARE(AppSettings::FlashLogContent.load().split('\n').size(), 9);
        // The first load stores absolute tool paths, and the adb path equals the one Utils
        // resolved.
        QVERIFY(QFileInfo(stored("FASTBOOT").toString()).isAbsolute());
        QVERIFY(QFileInfo(stored("ADB").toString()).isAbsolute());
        QCOMPARE(stored("ADB").toString(), Utils::getAdbPath());
    }

    void reloadKeepsEditedValues()
    {
        // The first load writes every key. The edits then go through a QSettings object destroyed
        // at the closing brace, which writes them out before the second load.
        AppSettings::loadSettings();
        {
            QSettings settings(AppSettings::optionsFile(), QSettings::IniFormat);
            settings.setValue("GP_FLAG", "0x1234");
            settings.setValue("OVERRIDE_GP_FLAG", true);
            settings.setValue("REMOVE_HISTORY_AGE", 30);
            settings.setValue("StatusServerListenPort", 60000);
            settings.setValue("LOGLEVEL", 5);
            settings.setValue("SCAN_ETHERNET_DEVICES", true);
            settings.setValue("FlashLogAllFileName", "all.log");
            settings.setValue("DEVICE_IP", "10.0.0.1-20");
            // PendingLogResponse is kept as text in the file; No becomes 2 in memory.
            settings.setValue("PendingLogResponse", "No");
        }
        AppSettings::loadSettings();
        QCOMPARE(GP_FLAG.load(), QStringLiteral("0x1234"));
        QVERIFY(OVERRIDE_GP_FLAG);
        QCOMPARE(REMOVE_HISTORY_AGE.load(), 30);
        QCOMPARE(AppSettings::statusServerListenPort(), quint16(60000));
        QCOMPARE(MessageHandler::instance()->logLevel(), 5);
        QVERIFY(AppSettings::isScanEthernetDevices());
        QCOMPARE(AppSettings::FlashLogAllFileName.load(), QStringLiteral("all.log"));
        QCOMPARE(Utils::ethernetIpRangeToString(), QStringLiteral("10.0.0.1-20"));
        QCOMPARE(AppSettings::pendingLogResponse(), 2);
        QCOMPARE(stored("GP_FLAG").toString(), QStringLiteral("0x1234"));
        QCOMPARE(stored("DEVICE_IP").toString(), QStringLiteral("10.0.0.1-20"));
        QCOMPARE(stored("PendingLogResponse").toString(), QStringLiteral("No"));
        // Puts the shared log level back to 3, so later tests start from the default.
        MessageHandler::instance()->setLogLevel(3);
    }

    void settersWriteAtOnce_data()
    {
        QTest::addColumn<Setter>("setter");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("PendingLogResponse yes") << Setter([] { AppSettings::setPendingLogResponse(1); }) << "PendingLogResponse" << "Yes";
        QTest::newRow("PendingLogResponse no") << Setter([] { AppSettings::setPendingLogResponse(2); }) << "PendingLogResponse" << "No";
        QTest::newRow("StatusServerMaxClient") << Setter([] { AppSettings::setStatusServerMaxClient(7); }) << "StatusServerMaxClient" << "7";
        QTest::newRow("StatusServerListenPort") << Setter([] { AppSettings::setStatusServerListenPort(4000); }) << "StatusServerListenPort" << "4000";
        QTest::newRow("saveLogLevel") << Setter([] { AppSettings::saveLogLevel(4); }) << "LOGLEVEL" << "4";
        QTest::newRow("StatusServerListenAdress") << Setter([] { AppSettings::setStatusServerListenAddress("0.0.0.0"); }) << "StatusServerListenAdress" << "0.0.0.0";
        QTest::newRow("FlashLogContent") << Setter([] { AppSettings::setFlashLogContent("a, b\n\"c\""); }) << "FlashLogContent" << "a, b\n\"c\"";
        QTest::newRow("FlashLogFileName") << Setter([] { AppSettings::setFlashLogFileName("$soc_serial.xml"); }) << "FlashLogFileName" << "$soc_serial.xml";
        QTest::newRow("FlashLogDirectory") << Setter([] { AppSettings::setFlashLogDirectory("/tmp/x"); }) << "FlashLogDirectory" << "/tmp/x";
        QTest::newRow("LatestFactoryBackupDir") << Setter([] { AppSettings::setLatestFactoryBackupDir("/b"); }) << "LatestFactoryBackupDir" << "/b";
        QTest::newRow("LatestBackupFile") << Setter([] { AppSettings::setLatestBackupFile("/b/f"); }) << "LatestBackupFile" << "/b/f";
        QTest::newRow("StatusServerEnabled") << Setter([] { AppSettings::setStatusServerEnabled(true); }) << "StatusServerEnabled" << "true";
        QTest::newRow("REMOVE_HISTORY_FLAG") << Setter([] { AppSettings::setRemoveHistoryFlag(false); }) << "REMOVE_HISTORY_FLAG" << "false";
        QTest::newRow("REMOVE_HISTORY_ASK") << Setter([] { AppSettings::setRemoveHistoryAsk(false); }) << "REMOVE_HISTORY_ASK" << "false";
        QTest::newRow("FlashLogAppendFile") << Setter([] { AppSettings::setFlashLogAppendFile(true); }) << "FlashLogAppendFile" << "true";
        QTest::newRow("FlashLogEnabled") << Setter([] { AppSettings::setFlashLogEnabled(true); }) << "FlashLogEnabled" << "true";
        QTest::newRow("ArtifactoryCheckIntegrity") << Setter([] { AppSettings::setArtifactoryCheckIntegrity(false); }) << "ArtifactoryCheckIntegrity" << "false";
        QTest::newRow("ArtifactoryRememberCredentials") << Setter([] { AppSettings::setArtifactoryRememberCredentials(true); }) << "ArtifactoryRememberCredentials" << "true";
        QTest::newRow("SCAN_USB_DEVICES_ON_PLUG") << Setter([] { AppSettings::setScanUsbDevicesOnPlug(false); }) << "SCAN_USB_DEVICES_ON_PLUG" << "false";
        QTest::newRow("SCAN_ETHERNET_DEVICES") << Setter([] { AppSettings::setEthernetDeviceSupport(2); }) << "SCAN_ETHERNET_DEVICES" << "true";
        QTest::newRow("DownloadThreadQuantity") << Setter([] { AppSettings::setDownloadThreadQuantity(9); }) << "DownloadThreadQuantity" << "9";
        QTest::newRow("DEVICE_IP") << Setter([] { AppSettings::setEthernetIpRange("172.16.5.0-255"); }) << "DEVICE_IP" << "172.16.5.0-255";
        QTest::newRow("DEVICE_IP bytes") << Setter([] { AppSettings::setEthernetIpBytes(10, 0, 0, 1, 20); }) << "DEVICE_IP" << "10.0.0.1-20";
        // One setter writes two keys, so it gets two rows, one per key.
        QTest::newRow("LatestZIPFileInLocal") << Setter([] { AppSettings::setLatestLocalFiles("/a.zip", "flash.xml"); }) << "LatestZIPFileInLocal" << "/a.zip";
        QTest::newRow("LatestXmlFileInLocal") << Setter([] { AppSettings::setLatestLocalFiles("/a.zip", "flash.xml"); }) << "LatestXmlFileInLocal" << "flash.xml";
        // The board is assigned directly and written only by saveLatestArtifactorySelection.
        QTest::newRow("LatestArtifactoryBoard") << Setter([] {
            AppSettings::LatestArtifactoryBoard = QStringLiteral("board7");
            AppSettings::saveLatestArtifactorySelection();
        }) << "LatestArtifactoryBoard" << "board7";
        QTest::newRow("defaultDirForCustomPanel") << Setter([] { AppSettings::setDefaultDirForCustomPanel("/custom"); }) << "defaultDirForCustomPanel" << "/custom";
    }

    void settersWriteAtOnce()
    {
        QFETCH(Setter, setter);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // freshStart leaves no file, so whatever the setter writes is all the file holds.
        QVERIFY(!QFile::exists(AppSettings::optionsFile()));
        setter();
        QCOMPARE(stored(key).toString(), value);
        // Only the setter's keys are written.
        QSettings settings(AppSettings::optionsFile(), QSettings::IniFormat);
        // A setter may write a few related keys with its own, but writing every setting (over 40
        // keys) would exceed five.
        QVERIFY(settings.allKeys().size() <= 5);
    }

    void settersChangeMemory()
    {
        // Setters also change memory at once, without a load.
        AppSettings::setStatusServerMaxClient(7);
        AppSettings::setStatusServerListenPort(4000);
        AppSettings::setStatusServerListenAddress("0.0.0.0");
        AppSettings::setStatusServerEnabled(true);
        AppSettings::setEthernetDeviceSupport(2);
        AppSettings::setScanUsbDevicesOnPlug(false);
        AppSettings::setLatestLocalFiles("/a.zip", "flash.xml");
        QCOMPARE(AppSettings::statusServerMaxClient(), quint16(7));
        QCOMPARE(AppSettings::statusServerListenPort(), quint16(4000));
        QCOMPARE(AppSettings::statusServerListenAddress(), QStringLiteral("0.0.0.0"));
        QVERIFY(AppSettings::isStatusServerEnabled());
        QVERIFY(AppSettings::isScanEthernetDevices());
        QVERIFY(!AppSettings::isScanUsbDevicesOnPlug());
        QCOMPARE(AppSettings::LatestZIPFileInLocal.load(), QStringLiteral("/a.zip"));
        QCOMPARE(AppSettings::LatestXmlFileInLocal.load(), QStringLiteral("flash.xml"));
        // The Ethernet and USB setters log their change at debug and trace level.
        QVERIFY(m_log.has(DEBUG, "Ethernet device support enabled"));
        QVERIFY(m_log.has(TRACE, "USB on-plug scan disabled"));
    }

    void saveLogLevelLeavesTheHubAlone()
    {
        // saveLogLevel writes LOGLEVEL only; the handler's level stays 3 until a load applies the
        // file.
        AppSettings::saveLogLevel(5);
        QCOMPARE(MessageHandler::instance()->logLevel(), 3);
    }

    void ethernetRangeSetters()
    {
        // A valid range is applied and logged at debug level.
        QVERIFY(AppSettings::setEthernetIpRange("10.0.0.1-20"));
        QVERIFY(m_log.has(DEBUG, "Ethernet device ip set to 10.0.0.1-20"));
        // The file is removed so that the refused calls below can be shown to write nothing.
        QFile::remove(AppSettings::optionsFile());
        // A network address and a class D address are both refused, and the range set above stays
        // in memory.
        QVERIFY(!AppSettings::setEthernetIpRange("192.168.42.0-10"));
        QVERIFY(!AppSettings::setEthernetIpBytes(224, 0, 0, 1, 2));
        QVERIFY(!QFile::exists(AppSettings::optionsFile()));
        QCOMPARE(Utils::ethernetIpRangeToString(), QStringLiteral("10.0.0.1-20"));
    }

    void pendingLogResponseOutOfTableWritesNothing()
    {
        // 7 is outside the Ask/Yes/No table: memory keeps 7, but nothing is written.
        AppSettings::setPendingLogResponse(7);
        QCOMPARE(AppSettings::pendingLogResponse(), 7);
        QVERIFY(!stored("PendingLogResponse").isValid());
    }

    void defaultDirForCustomPanelChangesAtNextLoad()
    {
        AppSettings::loadSettings();
        // The setter writes the file, but memory keeps the value loaded earlier until the next
        // load.
        AppSettings::setDefaultDirForCustomPanel("/custom");
        QCOMPARE(AppSettings::defaultDirForCustomPanel.load(), AppSettings::defaultDownloadDir());
        AppSettings::loadSettings();
        QCOMPARE(AppSettings::defaultDirForCustomPanel.load(), QStringLiteral("/custom"));
    }

    void downloadDirIsMadeAbsolute()
    {
        // A relative folder is resolved against the current directory before it is held and
        // stored; an absolute one is kept as given.
        AppSettings::setDownloadDir("relative/dl");
        const QString expected = QDir::current().absoluteFilePath("relative/dl");
        QCOMPARE(AppSettings::StrOptDownloadDir.load(), expected);
        QCOMPARE(stored("StrOptDownloadDir").toString(), expected);
        AppSettings::setDownloadDir("/abs/dl");
        QCOMPARE(AppSettings::StrOptDownloadDir.load(), QStringLiteral("/abs/dl"));
    }

    void downloadThreadQuantityReachesTheListener()
    {
        QList<int> seen;
        // The listener receives each new value that a setter or a load brings in.
        AppSettings::setDownloadThreadQuantityListener([&seen](quint8 n) { seen << n; });
        AppSettings::setDownloadThreadQuantity(3);
        // A file of another size than the one the setter wrote: an edit of
        // the same size within one file-time tick is invisible to QSettings.
        writeOptions({"DownloadThreadQuantity=15"});
        AppSettings::loadSettings();
        AppSettings::loadSettings(); // unchanged: not passed again
        // Clearing the listener with an empty function means the setter of 4 reaches no one, so
        // seen stays {3, 15}.
        AppSettings::setDownloadThreadQuantityListener({});
        AppSettings::setDownloadThreadQuantity(4);
        QCOMPARE(seen, QList<int>({3, 15}));
        QCOMPARE(int(AppSettings::DownloadThreadQuantity.load()), 4);
    }

    // No download would ever start with 0 threads.
    void zeroDownloadThreadsBecomeOne()
    {
        // 0 read from the file becomes 1 with a warning, and setDownloadThreadQuantity(0) also
        // stores 1, as the raw text shows.
        writeOptions({"DownloadThreadQuantity=0"});
        AppSettings::loadSettings();
        QCOMPARE(int(AppSettings::DownloadThreadQuantity.load()), 1);
        QVERIFY(m_log.hasStart(WARNING, "Invalid value \"0\" for setting DownloadThreadQuantity"));
        AppSettings::setDownloadThreadQuantity(0);
        QCOMPARE(int(AppSettings::DownloadThreadQuantity.load()), 1);
        QCOMPARE(rawValue("DownloadThreadQuantity"), QStringLiteral("1"));
    }

    // An optional key: read when the file has it, never written by a load.
    void extraCertificateAuthorities()
    {
        AppSettings::loadSettings();
        // Without the key the list is empty, and the load does not add the key to the file.
        QVERIFY(AppSettings::artifactoryCaFiles().isEmpty());
        QVERIFY(!stored("ArtifactoryCaFiles").isValid());
        // The value is comma-separated, and the space after each comma is trimmed in the parsed
        // list.
        writeOptions({"ArtifactoryCaFiles=/etc/ca/one.pem, /etc/ca/two.crt"});
        AppSettings::loadSettings();
        QCOMPARE(AppSettings::artifactoryCaFiles(),
                 QStringList({"/etc/ca/one.pem", "/etc/ca/two.crt"}));
        AppSettings::setArtifactoryCaFiles({"/etc/ca/three.pem"});
        QCOMPARE(stored("ArtifactoryCaFiles").toString(), QStringLiteral("/etc/ca/three.pem"));
        QCOMPARE(AppSettings::artifactoryCaFiles(), QStringList({"/etc/ca/three.pem"}));
        // Clears the list in memory so later tests see none.
        AppSettings::setArtifactoryCaFiles({});
    }

    // Numbers that do not fit keep the default in memory (with a warning
    // naming the key); the file keeps the user's text.
    void badNumbers_data()
    {
        // Each row pairs a key and its bad text with a reader of the value in memory and the
        // default that must stay. Ports outside 1..65535 and non-numeric text fail. Thread counts
        // of 300 or -1 fall back to the ideal count rather than to 1, and 12MB or a number too
        // large for TOOL_BEHAVIOR are refused.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::function<qint64()>>("read");
        QTest::addColumn<qint64>("expected");
        const auto port = [] { return qint64(AppSettings::statusServerListenPort()); };
        const auto clients = [] { return qint64(AppSettings::statusServerMaxClient()); };
        const auto threads = [] { return qint64(AppSettings::DownloadThreadQuantity.load()); };
        const auto age = [] { return qint64(REMOVE_HISTORY_AGE.load()); };
        const auto sparse = [] { return qint64(FASTBOOT_SPARSING_SIZE.load()); };
        const auto behavior = [] { return qint64(AppSettings::TOOL_BEHAVIOR.load()); };
        // The same formula as the default, so the expected value matches the machine the tests run
        // on.
        const qint64 ideal = qBound(1, QThread::idealThreadCount(), 255);
        QTest::newRow("port 70000") << "StatusServerListenPort" << "70000" << std::function<qint64()>(port) << qint64(54321);
        QTest::newRow("port 0") << "StatusServerListenPort" << "0" << std::function<qint64()>(port) << qint64(54321);
        QTest::newRow("port -5") << "StatusServerListenPort" << "-5" << std::function<qint64()>(port) << qint64(54321);
        QTest::newRow("port text") << "StatusServerListenPort" << "http" << std::function<qint64()>(port) << qint64(54321);
        QTest::newRow("clients 70000") << "StatusServerMaxClient" << "70000" << std::function<qint64()>(clients) << qint64(1);
        QTest::newRow("threads 300") << "DownloadThreadQuantity" << "300" << std::function<qint64()>(threads) << ideal;
        QTest::newRow("threads -1") << "DownloadThreadQuantity" << "-1" << std::function<qint64()>(threads) << ideal;
        QTest::newRow("age text") << "REMOVE_HISTORY_AGE" << "two weeks" << std::function<qint64()>(age) << qint64(14);
        // A negative age would purge every archive.
        QTest::newRow("age negative") << "REMOVE_HISTORY_AGE" << "-3" << std::function<qint64()>(age) << qint64(14);
        QTest::newRow("sparse 12MB") << "FASTBOOT_SPARSING_SIZE" << "12MB" << std::function<qint64()>(sparse) << qint64(100);
        QTest::newRow("behavior huge") << "TOOL_BEHAVIOR" << "99999999999" << std::function<qint64()>(behavior) << qint64(1);
    }

    void badNumbers()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(std::function<qint64()>, read);
        QFETCH(qint64, expected);
        writeOptions({key + '=' + text});
        AppSettings::loadSettings();
        QCOMPARE(read(), expected);
        // Only the start of the warning is compared: the quoted text and the key.
        QVERIFY(m_log.hasStart(WARNING, "Invalid value \"" + text + "\" for setting " + key));
        QCOMPARE(rawValue(key), text);
    }

    void goodNumbersAtTheLimits_data()
    {
        // 1 and 65535 are the port bounds; the client count accepts 0 as well.
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("clients");
        QTest::newRow("low") << "1" << 1 << 0;
        QTest::newRow("high") << "65535" << 65535 << 65535;
    }

    void goodNumbersAtTheLimits()
    {
        QFETCH(QString, line);
        QFETCH(int, port);
        QFETCH(int, clients);
        writeOptions({"StatusServerListenPort=" + line,
                      "StatusServerMaxClient=" + QString::number(clients)});
        AppSettings::loadSettings();
        QCOMPARE(int(AppSettings::statusServerListenPort()), port);
        QCOMPARE(int(AppSettings::statusServerMaxClient()), clients);
        // Values at the bounds are taken without any invalid-value warning.
        QVERIFY(!m_log.hasStart(WARNING, "Invalid value"));
    }

    void logLevelFromFile_data()
    {
        // 9 is above the top level, so setLogLevel clamps it to 5 and logs its own warning instead
        // of the invalid-value one; non-numeric text keeps the default 3.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("warning");
        QTest::newRow("4") << "4" << 4 << QString();
        QTest::newRow("9") << "9" << 5 << "setLogLevel(): Undefined log level - Setting to max";
        QTest::newRow("text") << "loud" << 3 << "Invalid value \"loud\" for setting LOGLEVEL: using the default 3";
    }

    void logLevelFromFile()
    {
        QFETCH(QString, text);
        QFETCH(int, level);
        QFETCH(QString, warning);
        writeOptions({"LOGLEVEL=" + text});
        AppSettings::loadSettings();
        QCOMPARE(MessageHandler::instance()->logLevel(), level);
        if (!warning.isEmpty())
            QVERIFY(m_log.has(WARNING, warning));
        QCOMPARE(rawValue("LOGLEVEL"), text);
        // Restores the shared level for the next row.
        MessageHandler::instance()->setLogLevel(3);
    }

    void boolConversion_data()
    {
        // Case is ignored for FALSE; yes counts as true, and an empty value as false.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("value");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("FALSE") << "FALSE" << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("yes") << "yes" << true;
    }

    void boolConversion()
    {
        QFETCH(QString, text);
        QFETCH(bool, value);
        writeOptions({"OVERRIDE_GP_FLAG=" + text});
        AppSettings::loadSettings();
        QCOMPARE(OVERRIDE_GP_FLAG.load(), value);
    }

    void pendingLogResponseFromFile_data()
    {
        // Matching ignores case, as YES gives 1; unknown text such as maybe reads as Ask (0),
        // while the file keeps it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("YES") << "YES" << 1;
        QTest::newRow("No") << "No" << 2;
        QTest::newRow("Ask") << "Ask" << 0;
        QTest::newRow("maybe") << "maybe" << 0;
    }

    void pendingLogResponseFromFile()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        writeOptions({"PendingLogResponse=" + text});
        AppSettings::loadSettings();
        QCOMPARE(AppSettings::pendingLogResponse(), value);
        QCOMPARE(rawValue("PendingLogResponse"), text);
    }

    void usbMapNeedsAFile()
    {
        // With an empty USB_MAP_FILE the map is switched off in memory, though the file still says
        // true.
        writeOptions({"USB_MAP_ENABLED=true", "USB_MAP_FILE="});
        AppSettings::loadSettings();
        QVERIFY(!USB_MAP_ENABLED);
        QCOMPARE(rawValue("USB_MAP_ENABLED"), QStringLiteral("true"));
        writeOptions({"USB_MAP_ENABLED=true", "USB_MAP_FILE=/maps/ports.map"});
        AppSettings::loadSettings();
        QVERIFY(USB_MAP_ENABLED);
        QCOMPARE(USB_MAP_FILE.load(), QStringLiteral("/maps/ports.map"));
    }

    void productionKeysChangeNothing()
    {
        // Values for these keys in the file are ignored; memory keeps 16, 300 and 3000.
        writeOptions({"THREAD_PARALLEL=2", "OS_FLASH_STUCK=5", "DEVICE_SCAN_PERIOD=10"});
        AppSettings::loadSettings();
        QCOMPARE(THREAD_PARALLEL.load(), 16);
        QCOMPARE(OS_FLASH_STUCK.load(), 300);
        QCOMPARE(DEVICE_SCAN_PERIOD.load(), 3000);
    }

    void missingFastbootFallsBackToDefault()
    {
        // A fastboot path that does not exist is replaced by the default path, both in memory and
        // in the file, with two warnings.
        const QString missing = homeFile("no-such-fastboot");
        writeOptions({"FASTBOOT=" + missing});
        AppSettings::loadSettings();
        const QString fallback = Utils::getDefaultFastbootPath();
        QVERIFY(m_log.has(WARNING, "Can't set fastboot  " + missing + " does not exists"));
        QVERIFY(m_log.has(WARNING, "fastboot is set to default " + fallback));
        QCOMPARE(Utils::getFastbootPath(), fallback);
        QCOMPARE(stored("FASTBOOT").toString(), fallback);
    }

    void executableAdbIsKept()
    {
        // An executable script at the configured path is kept both in memory and in the file.
        const QString tool = homeFile("bin/adb");
        QVERIFY(QDir().mkpath(QFileInfo(tool).absolutePath()));
        writeTestScript(tool, "#!/bin/sh\nexit 0\n");
        writeOptions({"ADB=" + tool});
        AppSettings::loadSettings();
        QCOMPARE(Utils::getAdbPath(), tool);
        QCOMPARE(stored("ADB").toString(), tool);
    }

    // The firmware flash tool is a setting like adb and fastboot.
    void flashToolFromTheSettings()
    {
        const QString tool = homeFile("bin/vantixFlashTool");
        QVERIFY(QDir().mkpath(QFileInfo(tool).absolutePath()));
        writeTestScript(tool, "#!/bin/sh\nexit 0\n");
        writeOptions({"FLASH_TOOL=" + tool});
        AppSettings::loadSettings();
        QCOMPARE(Utils::getFlashToolPath(), tool);
        QCOMPARE(stored("FLASH_TOOL").toString(), tool);

        // A missing flash tool falls back to the default path, and that path is written back to
        // the file.
        writeOptions({"FLASH_TOOL=" + homeFile("missing-tool")});
        AppSettings::loadSettings();
        QVERIFY(m_log.hasStart(WARNING, "Can't set the flash tool: " + homeFile("missing-tool")));
        QCOMPARE(Utils::getFlashToolPath(), Utils::getDefaultFlashToolPath());
        QCOMPARE(stored("FLASH_TOOL").toString(), Utils::getDefaultFlashToolPath());
    }

    void refusedDeviceIpKeepsPreviousRange_data()
    {
        // Each row is refused: a network address, a class D address and a malformed address.
        QTest::addColumn<QString>("text");
        QTest::newRow("network address") << "192.168.42.0-10";
        QTest::newRow("class D") << "224.0.0.1";
        QTest::newRow("malformed") << "1.2.3";
    }

    void refusedDeviceIpKeepsPreviousRange()
    {
        QFETCH(QString, text);
        writeOptions({"DEVICE_IP=" + text});
        AppSettings::loadSettings();
        // The range restored by freshStart stays; the refusal is logged at debug level and the
        // file keeps the text.
        QCOMPARE(Utils::ethernetIpRangeToString(), QStringLiteral("192.168.42.1-2"));
        QVERIFY(m_log.hasStart(DEBUG, "Invalid IP range " + text));
        QCOMPARE(rawValue("DEVICE_IP"), text);
    }

    // ---- Log file of all messages ----

    void globalLogFileOpensUnderTheLogFolder()
    {
        // The folder is given with spaces around it, and the expected path shows they are trimmed.
        // ${year} expands to the current year, and here $soc_serial expands to unknown_soc.
        const QString folder = homeFile("logs");
        AppSettings::setFlashLogDirectory(" " + folder + " ");
        AppSettings::setGlobalLogFile(true, "${year}/all-$soc_serial.log");
        const QString file =
            folder + '/' + QString::number(QDate::currentDate().year()) + "/all-unknown_soc.log";
        MessageHandler::instance()->logMessage(DEBUG, QStringLiteral("into the log file"));
        // QVERIFY2 prints the expected path if the line is not there.
        QVERIFY2(readLines(file).size() == 1, qPrintable(file));
        QVERIFY(AppSettings::FlashLogAllFile);
        QCOMPARE(stored("FlashLogAllFile").toBool(), true);
        QCOMPARE(stored("FlashLogAllFileName").toString(), QStringLiteral("${year}/all-$soc_serial.log"));

        // Same name while on: nothing new is opened, the file keeps growing.
        AppSettings::setGlobalLogFile(true, "${year}/all-$soc_serial.log");
        MessageHandler::instance()->logMessage(DEBUG, QStringLiteral("still there"));
        QCOMPARE(readLines(file).size(), 2);

        // Another name while on: a new file.
        AppSettings::setGlobalLogFile(true, "second.log");
        MessageHandler::instance()->logMessage(DEBUG, QStringLiteral("second file"));
        // The first file stops growing once the second one is opened.
        QCOMPARE(readLines(file).size(), 2);
        QCOMPARE(readLines(folder + "/second.log").size(), 1);

        // Off: the file is closed.
        AppSettings::setGlobalLogFile(false, "ignored.log");
        MessageHandler::instance()->logMessage(DEBUG, QStringLiteral("no file"));
        QCOMPARE(readLines(folder + "/second.log").size(), 1);
        // Switching off from on also stores the name passed in, unlike switching off while already
        // off, shown in the next test.
        QVERIFY(!AppSettings::FlashLogAllFile);
        QCOMPARE(AppSettings::FlashLogAllFileName.load(), QStringLiteral("ignored.log"));
    }

    void globalLogFileOffKeepsTemplate()
    {
        // Already off after freshStart: the name passed in is neither held nor stored, but
        // FlashLogAllFile=false is written.
        AppSettings::setGlobalLogFile(false, "other.log");
        QCOMPARE(AppSettings::FlashLogAllFileName.load(), AppSettings::DEFAULT_FLASH_LOG_ALL_FILE_NAME);
        QCOMPARE(stored("FlashLogAllFileName").toString(), AppSettings::DEFAULT_FLASH_LOG_ALL_FILE_NAME);
        QCOMPARE(stored("FlashLogAllFile").toBool(), false);
    }

    void globalLogFileWithEmptyNameOpensNothing()
    {
        // An empty name switches the setting on but opens no file, so not even the log folder is
        // made.
        const QString folder = homeFile("emptylogs");
        AppSettings::setFlashLogDirectory(folder);
        AppSettings::setGlobalLogFile(true, QString());
        QVERIFY(AppSettings::FlashLogAllFile);
        QVERIFY(!QFileInfo::exists(folder));
        AppSettings::setGlobalLogFile(false, QString());
    }

    void globalLogFolderThatCannotBeMade()
    {
        // A plain file named blocker makes the folder blocker/logs impossible to create.
        const QString blocker = homeFile("blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AppSettings::setFlashLogDirectory(blocker + "/logs");
        AppSettings::setGlobalLogFile(true, "a.log");
        QVERIFY(m_log.has(WARNING, "Fail create log directory"));

        AppSettings::setFlashLogDirectory(homeFile("okfolder"));
        // Assigned directly and opened by hand: the name climbs out of okfolder into blocker, so
        // its parent folder cannot be made.
        AppSettings::FlashLogAllFileName = QStringLiteral("../blocker/sub/a.log");
        AppSettings::openGlobalLogFile();
        QVERIFY(m_log.has(WARNING, "Fail create parent folder to log file"));
        // Switches the log off so that no file stays open for the next test.
        AppSettings::setGlobalLogFile(false, QString());
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
