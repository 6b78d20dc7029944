// The stand-ins of the Vantix download library and of vantixFlashTool: a
// clear failure without a backend, and real downloads on the simulated
// device world.

#include "DeviceLab.h"
#include "Utils.h"
#include "vantixdldrapi.h"

#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

// The tool prints these codes in decimal, so 0x1001 appears on stderr as "error 4097" and 0x1004
// as "error 4100".
const QString NO_BACKEND = QStringLiteral("no Vantix download backend on this machine");
constexpr quint32 NO_BACKEND_CODE = 0x1001;
constexpr quint32 NO_DEVICE_CODE = 0x1002;
constexpr quint32 DOWNLOAD_FAILED_CODE = 0x1004;

const QString TOOL = QStringLiteral(BNX_BUILD_DIR "/platform/vantix/vantixFlashTool");

// Status lines the library handed to its callback.
QStringList statusLines;

// makeDownloader registers this as the status callback, and init clears the list, so each test's
// checks only see lines from that test.
void collectStatus(const char* line)
{
    statusLines.append(QString::fromLocal8Bit(line));
}

struct Dealloc
{
    void operator()(VantixDownloader* d) const { vantixdldrapi_dealloc(d); }
};
using Downloader = std::unique_ptr<VantixDownloader, Dealloc>;

// Returns an empty pointer when allocation fails; only a non-null downloader gets the callback
// that fills statusLines.
Downloader makeDownloader()
{
    Downloader d(vantixdldrapi_alloc());
    if (d)
        d->setStatusCallback(collectStatus, 0);
    return d;
}

VantixErrorInfo lastError(VantixDownloader& d)
{
    VantixErrorInfo info;
    // The struct is filled with a non-zero byte pattern first, so the checks on code and text pass
    // only when getLastError writes them.
    std::memset(&info, 0x7f, sizeof(info));
    d.getLastError(&info);
    return info;
}

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool for at most 60 seconds. exitCode stays -1 when the tool is killed for running too
// long, and its output is dropped; it becomes -2 on a crash. With withState false, DEVSIM_STATE is
// removed from the child's environment only, and this process keeps its own.
ToolRun runTool(const QStringList& arguments, bool withState)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!withState)
        env.remove(QStringLiteral("DEVSIM_STATE"));
    tool.setProcessEnvironment(env);
    tool.start(TOOL, arguments);
    ToolRun run;
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return run;
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -2;
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

} // namespace

class TestVantixStandIn : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void versionText();
    void libraryWithoutBackend();
    void toolWithoutBackend();
    void toolArgumentCount_data();
    void toolArgumentCount();

    void libraryFlashesSocBoard();
    void librarySoloTakesAnyBoard();
    void libraryFailFault();
    void libraryNoDevice();
    void libraryBatteryLow();
    void toolFlashesSocBoard();
    void toolFailsWithNonZeroExit();

private:
    QString image(const QString& name);
    QTemporaryDir images;
};

// No test starts with status lines or a DEVSIM_STATE left over from an earlier one.
void TestVantixStandIn::init()
{
    statusLines.clear();
    qunsetenv("DEVSIM_STATE");
}

void TestVantixStandIn::cleanup()
{
    qunsetenv("DEVSIM_STATE");
}

// Creates the file once, with its own name as content, and returns the same path on later calls,
// so paths given to the library match the paths expected in argvs.
QString TestVantixStandIn::image(const QString& name)
{
    const QString path = images.filePath(name);
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.write(name.toUtf8());
    return path;
}

void TestVantixStandIn::versionText()
{
    Downloader d = makeDownloader();
    QVERIFY(d);
    QCOMPARE(QByteArray(d->getVersion()), QByteArray("vantixdldrapi stand-in 1.0.0"));
    QCOMPARE(Utils::getDownloaderVersion(), QStringLiteral("vantixdldrapi stand-in 1.0.0"));
}

void TestVantixStandIn::libraryWithoutBackend()
{
    Downloader d = makeDownloader();
    QVERIFY(d);
    // Both download entry points must fail with the same code and text, and neither may emit a
    // status line.
    QVERIFY(!d->downloadSolo("fw", "ifwi", "os", "kboot", "0x1", ""));
    VantixErrorInfo info = lastError(*d);
    QCOMPARE(info.code, NO_BACKEND_CODE);
    QCOMPARE(QString::fromLocal8Bit(info.text), NO_BACKEND);
    QVERIFY(!d->downloadMulti("fw", "ifwi", "os", "kboot", "0x1", "SOC00001", ""));
    info = lastError(*d);
    QCOMPARE(info.code, NO_BACKEND_CODE);
    QCOMPARE(QString::fromLocal8Bit(info.text), NO_BACKEND);
    QCOMPARE(statusLines, QStringList());
}

void TestVantixStandIn::toolWithoutBackend()
{
    // Nine arguments in the tool's order: serial ("-1" for a solo run), four images, a hex value,
    // two "none" slots and a flag. Without DEVSIM_STATE the tool exits 1, writes nothing to stdout
    // and writes one error line to stderr.
    const ToolRun run = runTool({"-1", image("fw"), image("ifwi"), image("os"), image("kboot"), "0x1", "none",
                                 "none", "0"},
                                false);
    QVERIFY(run.exitCode != 0);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, QByteArray("vantixFlashTool: error 4097: ") + NO_BACKEND.toUtf8() + '\n');
}

// The other tests pass nine arguments; zero, eight and ten must each be refused.
void TestVantixStandIn::toolArgumentCount_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("eight") << QStringList{"-1", "a", "b", "c", "d", "0x1", "none", "none"};
    QTest::newRow("ten") << QStringList{"-1", "a", "b", "c", "d", "0x1", "none", "none", "0", "x"};
}

void TestVantixStandIn::toolArgumentCount()
{
    QFETCH(QStringList, arguments);
    const ToolRun run = runTool(arguments, false);
    // Exit code 2 with a usage text marks a wrong argument count, which keeps it apart from exit
    // code 1 for a failed download.
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.startsWith("usage: vantixFlashTool SERIAL"));
}

void TestVantixStandIn::libraryFlashesSocBoard()
{
    DeviceLab lab;
    QVERIFY(lab.isValid());
    // firmwareMs 0 drops the simulated firmware delay; the second board, with another serial, must
    // stay untouched.
    lab.addDevice("board", "soc", {{"socSerial", "SOC00001"}, {"timing", QJsonObject{{"firmwareMs", 0}}}});
    lab.addDevice("other", "soc", {{"socSerial", "SOC00002"}});
    Downloader d = makeDownloader();
    // setMiscDnx adds XXR_DNX as the fifth partition and puts its image in the seventh tool
    // argument. setWipeIfwi(1) becomes the last argument "1", and the empty last argument of
    // downloadMulti becomes "none".
    d->setMiscDnx(1, image("xxr").toLocal8Bit().constData());
    d->setWipeIfwi(1);
    QVERIFY(d->downloadMulti(image("fw").toLocal8Bit(), image("ifwi").toLocal8Bit(), image("os").toLocal8Bit(),
                             image("kboot").toLocal8Bit(), "0x80000045", "SOC00001", ""));

    QVERIFY(statusLines.contains("VANTIX-STATUS--Downloading FW USBSN: SOC00001"));
    QVERIFY(statusLines.contains("VANTIX-STATUS--Download completed USBSN: SOC00001"));
    QCOMPARE(statusLines.filter("SOC00002").size(), 0);
    const QJsonArray flashed = lab.flashed("board");
    QStringList partitions;
    for (const QJsonValue& entry : flashed)
        partitions.append(entry.toObject().value("partition").toString());
    QCOMPARE(partitions, QStringList({"FW_DNX", "IFWI", "OS_DNX", "KBOOT", "XXR_DNX"}));
    // Exactly one recorded invocation: the serial, the four images, the hex value, the XXR image,
    // "none" and the wipe flag.
    QCOMPARE(lab.argvs("vantixdldrapi"),
             QList<QStringList>({{"SOC00001", image("fw"), image("ifwi"), image("os"), image("kboot"), "0x80000045",
                                  image("xxr"), "none", "1"}}));
    // The flashed board must reach fastboot within 30 seconds, while the other board stays in soc
    // mode.
    QVERIFY(lab.waitForMode("board", "fastboot", 30000));
    QCOMPARE(lab.mode("other"), QStringLiteral("soc"));
}

void TestVantixStandIn::librarySoloTakesAnyBoard()
{
    DeviceLab lab;
    lab.addDevice("board", "soc", {{"socSerial", "SOC00009"}, {"timing", QJsonObject{{"firmwareMs", 0}}}});
    Downloader d = makeDownloader();
    // downloadSolo names no serial. The tool gets "-1" as its first argument and still flashes the
    // only board, whatever its serial.
    QVERIFY(d->downloadSolo(image("fw").toLocal8Bit(), image("ifwi").toLocal8Bit(), image("os").toLocal8Bit(),
                            image("kboot").toLocal8Bit(), "0x1", image("sf").toLocal8Bit()));
    QVERIFY(statusLines.contains("VANTIX-STATUS--Downloading FW USBSN: SOC00009"));
    QCOMPARE(lab.argvs("vantixdldrapi").value(0).value(0), QStringLiteral("-1"));
    QVERIFY(lab.waitForMode("board", "fastboot", 30000));
}

void TestVantixStandIn::libraryFailFault()
{
    DeviceLab lab;
    lab.addDevice("board", "soc", {{"socSerial", "SOC00001"}, {"timing", QJsonObject{{"firmwareMs", 0}}}});
    // Any command matching "vantixFlashTool*" on this board fails with the given message.
    lab.fault("board", R"({"on": "vantixFlashTool*", "do": "fail", "message": "flash write error"})");
    Downloader d = makeDownloader();
    QVERIFY(!d->downloadSolo(image("fw").toLocal8Bit(), image("ifwi").toLocal8Bit(), image("os").toLocal8Bit(),
                             image("kboot").toLocal8Bit(), "0x1", ""));
    const VantixErrorInfo info = lastError(*d);
    // The fault's message becomes the error text under code 0x1004 and also appears in an Error
    // status line that names the serial. No partition is recorded as flashed.
    QCOMPARE(info.code, DOWNLOAD_FAILED_CODE);
    QCOMPARE(QByteArray(info.text), QByteArray("flash write error"));
    QVERIFY(statusLines.contains("VANTIX-STATUS--Error: flash write error USBSN: SOC00001"));
    QCOMPARE(lab.flashed("board").size(), 0);
}

void TestVantixStandIn::libraryNoDevice()
{
    DeviceLab lab;
    // waitForSocMs shortens the library's wait for a board. The android-mode device is not found
    // even though its serial matches, and it must keep its mode.
    lab.setConfig("waitForSocMs", 300);
    lab.addDevice("phone", "android", {{"socSerial", "SOC00001"}});
    Downloader d = makeDownloader();
    QVERIFY(!d->downloadMulti("fw", "ifwi", "os", "kboot", "0x1", "SOC00001", ""));
    const VantixErrorInfo info = lastError(*d);
    QCOMPARE(info.code, NO_DEVICE_CODE);
    QCOMPARE(QByteArray(info.text), QByteArray("no device found"));
    QCOMPARE(statusLines, QStringList({"VANTIX-STATUS--No device found"}));
    QCOMPARE(lab.mode("phone"), QStringLiteral("android"));
}

void TestVantixStandIn::libraryBatteryLow()
{
    DeviceLab lab;
    lab.addDevice("board", "soc", {{"socSerial", "SOC00001"}, {"timing", QJsonObject{{"firmwareMs", 0}}}});
    // A battery-low fault does not fail the download; it adds exactly one BATI status line, ending
    // with the board's serial.
    lab.fault("board", R"({"on": "vantixFlashTool*", "do": "battery-low"})");
    Downloader d = makeDownloader();
    QVERIFY(d->downloadSolo(image("fw").toLocal8Bit(), image("ifwi").toLocal8Bit(), image("os").toLocal8Bit(),
                            image("kboot").toLocal8Bit(), "0x1", ""));
    QCOMPARE(statusLines.filter("BATI").size(), 1);
    QVERIFY(statusLines.filter("BATI").first().endsWith("USBSN: SOC00001"));
}

void TestVantixStandIn::toolFlashesSocBoard()
{
    DeviceLab lab;
    lab.addDevice("board", "soc", {{"socSerial", "SOC00001"}, {"timing", QJsonObject{{"firmwareMs", 0}}}});
    // Here a serial is named and the eighth slot holds an image instead of "none". DEVSIM_STATE is
    // passed on so the tool reaches the device world.
    const ToolRun run = runTool({"SOC00001", image("fw"), image("ifwi"), image("os"), image("kboot"), "0x45",
                                 "none", image("sf"), "0"},
                                true);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("VANTIX-STATUS--Downloading FW USBSN: SOC00001\n"), run.out.constData());
    QVERIFY(run.out.contains("VANTIX-PROGRESS--50 USBSN: SOC00001\n"));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(lab.flashed("board").size(), 5);
    QVERIFY(lab.waitForMode("board", "fastboot", 30000));
}

void TestVantixStandIn::toolFailsWithNonZeroExit()
{
    DeviceLab lab;
    lab.addDevice("board", "soc", {{"socSerial", "SOC00001"}, {"timing", QJsonObject{{"firmwareMs", 0}}}});
    lab.fault("board", R"({"on": "vantixFlashTool*", "do": "fail", "message": "bad image"})");
    const ToolRun run = runTool({"-1", image("fw"), image("ifwi"), image("os"), image("kboot"), "0x45", "none",
                                 "none", "0"},
                                true);
    // A failed download exits 1. The Error status line still goes to stdout, and stderr gets the
    // code in decimal (4100 is 0x1004) followed by the message.
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.contains("VANTIX-STATUS--Error: bad image USBSN: SOC00001\n"));
    QCOMPARE(run.err, QByteArray("vantixFlashTool: error 4100: bad image\n"));
}

QTEST_GUILESS_MAIN(TestVantixStandIn)
#include "tst_vantixstandin.moc"
