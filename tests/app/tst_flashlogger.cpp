/*
 * Drives FlashLogger, which turns a flash result into a file whose name and content come from
 * templates with $name, ${name} and $$ variables, all read from AppSettings. Each test gets a
 * fresh temporary folder, a fresh logger and a fake device with SoC serial SN0042 in init.
 * configure then sets the name and content templates and the append flag. Tests call logResult
 * directly or through the flash_finished signal. They then inspect the files below the base folder
 * and the warnings caught by LogCapture. Because the logger is a singleton, cleanup must destroy
 * it before the next init builds another.
 */
#include "AppSettings.h"
#include "Exceptions.h"
#include "FakeFlashManager.h"
#include "FlashLogger.h"
#include "LogCapture.h"
#include "MessageHandler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Expected output of the default content template. The placeholders are %1 for the timestamp in
// seconds, %2 for the result, %3 for the error number and %4 for the reason. There is no newline
// after the closing tag.
const QString DEFAULT_RECORD = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                              "<LOG>\n"
                                              "<TIMESTAMP>%1</TIMESTAMP>\n"
                                              "<RESULT>%2</RESULT>\n"
                                              "<ERROR>%3</ERROR>\n"
                                              "<REASON>%4</REASON>\n"
                                              "<SOFTWARE_NAME>Tolvex Brannox</SOFTWARE_NAME>\n"
                                              "<SOFTWARE_VER>4.4.4-0</SOFTWARE_VER>\n"
                                              "</LOG>");

QString readFile(const QString& path)
{
    QFile file(path);
    // On failure the helper returns a marker text instead of stopping, so a comparison fails with
    // a message naming the absent path.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing %1>").arg(path);
    return QString::fromUtf8(file.readAll());
}

// Every file below folder, as paths relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    // Hidden and System widen the listing so dot-files and special entries count too. Sorting
    // makes results comparable with fixed lists.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failing QVERIFY here returns only from this helper. The failure is still recorded, but the
    // calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Each slot is one test run by QTest. Slots ending in _data supply rows to the slot of the same
// name.
class TestFlashLogger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultTemplateWritesRecord();
    void resultArrivesQueuedFromEngineThread();
    void customTemplates_data();
    void customTemplates();
    void expansion_data();
    void expansion();
    void statusAndReason_data();
    void statusAndReason();
    void deviceValuesStayInsideBase_data();
    void deviceValuesStayInsideBase();
    void userNameOutsideBase_data();
    void userNameOutsideBase();
    void nameOfNoFileIsRefused_data();
    void nameOfNoFileIsRefused();
    void absoluteNameInsideBase();
    void fileLinkIsNotWrittenThrough();
    void unwritableBaseFolder();
    void parentFolderNotCreatable();
    void fileNotOpenable();
    void disabledTouchesNothing();
    void appendOrNewFile_data();
    void appendOrNewFile();
    void nameTrimmedContentNot();
    void emptyDirectoryMeansWorkingDirectory();
    void expandVariablesUsesDefaultsOnly();
    void defaultVariablesFillsTheTable();
    void singleInstance();

private:
    void configure(const QString& name, const QString& content, bool append = false);
    // The base folder "results" is not created by init. Tests that don't pre-create it rely on the
    // logger making it, and disabledTouchesNothing checks that it stays absent.
    QString base() const { return m_tmp->filePath(QStringLiteral("results")); }

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<FlashLogger> m_logger;
    FlashDevicePtr m_device;
};

void TestFlashLogger::init()
{
    // A fresh temporary folder per test keeps files from earlier tests out of every listing.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // A new logger can only be built because cleanup destroyed the previous one. A second live
    // instance throws, as singleInstance shows.
    m_logger = std::make_unique<FlashLogger>();
    // SN0042 is the SoC serial that most expected names and contents below are built from.
    m_device = FakeFlashManager::makeDevice(FakeFlashManager::portFromValue(144115188075864081ULL),
                                            QStringLiteral("SN0042"));
    // Every setting is reset each time, because configure and some tests change the shared
    // AppSettings values.
    AppSettings::setFlashLogEnabled(true);
    AppSettings::setFlashLogDirectory(base());
    AppSettings::setFlashLogFileName(AppSettings::DEFAULT_FLASH_LOG_FILE_NAME);
    AppSettings::setFlashLogContent(AppSettings::DEFAULT_FLASH_LOG_CONTENT);
    AppSettings::setFlashLogAppendFile(false);
}

void TestFlashLogger::cleanup()
{
    // The logger goes first so the singleton slot is free before the next init. The temporary
    // folder goes last, removing everything written.
    m_logger.reset();
    m_device.reset();
    m_tmp.reset();
}

void TestFlashLogger::configure(const QString& name, const QString& content, bool append)
{
    AppSettings::setFlashLogFileName(name);
    AppSettings::setFlashLogContent(content);
    AppSettings::setFlashLogAppendFile(append);
}

// With the default templates one file appears at yyyy-MM/dd/SN0042_hh-mm-ss.xml. The expected path
// is rebuilt in local time from the captured TIMESTAMP seconds. This only matches if the name and
// the record use one clock reading.
void TestFlashLogger::defaultTemplateWritesRecord()
{
    LogCapture log;
    m_logger->logResult(m_device, QStringLiteral("Flash success"), 0);
    const QStringList files = filesBelow(base());
    QCOMPARE(files.size(), 1);
    const QString content = readFile(QDir(base()).filePath(files.first()));
    const QRegularExpressionMatch stamp =
        QRegularExpression(QStringLiteral("<TIMESTAMP>(\\d+)</TIMESTAMP>")).match(content);
    QVERIFY(stamp.hasMatch());
    // The name and the record come from the same clock reading.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(stamp.captured(1).toLongLong());
    QCOMPARE(files.first(), when.toString(QStringLiteral("yyyy-MM/dd/'SN0042_'hh-mm-ss'.xml'")));
    QCOMPARE(content, DEFAULT_RECORD.arg(stamp.captured(1), "PASS", "0", "SUCCESS"));
    // The full record, trimmed, is also traced after the success text, and no warning may appear.
    QVERIFY(log.texts(TRACE).contains(QStringLiteral("Log successfully written :\n") + content.trimmed()));
    QVERIFY(log.texts(WARNING).isEmpty());
}

// flash_finished is emitted on a worker thread while the logger lives in the main thread. The
// automatic connection therefore queues the call, and the file appears only when the main event
// loop runs.
void TestFlashLogger::resultArrivesQueuedFromEngineThread()
{
    FakeFlashManager manager;
    QVERIFY(QObject::connect(&manager, SIGNAL(flash_finished(QSharedPointer<FlashDevice>,QString,int)),
                             m_logger.get(), SLOT(logResult(QSharedPointer<FlashDevice>,QString,int))));
    configure(QStringLiteral("${android_serial}/${soc_serial}.xml"), AppSettings::DEFAULT_FLASH_LOG_CONTENT);
    m_device->setOsSerial(QStringLiteral("ANDROID7"));
    // The device's OS serial feeds ${android_serial}. Result 2 with "fastboot" in the message
    // yields FAIL_OS.
    std::unique_ptr<QThread> engine(QThread::create([&] {
        emit manager.flash_finished(m_device, QStringLiteral("fastboot flash system failed"), 2);
    }));
    engine->start();
    QVERIFY(engine->wait(30000));
    const QString file = QDir(base()).filePath(QStringLiteral("ANDROID7/SN0042.xml"));
    // qWaitFor spins the event loop, which lets the queued logResult run on this thread.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(file); }, 30000));
    QVERIFY(readFile(file).contains(QStringLiteral("<RESULT>FAIL</RESULT>\n<ERROR>2</ERROR>\n<REASON>FAIL_OS</REASON>")));
}

void TestFlashLogger::customTemplates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QString>("expectedContent");
    // Covers the braced and bare forms, $$ turning into one $, and the default unknown_android
    // when no OS serial is set. The name template is expanded too, and its subfolder is created.
    QTest::newRow("xml") << "xml/${soc_serial}-${status}.xml"
                         << "<result serial=\"${soc_serial}\" android=\"${android_serial}\">\n"
                            "  <status>${status}</status><reason>${reason}</reason><code>${errno}</code>\n"
                            "  <message>${command_response}</message>\n"
                            "  <tool>${software_name} ${software_version}</tool>\n</result>\n"
                         << "xml/SN0042-PASS.xml"
                         << "<result serial=\"SN0042\" android=\"unknown_android\">\n"
                            "  <status>PASS</status><reason>SUCCESS</reason><code>0</code>\n"
                            "  <message>Flash success</message>\n"
                            "  <tool>Tolvex Brannox 4.4.4-0</tool>\n</result>\n";
    QTest::newRow("json") << "json/$soc_serial.json"
                          << "{ \"serial\": \"$soc_serial\", \"android\": \"$android_serial\", "
                             "\"result\": \"$status\", \"reason\": \"$reason\", \"errno\": $errno, "
                             "\"price\": \"$$5\" }"
                          << "json/SN0042.json"
                          << "{ \"serial\": \"SN0042\", \"android\": \"unknown_android\", \"result\": \"PASS\", "
                             "\"reason\": \"SUCCESS\", \"errno\": 0, \"price\": \"$5\" }";
}

void TestFlashLogger::customTemplates()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedContent);
    configure(name, content);
    m_logger->logResult(m_device, QStringLiteral("Flash success"), 0);
    QCOMPARE(filesBelow(base()), QStringList{expectedName});
    QCOMPARE(readFile(QDir(base()).filePath(expectedName)), expectedContent);
}

void TestFlashLogger::expansion_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");
    // $$ is consumed before any name is matched, which is why "$$soc_serial" gives "$soc_serial".
    QTest::newRow("double dollar") << "a$$b" << "a$b";
    QTest::newRow("dollar dollar then name") << "$$soc_serial" << "$soc_serial";
    // An unknown name, a different letter case, a '$' not followed by a name character, or an
    // unclosed brace is left in the text as written.
    QTest::newRow("missing braced") << "${missing}" << "${missing}";
    QTest::newRow("missing bare") << "$missing" << "$missing";
    QTest::newRow("upper case is another name") << "$YEAR ${SOC_SERIAL}" << "$YEAR ${SOC_SERIAL}";
    QTest::newRow("dollar blank") << "$ x" << "$ x";
    QTest::newRow("dollar dot") << "$.x" << "$.x";
    QTest::newRow("lone dollar at end") << "x$" << "x$";
    QTest::newRow("braces separate the name") << "${soc_serial}_x" << "SN0042_x";
    // A bare name runs as far as the name characters go, so the lookup is for "soc_serial_x",
    // which is unknown. Braces end a name early.
    QTest::newRow("bare name takes the longest run") << "$soc_serial_x" << "$soc_serial_x";
    QTest::newRow("bare name") << "[$soc_serial]" << "[SN0042]";
    QTest::newRow("unknown android serial") << "$android_serial" << "unknown_android";
    // Inserted values are not expanded again: the message "cost $soc_serial $$ ${year}" comes out
    // unchanged.
    QTest::newRow("value with dollar not expanded again") << "${command_response}" << "cost $soc_serial $$ ${year}";
    QTest::newRow("blanks kept") << "  ${errno}  \n" << "  0  \n";
    QTest::newRow("unclosed brace") << "${soc_serial" << "${soc_serial";
}

void TestFlashLogger::expansion()
{
    QFETCH(QString, content);
    QFETCH(QString, expected);
    configure(QStringLiteral("expansion.txt"), content);
    // The message holds variable syntax on purpose, for the row checking that values are not
    // expanded again.
    m_logger->logResult(m_device, QStringLiteral("cost $soc_serial $$ ${year}"), 0);
    QCOMPARE(readFile(QDir(base()).filePath(QStringLiteral("expansion.txt"))), expected);
}

void TestFlashLogger::statusAndReason_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    // Failure 0 gives PASS/SUCCESS, unless the message contains "stopped" in any case, which gives
    // FAIL/INTERRUPTED.
    QTest::newRow("success") << 0 << "Flash success" << "PASS|SUCCESS|0";
    QTest::newRow("stopped") << 0 << "Flash stopped by user" << "FAIL|INTERRUPTED|0";
    QTest::newRow("stopped any case") << 0 << "STOPPED" << "FAIL|INTERRUPTED|0";
    // For nonzero failures the reason comes from case-sensitive keywords. Modem keywords win over
    // "fastboot" ("fastboot flash radio" gives FAIL_MODEM), and "fastboot" wins over "IFWI".
    QTest::newRow("modem script") << 2 << "loadfw_modem.sh failed" << "FAIL|FAIL_MODEM|2";
    QTest::newRow("flash radio") << 2 << "fastboot flash radio radio.img failed" << "FAIL|FAIL_MODEM|2";
    QTest::newRow("fastboot") << 2 << "fastboot flash system failed" << "FAIL|FAIL_OS|2";
    QTest::newRow("fastboot before IFWI") << 1 << "fastboot IFWI" << "FAIL|FAIL_OS|1";
    QTest::newRow("ifwi") << 1 << "IFWI flash failed" << "FAIL|FAIL_IFWI|1";
    QTest::newRow("adb enum") << 4 << "ADB ENUM failed" << "FAIL|FAIL_ADB_ENUM|4";
    // When no keyword matches, no reason value exists, so ${reason} stays literal. "stopped" is
    // ignored when the failure is nonzero.
    QTest::newRow("case-sensitive ifwi") << 1 << "ifwi flash failed" << "FAIL|${reason}|1";
    QTest::newRow("case-sensitive fastboot") << 2 << "Fastboot failed" << "FAIL|${reason}|2";
    QTest::newRow("unknown failure") << 3 << "invalid state" << "FAIL|${reason}|3";
    QTest::newRow("failure with stopped") << 2 << "stopped" << "FAIL|${reason}|2";
}

void TestFlashLogger::statusAndReason()
{
    QFETCH(int, failure);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    configure(QStringLiteral("r.txt"), QStringLiteral("${status}|${reason}|${errno}"));
    m_logger->logResult(m_device, message, failure);
    QCOMPARE(readFile(QDir(base()).filePath(QStringLiteral("r.txt"))), expected);
}

void TestFlashLogger::deviceValuesStayInsideBase_data()
{
    QTest::addColumn<QString>("socSerial");
    QTest::addColumn<QString>("osSerial");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expectedName");
    // In device values each slash, backslash and control character becomes '_', and each ".."
    // becomes a single '_'. So "../../escape" gives "____escape" and "a\\..\\b" gives "a___b".
    QTest::newRow("dots and slashes") << "../../escape" << "" << "" << "____escape/unknown_android.xml";
    // An empty OS serial falls back to unknown_android in a name, just as in content.
    QTest::newRow("only dots") << ".." << ".." << "" << "_/_.xml";
    QTest::newRow("slashes") << "a/b/c" << "/etc/passwd" << "" << "a_b_c/_etc_passwd.xml";
    QTest::newRow("control characters") << "x\ny\tz" << QString(QStringLiteral("n") + QChar(0) + "ul")
                                        << "" << "x_y_z/n_ul.xml";
    QTest::newRow("backslash") << "a\\..\\b" << "ok" << "" << "a___b/ok.xml";
    // The message is sanitised the same way when used in a name: "../../x/../y" gives "____x___y".
    QTest::newRow("message") << "S" << "A" << "../../x/../y" << "S/A-____x___y.xml";
}

void TestFlashLogger::deviceValuesStayInsideBase()
{
    QFETCH(QString, socSerial);
    QFETCH(QString, osSerial);
    QFETCH(QString, message);
    QFETCH(QString, expectedName);
    QDir().mkpath(base());
    m_device->setSocSerial(socSerial);
    m_device->setOsSerial(osSerial);
    // The message is added to the name only for rows that have one, so the other rows test the
    // serials alone.
    const QString suffix = message.isEmpty() ? QString() : QStringLiteral("-${command_response}");
    configure(QStringLiteral("${soc_serial}/${android_serial}") + suffix + QStringLiteral(".xml"),
              QStringLiteral("${soc_serial}"));
    m_logger->logResult(m_device, message, 0);
    // Listing from the temporary root, not the base, proves that nothing landed above "results".
    QCOMPARE(filesBelow(m_tmp->path()), QStringList{QStringLiteral("results/") + expectedName});
    // The content keeps the serial as the device gave it.
    QCOMPARE(readFile(QDir(base()).filePath(expectedName)), socSerial);
}

// The name template is the user's own: a name above the base folder or an
// absolute one is used as it is (device values inside it stay sanitised).
void TestFlashLogger::userNameOutsideBase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // below the temporary folder
    // A name is resolved against the base folder: "../" lands in the temporary root, and
    // "sub/../../elsewhere" lands in a sibling of the base.
    QTest::newRow("parent") << "../${soc_serial}.xml" << "SN0042.xml";
    QTest::newRow("deep parent") << "sub/../../elsewhere/${soc_serial}.xml" << "elsewhere/SN0042.xml";
    QTest::newRow("absolute elsewhere") << "%TMP%/abs/${soc_serial}.xml" << "abs/SN0042.xml";
}

void TestFlashLogger::userNameOutsideBase()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // %TMP% is swapped for the temporary path here, so the absolute row works on any machine.
    name.replace(QStringLiteral("%TMP%"), m_tmp->path());
    configure(name, QStringLiteral("x"));
    m_logger->logResult(m_device, QStringLiteral("Flash success"), 0);
    QCOMPARE(filesBelow(m_tmp->path()), QStringList{expected});
    QCOMPARE(readFile(m_tmp->filePath(expected)), QStringLiteral("x"));
}

void TestFlashLogger::nameOfNoFileIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("warning");
    // A name that resolves to the base folder fails at open. A blank name is trimmed to nothing
    // and refused with its own warning. Each case gives exactly one warning and creates no file.
    QTest::newRow("the base itself") << "sub/.." << "Fail open log file ";
    QTest::newRow("empty") << "   " << "Result file name \"";
}

void TestFlashLogger::nameOfNoFileIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, warning);
    configure(name, QStringLiteral("x"));
    LogCapture log;
    m_logger->logResult(m_device, QStringLiteral("Flash success"), 0);
    QCOMPARE(filesBelow(m_tmp->path()), QStringList());
    QCOMPARE(log.texts(WARNING).size(), 1);
    QVERIFY2(log.texts(WARNING).first().startsWith(warning), qPrintable(log.texts(WARNING).first()));
}

// An absolute name that points inside the base is used as given.
void TestFlashLogger::absoluteNameInsideBase()
{
    configure(QDir(base()).filePath(QStringLiteral("abs/${soc_serial}.txt")), QStringLiteral("$status"));
    m_logger->logResult(m_device, QStringLiteral("Flash success"), 0);
    QCOMPARE(filesBelow(m_tmp->path()), QStringList{QStringLiteral("results/abs/SN0042.txt")});
}

// In append mode a symlink at the target name is not written through. The outside file keeps
// "keep", no file is added next to it, and one warning is logged.
void TestFlashLogger::fileLinkIsNotWrittenThrough()
{
    QDir().mkpath(base());
    const QString outside = m_tmp->filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    writeFile(QDir(outside).filePath(QStringLiteral("target.txt")), "keep");
    QVERIFY(QFile::link(QDir(outside).filePath(QStringLiteral("target.txt")),
                        QDir(base()).filePath(QStringLiteral("file-link.txt"))));
    LogCapture log;
    configure(QStringLiteral("file-link.txt"), QStringLiteral("x"), true);
    m_logger->logResult(m_device, QString(), 0);
    QCOMPARE(filesBelow(outside), QStringList{QStringLiteral("target.txt")});
    QCOMPARE(readFile(QDir(outside).filePath(QStringLiteral("target.txt"))), QStringLiteral("keep"));
    QCOMPARE(log.texts(WARNING).size(), 1);
}

// The base folder cannot be made below a regular file. Only the exact "Fail create log directory"
// warning may appear, and no folder is created.
void TestFlashLogger::unwritableBaseFolder()
{
    // A regular file in the way: no folder can be made below it, even for root.
    writeFile(m_tmp->filePath(QStringLiteral("blocker")), "file");
    const QString blocked = m_tmp->filePath(QStringLiteral("blocker/results"));
    AppSettings::setFlashLogDirectory(blocked);
    FakeFlashManager manager;
    QObject::connect(&manager, SIGNAL(flash_finished(QSharedPointer<FlashDevice>,QString,int)), m_logger.get(),
                     SLOT(logResult(QSharedPointer<FlashDevice>,QString,int)));
    // -1 is a sentinel: a value of 0 afterwards shows that delivery went on to this later receiver
    // after the logger's failure.
    int seenAfter = -1;
    QObject::connect(&manager, &FakeFlashManager::flash_finished,
                     [&](QSharedPointer<FlashDevice>, QString, int result) { seenAfter = result; });
    LogCapture log;
    emit manager.flash_finished(m_device, QStringLiteral("Flash success"), 0);
    QCOMPARE(log.texts(WARNING), QStringList{QStringLiteral("Fail create log directory ") + blocked});
    // Both connections are direct on this thread, so each handler has run by the time emit
    // returns.
    QCOMPARE(seenAfter, 0);
    QCOMPARE(filesBelow(m_tmp->path()), QStringList{QStringLiteral("blocker")});

    // Later results are tried afresh.
    AppSettings::setFlashLogDirectory(base());
    // The failure is not remembered: once the base is valid, the next result is written.
    emit manager.flash_finished(m_device, QStringLiteral("Flash success"), 0);
    QCOMPARE(filesBelow(base()).size(), 1);
}

void TestFlashLogger::parentFolderNotCreatable()
{
    QDir().mkpath(base());
    writeFile(QDir(base()).filePath(QStringLiteral("blocker")), "file");
    configure(QStringLiteral("blocker/sub/x.xml"), QStringLiteral("x"));
    LogCapture log;
    m_logger->logResult(m_device, QString(), 0);
    // The warning names the full resolved file path, not the template.
    QCOMPARE(log.texts(WARNING), QStringList{QStringLiteral("Fail create parent folder to log file ")
                                          + QDir(base()).filePath(QStringLiteral("blocker/sub/x.xml"))});
}

void TestFlashLogger::fileNotOpenable()
{
    QDir().mkpath(QDir(base()).filePath(QStringLiteral("adir")));
    // The name resolves to an existing folder, so opening it as a file fails.
    configure(QStringLiteral("adir"), QStringLiteral("x"));
    LogCapture log;
    m_logger->logResult(m_device, QString(), 0);
    QCOMPARE(log.texts(WARNING).size(), 1);
    // After the path and a newline the warning carries further text, checked by the size
    // comparison below.
    const QString prefix = QStringLiteral("Fail open log file ") + QDir(base()).filePath(QStringLiteral("adir")) + "\n";
    QVERIFY2(log.texts(WARNING).first().startsWith(prefix), qPrintable(log.texts(WARNING).first()));
    QVERIFY(log.texts(WARNING).first().size() > prefix.size());
}

void TestFlashLogger::disabledTouchesNothing()
{
    // When logging is disabled, logResult creates nothing, not even the base folder.
    AppSettings::setFlashLogEnabled(false);
    m_logger->logResult(m_device, QStringLiteral("Flash success"), 0);
    QVERIFY(!QFileInfo::exists(base()));
    QCOMPARE(filesBelow(m_tmp->path()), QStringList());
}

// Two results under one name (the default name has only the second): the
// later one never replaces the earlier one.
void TestFlashLogger::appendOrNewFile_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("contents");
    // A missing or empty serial gives unknown_soc. In new-file mode the later results go to _1 and
    // _2 in arrival order, holding errno 2 and then 1. In append mode the three records are joined
    // in arrival order with no separator.
    QTest::newRow("new file") << false << QStringList{"unknown_soc.xml", "unknown_soc_1.xml", "unknown_soc_2.xml"}
                              << QStringList{"<LOG>0</LOG>", "<LOG>2</LOG>", "<LOG>1</LOG>"};
    QTest::newRow("append") << true << QStringList{"unknown_soc.xml"}
                            << QStringList{"<LOG>0</LOG><LOG>2</LOG><LOG>1</LOG>"};
}

void TestFlashLogger::appendOrNewFile()
{
    QFETCH(bool, append);
    QFETCH(QStringList, files);
    QFETCH(QStringList, contents);
    configure(QStringLiteral("${soc_serial}.xml"), QStringLiteral("<LOG>${errno}</LOG>"), append);
    m_device->setSocSerial(QString());
    m_logger->logResult(m_device, QStringLiteral("Flash success"), 0);
    // A null device pointer is accepted and falls back to the default serial, the same as an empty
    // serial.
    m_logger->logResult(FlashDevicePtr(), QStringLiteral("fastboot failed"), 2);
    m_logger->logResult(FlashDevicePtr(), QStringLiteral("IFWI failed"), 1);
    QCOMPARE(filesBelow(base()), files);
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(readFile(QDir(base()).filePath(files.at(i))), contents.at(i));
}

void TestFlashLogger::nameTrimmedContentNot()
{
    // Whitespace around the name, tabs and newlines included, is trimmed. The content keeps its
    // padding.
    configure(QStringLiteral("  \t trimmed.txt \n "), QStringLiteral("  padded  "));
    m_logger->logResult(m_device, QString(), 0);
    QCOMPARE(filesBelow(base()), QStringList{QStringLiteral("trimmed.txt")});
    QCOMPARE(readFile(QDir(base()).filePath(QStringLiteral("trimmed.txt"))), QStringLiteral("  padded  "));
}

void TestFlashLogger::emptyDirectoryMeansWorkingDirectory()
{
    const QString previous = QDir::currentPath();
    const QString cwd = m_tmp->filePath(QStringLiteral("cwd"));
    QDir().mkpath(cwd);
    QVERIFY(QDir::setCurrent(cwd));
    // A directory setting that is only blanks means the current working directory.
    AppSettings::setFlashLogDirectory(QStringLiteral("  "));
    configure(QStringLiteral("here/${soc_serial}.txt"), QStringLiteral("x"));
    m_logger->logResult(m_device, QString(), 0);
    // The working directory is restored before comparing, so a failed check does not leave the
    // process inside the temporary folder.
    QDir::setCurrent(previous);
    QCOMPARE(filesBelow(cwd), QStringList{QStringLiteral("here/SN0042.txt")});
}

void TestFlashLogger::expandVariablesUsesDefaultsOnly()
{
    // With only the defaults, the serials take their unknown_ values, while $status and ${reason}
    // have no default and stay literal. The result is trimmed: the trailing "$$ " ends as "$".
    QCOMPARE(FlashLogger::expandVariables(QStringLiteral("  ${soc_serial}-$android_serial-$status-${reason}-$$ ")),
             QStringLiteral("unknown_soc-unknown_android-$status-${reason}-$"));
    QCOMPARE(FlashLogger::expandVariables(QStringLiteral("$software_name $software_version")),
             QStringLiteral("Tolvex Brannox 4.4.4-0"));
    // The date and time variables expand to zero-padded numbers.
    const QString stamp = FlashLogger::expandVariables(QStringLiteral("${year}-${month}-${day} ${24h}:${minute}"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$")).match(stamp).hasMatch());
}

void TestFlashLogger::defaultVariablesFillsTheTable()
{
    QMap<QString, QString> variables;
    variables.insert(QStringLiteral("soc_serial"), QStringLiteral("old"));
    variables.insert(QStringLiteral("keep"), QStringLiteral("me"));
    // Default keys such as soc_serial are overwritten and unrelated keys are kept. The key "$"
    // maps to "$", which is how $$ expands.
    FlashLogger::defaultVariables(variables);
    QCOMPARE(variables.value(QStringLiteral("soc_serial")), QStringLiteral("unknown_soc"));
    QCOMPARE(variables.value(QStringLiteral("keep")), QStringLiteral("me"));
    QCOMPARE(variables.value(QStringLiteral("$")), QStringLiteral("$"));
    for (const char* name : {"year", "month", "day", "24h", "12h", "ampm", "minute", "second", "msecond",
                             "timestamp", "software_name", "software_version", "android_serial"})
        QVERIFY2(variables.contains(QString::fromLatin1(name)), name);
    // The 16 entries are the kept key plus 15 defaults: soc_serial, "$" and the 13 names listed
    // above.
    QCOMPARE(variables.size(), 16);
    // "hhap": "02pm"
    const QString twelve = variables.value(QStringLiteral("12h"));
    // 12h is a two-digit hour from 01 to 12 followed by a lowercase am or pm matching ampm. For
    // example "02pm" goes with "PM".
    const int hour12 = twelve.left(2).toInt();
    QVERIFY(hour12 >= 1 && hour12 <= 12);
    QCOMPARE(twelve.size(), 4);
    QCOMPARE(twelve.mid(2).toUpper(), variables.value(QStringLiteral("ampm")));
    QVERIFY(variables.value(QStringLiteral("ampm")) == QLatin1String("AM")
            || variables.value(QStringLiteral("ampm")) == QLatin1String("PM"));
}

void TestFlashLogger::singleInstance()
{
    // instance() returns the logger built in init.
    QCOMPARE(FlashLogger::instance(), m_logger.get());
    try {
        FlashLogger second;
        QFAIL("a second FlashLogger was created");
    } catch (const SingletonException& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Double instanciation of 11FlashLogger singleton"));
    }
    // The failed second construction leaves the first instance registered.
    QCOMPARE(FlashLogger::instance(), m_logger.get());
    m_logger.reset();
    // Once the logger is destroyed, instance() throws instead of returning a null pointer.
    QVERIFY_THROWS_EXCEPTION(SingletonException, FlashLogger::instance());
}

QTEST_GUILESS_MAIN(TestFlashLogger)
#include "tst_flashlogger.moc"
