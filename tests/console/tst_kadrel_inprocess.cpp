// Whole kadrel runs inside the test process, for the cases whose limits are
// too long for a test when taken at their real values: the limits are the
// process-wide values the program reads, lowered here.

#include "KadrelRun.h"

#include "Cli.h"
#include "ConsoleProgram.h"
#include "FlashLogger.h"
#include "FlashManager.h"
#include "Constants.h"
#include "StdRedirect.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

int runKadrel(const QStringList& words)
{
    QByteArrayList storage{"kadrel"};
    for (const QString& word : words)
        storage << word.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    const int code = ConsoleProgram::run(int(storage.size()), argv.data());
    qInstallMessageHandler(nullptr);
    return code;
}

} // namespace

class TestKadrelInProcess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void timeoutStopsTheRun_data();
    void timeoutStopsTheRun();
    void deviceThatNeverReEnumerates();
    void boardThatNeverComesBackAfterItsDownload();
    void unusableFlashManagerEndsWith7();
    // Leaves the failed start's objects to the end of the process: last.
    void secondSingletonEndsWith7();

private:
    std::unique_ptr<KadrelRun> world;
    QTemporaryDir dir;
};

void TestKadrelInProcess::init()
{
    world = std::make_unique<KadrelRun>();
    qputenv("BNXUSB_SYSFS_ROOT", world->lab.usbRoot().toLocal8Bit());
}

void TestKadrelInProcess::cleanup()
{
    Cli::minuteMs = Cli::MINUTE_MS;
    OS_NO_ENUM = DEFAULT_OS_NO_ENUM;
    qunsetenv("BNXUSB_SYSFS_ROOT");
    world.reset();
}

void TestKadrelInProcess::timeoutStopsTheRun_data()
{
    QTest::addColumn<bool>("withDevice");
    QTest::newRow("no device, blank-phone file armed") << false;
    QTest::newRow("flash command running") << true;
}

void TestKadrelInProcess::timeoutStopsTheRun()
{
    QFETCH(bool, withDevice);
    QString file;
    if (withDevice) {
        // The hung command's own limit is far beyond the run's time-out.
        file = KadrelRun::writeFlashFile(dir.filePath("fb"), "fastboot", {"fastboot flash system $system_file"},
                                         QStringLiteral("flash.xml"), 600000);
        world->lab.addDevice(QStringLiteral("phone1"), QStringLiteral("fastboot"), KadrelRun::phone("PHONE1", 2));
        world->lab.fault(QStringLiteral("phone1"), R"({"on": "fastboot flash system", "do": "hang"})");
        // The time-out comes long after a loaded machine has started the
        // hung command (it is checked below that it had).
        Cli::minuteMs = 60000;
    } else {
        file = KadrelRun::writeFlashFile(dir.filePath("bp"), "blankphone", {"fastboot flash system $system_file"});
        Cli::minuteMs = 1500;
        // The firmware library cannot be stopped while it waits for a SoC
        // device: the program's end waits for the library to give up.
        world->lab.setConfig(QStringLiteral("waitForSocMs"), 1000);
    }
    QCOMPARE(runKadrel({"--timeout", "1", "-f", file}), 16);
    if (withDevice) {
        // The hung flash command was started, and killed by the stop.
        int started = 0;
        for (const QJsonObject& call : world->lab.calls(QStringLiteral("fastboot"), false)) {
            const QVariantList argv = call.value("argv").toArray().toVariantList();
            started += call.value("phase").toString() == QLatin1String("start")
                && QVariant(argv).toStringList().join(' ').contains(QStringLiteral("flash system"));
        }
        QCOMPARE(started, 1);
    }
    // No fake tool outlives the run.
    QVERIFY(world->lab.runningPids().isEmpty());
}

void TestKadrelInProcess::deviceThatNeverReEnumerates()
{
    const QString file = KadrelRun::writeFlashFile(dir.filePath("ne"), "fastboot", {"fastboot flash system $system_file"});
    world->lab.addDevice(QStringLiteral("phone2"), QStringLiteral("android"), KadrelRun::phone("PHONE2", 2));
    world->lab.fault(QStringLiteral("phone2"), R"({"on": "adb reboot bootloader", "do": "disappear-on-reboot"})");
    OS_NO_ENUM = 1;
    QCOMPARE(runKadrel({"-f", file}), 35);
    QVERIFY(world->commandsOf("adb").contains(QStringLiteral("-s PHONE2 reboot bootloader")));
}

void TestKadrelInProcess::boardThatNeverComesBackAfterItsDownload()
{
    // The waiting SoC device (armed for --os-sn) downloads to the blank board,
    // which stays off afterwards: the flash ends at the enumeration limit.
    const QString file = KadrelRun::writeFlashFile(dir.filePath("nb"), "blankphone", {"fastboot flash system $system_file"});
    world->lab.addDevice(QStringLiteral("board1"), QStringLiteral("soc"),
                         KadrelRun::phone("BOARD1", 2, {{"afterFirmware", "off"}}));
    OS_NO_ENUM = 1;
    QCOMPARE(runKadrel({"--os-sn", "PHONE9", "-f", file}), 35);
    QCOMPARE(world->lab.calls(QStringLiteral("vantixdldrapi")).size(), 1);
    QVERIFY(world->commandsOf("fastboot").filter(QStringLiteral("flash")).isEmpty());
    QVERIFY(world->lab.runningPids().isEmpty());
}

void TestKadrelInProcess::unusableFlashManagerEndsWith7()
{
    const QString file = KadrelRun::writeFlashFile(dir.filePath("uf"), "fastboot", {"fastboot flash system $system_file"});
    FlashManager::setDeviceManagerFactory([]() -> QDeviceManager* { return nullptr; });
    const int code = runKadrel({"-f", file});
    FlashManager::setDeviceManagerFactory(nullptr);
    QCOMPARE(code, 7);
}

void TestKadrelInProcess::secondSingletonEndsWith7()
{
    const QString file = KadrelRun::writeFlashFile(dir.filePath("ss"), "fastboot", {"fastboot flash system $system_file"});
    FlashLogger first;
    // The refusal names the singleton made twice (no other one is left
    // over from an earlier failed start).
    const QString errors = dir.filePath(QStringLiteral("ss/stderr"));
    const int errorFile = ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(errorFile >= 0);
    int code;
    {
        StdRedirect redirect(STDERR_FILENO, errorFile);
        code = runKadrel({"-f", file});
    }
    ::close(errorFile);
    QCOMPARE(code, 7);
    const QStringList lines = readTestLines(errors);
    QVERIFY2(lines.filter(QStringLiteral("FlashLogger")).size() == 1, qPrintable(lines.join('\n')));
    QVERIFY2(lines.filter(QStringLiteral("HashManager")).isEmpty(), qPrintable(lines.join('\n')));
}

QTEST_APPLESS_MAIN(TestKadrelInProcess)
#include "tst_kadrel_inprocess.moc"
