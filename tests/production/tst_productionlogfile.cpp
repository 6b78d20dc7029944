// bnxprod's production log file, opened at start-up from the settings as
// the window loaded them: none when LOGDIR_ENABLED is off, the
// temporary-files folder for an empty LOGDIR (the settings file keeps it
// empty), and a folder that cannot be opened is reported in the window's
// log and leaves the program running without a log file.

#include "WindowRig.h"

#include "ProductionProgram.h"

#include <QTextEdit>

namespace {

const QString LOG_FILES = QStringLiteral("MFG_LOGS_*.log");
const QString CREATING = QStringLiteral("Creating log file ");

QStringList logFilesIn(const QString& folder)
{
    return QDir(folder).entryList({LOG_FILES}, QDir::Files);
}

QByteArray logSettings(bool enabled, const QString& folder)
{
    return QStringLiteral("[General]\nLOGDIR_ENABLED=%1\nLOGDIR=%2\n")
        .arg(enabled ? QStringLiteral("true") : QStringLiteral("false"), folder)
        .toUtf8();
}

} // namespace

class TestProductionLogFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void disabledMakesNoFile();
    void emptyFolderMeansTheTemporaryFolder();
    void unopenableFolderIsReportedAndTheProgramRunsOn_data();
    void unopenableFolderIsReportedAndTheProgramRunsOn();
};

void TestProductionLogFile::initTestCase()
{
    QCoreApplication::setApplicationName(PRODUCTION_APPLICATION_NAME);
}

void TestProductionLogFile::cleanup()
{
    MessageHandler::instance()->setLogFile(QString());
}

void TestProductionLogFile::disabledMakesNoFile()
{
    QTemporaryDir logs;
    WindowRig rig(logSettings(false, logs.path()));
    const QStringList before = logFilesIn(QDir::tempPath());

    ProductionProgram::openLogFile();
    rig.log.clear();
    MessageHandler::instance()->logMessage(INFO, ProductionProgram::bannerLine());

    QVERIFY(logFilesIn(logs.path()).isEmpty());
    QCOMPARE(logFilesIn(QDir::tempPath()), before);
    QVERIFY(!rig.log.hasStart(INFO, CREATING));
    QVERIFY(rig.log.has(INFO, ProductionProgram::bannerLine()));
}

void TestProductionLogFile::emptyFolderMeansTheTemporaryFolder()
{
    WindowRig rig(logSettings(true, QString()));
    const QStringList before = logFilesIn(QDir::tempPath());

    ProductionProgram::openLogFile();
    MessageHandler::instance()->logMessage(INFO, ProductionProgram::bannerLine());

    QStringList created = logFilesIn(QDir::tempPath());
    for (const QString& old : before)
        created.removeOne(old);
    QCOMPARE(created.size(), 1);
    const QString path = QDir(QDir::tempPath()).absoluteFilePath(created.first());
    QVERIFY(rig.log.has(INFO, CREATING + path));
    QVERIFY(readTestLines(path).value(0).endsWith(ProductionProgram::bannerLine()));
    // Only this run uses the temporary folder: the file keeps the empty value.
    QCOMPARE(rig.folder.stored(QStringLiteral("LOGDIR")), QString());
    QCOMPARE(LOGDIR.load(), QDir::tempPath());
}

void TestProductionLogFile::unopenableFolderIsReportedAndTheProgramRunsOn_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing folder") << QStringLiteral("missing");
    QTest::newRow("a file in the folder's place") << QStringLiteral("plain-file");
}

void TestProductionLogFile::unopenableFolderIsReportedAndTheProgramRunsOn()
{
    QFETCH(QString, name);
    QTemporaryDir logs;
    const QString folder = logs.filePath(name);
    if (name == QLatin1String("plain-file"))
        writeTestFile(folder, "not a folder\n");
    WindowRig rig(logSettings(true, folder));
    rig.show();

    ProductionProgram::openLogFile();

    const QStringList creating = rig.log.texts(INFO).filter(CREATING);
    QCOMPARE(creating.size(), 1);
    const QString path = creating.first().mid(CREATING.size());
    QVERIFY2(path.startsWith(folder + QLatin1Char('/')), qPrintable(path));
    const QString warning = QStringLiteral("messageHandler(): Can't open log file \"%1\". Disabling log-file creation!")
                                .arg(path);
    QVERIFY(rig.log.has(WARNING, warning));
    QTRY_VERIFY(rig.child<QTextEdit>("textEditLog")->toPlainText().contains(warning));
    // Nothing is created in the operator's place, and the program goes on
    // logging (to its window) and taking devices.
    QCOMPARE(QFileInfo(folder).isDir(), false);
    QCOMPARE(QFileInfo::exists(folder), name == QLatin1String("plain-file"));
    MessageHandler::instance()->logMessage(WARNING, ProductionProgram::SELECT_FLASH_FILE);
    QTRY_VERIFY(rig.child<QTextEdit>("textEditLog")->toPlainText().contains(ProductionProgram::SELECT_FLASH_FILE));
    rig.lab.addDevice(QStringLiteral("board"), QStringLiteral("soc"), socBoard(QStringLiteral("LOGLESS"), 1));
    QTRY_VERIFY_WITH_TIMEOUT(rig.rowAt(QStringLiteral("0/1")), 60000);
    QVERIFY(logFilesIn(logs.path()).isEmpty());
}

QTEST_MAIN(TestProductionLogFile)
#include "tst_productionlogfile.moc"
