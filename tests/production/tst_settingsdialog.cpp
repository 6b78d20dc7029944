// bnxprod's settings dialog, offscreen: what the load shows, OK, Apply,
// Cancel, the two restore buttons, the choosers and the four signals.

#include "LogCapture.h"
#include "SettingsFolder.h"

#include "GlobalValues.h"
#include "MessageHandler.h"
#include "ScriptedInteraction.h"
#include "SettingsDialog.h"
#include "UsbPortMap.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

// Answers the choosers in place of a person (an empty answer cancels) and
// records each with its filter. Installed while it lives.
class AnsweringChooser : public ScriptedInteraction
{
public:
    // The answers are used in order. An empty string, or an empty list, gives an empty answer,
    // which the dialog treats as a cancel.
    QStringList answers;
    // Each call is recorded as one joined string, so a whole sequence of calls compares as one
    // QStringList.
    QStringList calls; // "kind|title|folder|filter"

    QString getOpenFileName(QWidget*, const QString& title, const QString& folder, const QString& filter) override
    {
        return answer("open", title, folder, filter);
    }
    QString getSaveFileName(QWidget*, const QString& title, const QString& folder, const QString& filter) override
    {
        return answer("save", title, folder, filter);
    }
    // A folder chooser has no filter, so its record ends with a bare "|".
    QString getExistingDirectory(QWidget*, const QString& title, const QString& folder) override
    {
        return answer("folder", title, folder, QString());
    }

private:
    // The call is recorded before the answer is taken, so cancelled calls are counted as well.
    QString answer(const QString& kind, const QString& title, const QString& folder, const QString& filter)
    {
        calls << QStringList{kind, title, folder, filter}.join('|');
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

// The dialog's four signals, in the order they came.
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(SettingsDialog* dialog)
    {
        const auto flagAndText = [](bool flag, const QString& text) {
            return QString(flag ? "true " : "false ") + text;
        };
        // The recorder is the context object of each connection, so the lambdas are disconnected
        // when the recorder is destroyed.
        connect(dialog, &SettingsDialog::fileStatsChanged, this, [this, flagAndText](bool state, QString file) {
            events << "fileStatsChanged " + flagAndText(state, file);
        });
        connect(dialog, &SettingsDialog::saveStatisticFile, this, [this, flagAndText](bool state, QString file) {
            events << "saveStatisticFile " + flagAndText(state, file);
        });
        connect(dialog, &SettingsDialog::overrideGpFlag, this, [this, flagAndText](bool state, QString flag) {
            events << "overrideGpFlag " + flagAndText(state, flag);
        });
        connect(dialog, &SettingsDialog::deviceScanPeriodChanged, this,
                [this](int ms) { events << "deviceScanPeriodChanged " + QString::number(ms); });
    }
    // Returns the lines seen so far and clears them. Tests call this before an action to drop the
    // signals from loading and editing, so the next take shows only that action's signals.
    QStringList take()
    {
        QStringList taken = events;
        events.clear();
        return taken;
    }

    QStringList events;
};

} // namespace

// Each test writes its settings file first and then calls open(), because the dialog reads the
// file while it is being built.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadShowsTheFile();
    void okSavesTheForm();
    void applySavesLess();
    void cancelKeepsTheEdits();
    void restoreDefault();
    void restoreFlashParams();
    void statisticsChooser();
    void usbMapChooser();
    void logFolderChooser();
    void saveStatisticsSwitch();
    void usbMapWithoutFileOnOk();
    void emptyLogFolderOnOk();
    void idFields_data();
    void idFields();
    void unwritableFileIsShown();

private:
    // Builds the dialog (which loads the file) and shows it.
    void open();
    // Looks a widget up by object name. A missing name aborts the whole run with qFatal, so a
    // renamed widget in the form fails at once instead of causing a null dereference.
    template <typename T>
    T* child(const char* name)
    {
        T* widget = m_dialog->findChild<T*>(name);
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    // The field is selected and cleared, then the text is typed key by key. Validators and
    // maxLength therefore see each character, which is how the refused characters drop out in
    // idFields.
    void type(const char* name, const QString& text)
    {
        QLineEdit* edit = child<QLineEdit>(name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // Switches to the page named "tab", so that the restore button of the flash parameters is on
    // the current page before it is clicked.
    void showFlashParams() { child<QTabWidget>("tabWidget")->setCurrentWidget(child<QWidget>("tab")); }

    // The members are destroyed in cleanup in a fixed order: the recorder before the dialog it is
    // connected to, and the dialog before the chooser and the folder.
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<UsbPortMap> m_portMap;
    std::unique_ptr<AnsweringChooser> m_chooser;
    std::unique_ptr<SettingsDialog> m_dialog;
    std::unique_ptr<SignalRecorder> m_signals;
    std::unique_ptr<LogCapture> m_log;
};

void TestSettingsDialog::initTestCase()
{
    QCoreApplication::setApplicationName(PRODUCTION_APPLICATION_NAME);
}

void TestSettingsDialog::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    m_portMap = std::make_unique<UsbPortMap>();
    m_chooser = std::make_unique<AnsweringChooser>();
    m_log = std::make_unique<LogCapture>();
    resetProductionValues();
}

void TestSettingsDialog::cleanup()
{
    // The recorder goes first because its connections point at the dialog. The globals are reset
    // last, after the dialog is gone.
    m_signals.reset();
    m_dialog.reset();
    m_chooser.reset();
    m_log.reset();
    m_portMap.reset();
    m_folder.reset();
    resetProductionValues();
}

void TestSettingsDialog::open()
{
    m_dialog = std::make_unique<SettingsDialog>();
    m_signals = std::make_unique<SignalRecorder>(m_dialog.get());
    m_dialog->show();
    // Waits until the window is exposed, so that mouse and key events reach real on-screen
    // widgets.
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
}

void TestSettingsDialog::loadShowsTheFile()
{
    // Every value here differs from its default. SOC_DEVICE_MODE=false must select the FastbootDnX
    // radio button, and the USB ids that are not given must show their defaults.
    m_folder->writeText("[General]\n"
                        "LOGDIR=/var/log/line7\nLOGDIR_ENABLED=true\nSOC_DEVICE_MODE=false\n"
                        "FILE_STATS=/data/stats.csv\nFILE_STATS_STATUS=false\nOVERRIDE_GP_FLAG=true\nGP_FLAG=0x1\n"
                        "FASTBOOT_SPARSING_SIZE=300\nFORCE_FASTBOOT_SPARSING=true\nTHREAD_PARALLEL=8\n"
                        "OS_FLASH_STUCK=30\nIFW_FLASH_STUCK=40\nOS_NO_ENUM=50\nDEVICE_SCAN_PERIOD=1000\n"
                        "[USB]\nSOC_PID=e006\nMOS_VID=1234\n");
    open();
    QCOMPARE(m_dialog->windowTitle(), QString("Brannox Production Settings"));
    QCOMPARE(m_dialog->size(), QSize(852, 748));
    QCOMPARE(child<QTabWidget>("tabWidget")->currentWidget(), child<QWidget>("generalProperties"));
    QCOMPARE(child<QLineEdit>("lineEditApplicationLogDirectory")->text(), QString("/var/log/line7"));
    QVERIFY(child<QGroupBox>("applicationLogGroup")->isChecked());
    QVERIFY(child<QRadioButton>("radioButton_FastbootDnXDeviceMode")->isChecked());
    QVERIFY(!child<QRadioButton>("radioButton_SOCDeviceMode")->isChecked());
    QCOMPARE(child<QLabel>("label_statsFile")->text(), QString("/data/stats.csv"));
    QVERIFY(!child<QCheckBox>("checkBoxSaveStatistics")->isChecked());
    QVERIFY(child<QCheckBox>("checkBox_overrideGPFlag")->isChecked());
    QCOMPARE(child<QLineEdit>("gpflagvalue")->text(), QString("0x1"));
    QVERIFY(child<QCheckBox>("checkBox_forceSparsing")->isChecked());
    QCOMPARE(child<QSpinBox>("spinBox_sparsingSize")->value(), 300);
    QCOMPARE(child<QSpinBox>("spinBoxK_THREAD_PARALLEL")->value(), 8);
    QCOMPARE(child<QSpinBox>("spinBoxK_OS_FLASH_STUCK")->value(), 30);
    QCOMPARE(child<QSpinBox>("spinBoxK_IFW_FLASH_STUCK")->value(), 40);
    QCOMPARE(child<QSpinBox>("spinBoxK_OS_NO_ENUM")->value(), 50);
    QCOMPARE(child<QSpinBox>("spinBoxK_DEVICE_SCAN_PERIOD")->value(), 1000);
    // SOC_VID is not in the file, so the field shows the default 8086 next to the stored SOC_PID
    // e006.
    QCOMPARE(child<QLineEdit>("soc_vidvalue")->text(), QString("8086"));
    QCOMPARE(child<QLineEdit>("soc_pidvalue")->text(), QString("e006"));
    QCOMPARE(child<QLineEdit>("mos_vidvalue")->text(), QString("1234"));
    QCOMPARE(child<QLineEdit>("mos_pidvalue")->text(), QString("0a16"));
    QCOMPARE(child<QLineEdit>("pos_pidvalue")->text(), QString("09EF"));
    QVERIFY(!child<QGroupBox>("groupBox_usbmap")->isChecked());
    // The folder choosers start from the loaded log folder.
    QCOMPARE(m_dialog->lastDirectory(), QString("/var/log/line7"));
    // The ids allow 4 characters. The GP flag allows 10, which is "0x" plus 8 hex digits.
    QCOMPARE(child<QLineEdit>("soc_vidvalue")->maxLength(), 4);
    QCOMPARE(child<QLineEdit>("gpflagvalue")->maxLength(), 10);
    QCOMPARE(child<QSpinBox>("spinBoxK_THREAD_PARALLEL")->maximum(), 64);
    QCOMPARE(child<QSpinBox>("spinBoxK_THREAD_PARALLEL")->minimum(), 1);
    QCOMPARE(child<QSpinBox>("spinBoxK_OS_NO_ENUM")->maximum(), 10000000);
    QVERIFY(child<QPushButton>("okbutton")->isEnabled());
    // The dialog reads the log level like the settings do, with 3 when it is missing. saveLogLevel
    // writes to the file at once, without OK.
    QCOMPARE(m_dialog->loadLogLevel(), 3);
    m_dialog->saveLogLevel(5);
    QCOMPARE(m_folder->stored("LOGLEVEL"), QString("5"));
}

void TestSettingsDialog::okSavesTheForm()
{
    open();
    QTest::mouseClick(child<QRadioButton>("radioButton_FastbootDnXDeviceMode"), Qt::LeftButton);
    type("soc_pidvalue", "e006");
    type("pos_vidvalue", "abcd");
    type("mos_pidvalue", "0A17");
    type("gpflagvalue", "0x80000001");
    QTest::mouseClick(child<QCheckBox>("checkBox_overrideGPFlag"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>("checkBox_forceSparsing"), Qt::LeftButton);
    child<QSpinBox>("spinBox_sparsingSize")->setValue(250);
    child<QGroupBox>("applicationLogGroup")->setChecked(true);
    type("lineEditApplicationLogDirectory", m_folder->path());
    child<QSpinBox>("spinBoxK_THREAD_PARALLEL")->setValue(8);
    child<QSpinBox>("spinBoxK_OS_FLASH_STUCK")->setValue(31);
    child<QSpinBox>("spinBoxK_IFW_FLASH_STUCK")->setValue(32);
    child<QSpinBox>("spinBoxK_OS_NO_ENUM")->setValue(33);
    child<QSpinBox>("spinBoxK_DEVICE_SCAN_PERIOD")->setValue(1500);
    // Drops the signals raised by the edits above, so that only OK's signals are compared.
    m_signals->take();
    click("okbutton");
    QVERIFY(!m_dialog->isVisible());
    const QString stats = QDir::homePath() + "/zandor-stats.csv";
    // OK sends the scan period first, then the statistics switch, then the GP flag.
    // fileStatsChanged is absent because no statistics file was chosen.
    QCOMPARE(m_signals->take(), (QStringList{"deviceScanPeriodChanged 1500", "saveStatisticFile true " + stats,
                                             "overrideGpFlag true 0x80000001"}));
    const QMap<QString, QString> stored = m_folder->stored();
    QCOMPARE(stored.value("SOC_DEVICE_MODE"), QString("false"));
    QCOMPARE(stored.value("USB/SOC_PID"), QString("e006"));
    QCOMPARE(stored.value("USB/POS_VID"), QString("abcd"));
    QCOMPARE(stored.value("USB/MOS_PID"), QString("0A17"));
    QCOMPARE(stored.value("GP_FLAG"), QString("0x80000001"));
    QCOMPARE(stored.value("OVERRIDE_GP_FLAG"), QString("true"));
    QCOMPARE(stored.value("FORCE_FASTBOOT_SPARSING"), QString("true"));
    QCOMPARE(stored.value("FASTBOOT_SPARSING_SIZE"), QString("250"));
    QCOMPARE(stored.value("LOGDIR"), m_folder->path());
    QCOMPARE(stored.value("LOGDIR_ENABLED"), QString("true"));
    QCOMPARE(stored.value("FILE_STATS"), stats);
    QCOMPARE(stored.value("FILE_STATS_STATUS"), QString("true"));
    QCOMPARE(stored.value("THREAD_PARALLEL"), QString("8"));
    QCOMPARE(stored.value("OS_FLASH_STUCK"), QString("31"));
    QCOMPARE(stored.value("IFW_FLASH_STUCK"), QString("32"));
    QCOMPARE(stored.value("OS_NO_ENUM"), QString("33"));
    QCOMPARE(stored.value("DEVICE_SCAN_PERIOD"), QString("1500"));
    // OK writes every form key but leaves LOGLEVEL out.
    QVERIFY(!stored.contains("LOGLEVEL"));
    QCOMPARE(SOC_DEVICE_MODE.load(), false);
    QCOMPARE(FORCE_FASTBOOT_SPARSING.load(), true);
    QCOMPARE(FASTBOOT_SPARSING_SIZE.load(), 250);
    QCOMPARE(LOGDIR.load(), m_folder->path());
    QCOMPARE(LOGDIR_ENABLED.load(), true);
    QCOMPARE(THREAD_PARALLEL.load(), 8);
    QCOMPARE(OS_FLASH_STUCK.load(), 31);
    QCOMPARE(IFW_FLASH_STUCK.load(), 32);
    QCOMPARE(OS_NO_ENUM.load(), 33);
    QCOMPARE(DEVICE_SCAN_PERIOD.load(), 1500);
    // MANAGER_THREAD_KILL_WAIT is not edited here, so OK leaves it at its default of 10.
    QCOMPARE(MANAGER_THREAD_KILL_WAIT.load(), 10);
}

// Apply saves the ids, the GP flag and sparsing, passes the statistics and
// GP flag choices on, and leaves the rest for OK.
void TestSettingsDialog::applySavesLess()
{
    open();
    QTest::mouseClick(child<QRadioButton>("radioButton_FastbootDnXDeviceMode"), Qt::LeftButton);
    child<QGroupBox>("applicationLogGroup")->setChecked(true);
    type("lineEditApplicationLogDirectory", m_folder->path());
    QTest::mouseClick(child<QCheckBox>("checkBox_overrideGPFlag"), Qt::LeftButton);
    type("gpflagvalue", "0x2");
    type("soc_vidvalue", "1111");
    QTest::mouseClick(child<QCheckBox>("checkBox_forceSparsing"), Qt::LeftButton);
    child<QSpinBox>("spinBoxK_THREAD_PARALLEL")->setValue(4);
    child<QSpinBox>("spinBoxK_DEVICE_SCAN_PERIOD")->setValue(700);
    m_signals->take();
    click("applybutton");
    QVERIFY(m_dialog->isVisible());
    const QString stats = QDir::homePath() + "/zandor-stats.csv";
    // Apply sends only the statistics and GP flag signals. The scan period signal waits for OK.
    QCOMPARE(m_signals->take(), (QStringList{"saveStatisticFile true " + stats, "overrideGpFlag true 0x2"}));
    QMap<QString, QString> stored = m_folder->stored();
    QCOMPARE(stored.value("USB/SOC_VID"), QString("1111"));
    QCOMPARE(stored.value("GP_FLAG"), QString("0x2"));
    QCOMPARE(stored.value("FORCE_FASTBOOT_SPARSING"), QString("true"));
    QCOMPARE(FORCE_FASTBOOT_SPARSING.load(), true);
    // Apply leaves the mode, the log folder, the GP flag override, the thread count and the scan
    // period at their loaded values, in the file and in the process.
    QCOMPARE(stored.value("SOC_DEVICE_MODE"), QString("true"));
    QCOMPARE(stored.value("LOGDIR"), QDir::tempPath());
    QCOMPARE(stored.value("LOGDIR_ENABLED"), QString("false"));
    // The stored override stays "false" here, although the checkbox is ticked and the signal just
    // reported true.
    QCOMPARE(stored.value("OVERRIDE_GP_FLAG"), QString("false"));
    QCOMPARE(stored.value("THREAD_PARALLEL"), QString("16"));
    QCOMPARE(stored.value("DEVICE_SCAN_PERIOD"), QString("3000"));
    QCOMPARE(SOC_DEVICE_MODE.load(), true);
    QCOMPARE(LOGDIR.load(), QDir::tempPath());
    QCOMPARE(THREAD_PARALLEL.load(), 16);
    QCOMPARE(DEVICE_SCAN_PERIOD.load(), 3000);

    click("okbutton");
    // OK then saves what Apply left out, and sends the scan period change first.
    QCOMPARE(m_signals->take().first(), QString("deviceScanPeriodChanged 700"));
    stored = m_folder->stored();
    QCOMPARE(stored.value("SOC_DEVICE_MODE"), QString("false"));
    QCOMPARE(stored.value("LOGDIR"), m_folder->path());
    QCOMPARE(stored.value("LOGDIR_ENABLED"), QString("true"));
    QCOMPARE(stored.value("OVERRIDE_GP_FLAG"), QString("true"));
    QCOMPARE(stored.value("THREAD_PARALLEL"), QString("4"));
    QCOMPARE(THREAD_PARALLEL.load(), 4);
}

void TestSettingsDialog::cancelKeepsTheEdits()
{
    open();
    const QMap<QString, QString> before = m_folder->stored();
    type("soc_pidvalue", "e006");
    child<QSpinBox>("spinBoxK_THREAD_PARALLEL")->setValue(2);
    QTest::mouseClick(child<QRadioButton>("radioButton_FastbootDnXDeviceMode"), Qt::LeftButton);
    m_signals->take();
    click("cancelbutton");
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(m_signals->take().isEmpty());
    // Cancel writes nothing and changes no global, so both still hold the loaded defaults.
    QCOMPARE(m_folder->stored(), before);
    QCOMPARE(THREAD_PARALLEL.load(), 16);
    QCOMPARE(SOC_DEVICE_MODE.load(), true);
    // Cancel only hides the dialog. Shown again, it still holds the edits rather than the file's
    // values.
    m_dialog->show();
    QCOMPARE(child<QLineEdit>("soc_pidvalue")->text(), QString("e006"));
    QCOMPARE(child<QSpinBox>("spinBoxK_THREAD_PARALLEL")->value(), 2);
}

// Restore default: what it saves at once reaches the file, the GP flag and
// the ids only show their defaults; the override, the statistics switch and
// the flash parameters stay; no signal.
void TestSettingsDialog::restoreDefault()
{
    writeTestFile(m_folder->path() + "/ports.ini", "[USB_MAP]\n306=579\n");
    // Every value here differs from its default, and LOGLEVEL=5 is set so the test can see restore
    // reset it to 3 in the file.
    m_folder->writeText(QString("[General]\nFORCE_FASTBOOT_SPARSING=true\nFASTBOOT_SPARSING_SIZE=300\nLOGLEVEL=5\n"
                                "LOGDIR=/var/log/line7\nLOGDIR_ENABLED=true\nSOC_DEVICE_MODE=false\n"
                                "FILE_STATS=/data/stats.csv\nOVERRIDE_GP_FLAG=true\nGP_FLAG=0x1\nTHREAD_PARALLEL=8\n"
                                "USB_MAP_ENABLED=true\nUSB_MAP_FILE=%1/ports.ini\n[USB]\nSOC_PID=e006\n")
                            .arg(m_folder->path())
                            .toUtf8());
    // The handler is set to DEBUG before restoring, so the test can check that resetting LOGLEVEL
    // in the file leaves the running handler's level alone.
    MessageHandler::instance()->setLevel(DEBUG);
    open();
    // Opening the dialog loaded the map named in the file, so 306 maps to 579 before the restore.
    QCOMPARE(m_portMap->map(306), quint64(579));
    QVERIFY(USB_MAP_ENABLED.load());
    m_signals->take();
    click("general_restore_default");
    QVERIFY(m_dialog->isVisible());
    QVERIFY(m_signals->take().isEmpty());
    QVERIFY(!child<QCheckBox>("checkBox_forceSparsing")->isChecked());
    QCOMPARE(child<QSpinBox>("spinBox_sparsingSize")->value(), 100);
    QCOMPARE(child<QLineEdit>("lineEditApplicationLogDirectory")->text(), QDir::tempPath());
    QVERIFY(!child<QGroupBox>("applicationLogGroup")->isChecked());
    QVERIFY(child<QRadioButton>("radioButton_SOCDeviceMode")->isChecked());
    QCOMPARE(child<QLabel>("label_statsFile")->text(), QDir::homePath() + "/zandor-stats.csv");
    // The GP flag and the ids only show their defaults. The file below still holds 0x1 and e006.
    QCOMPARE(child<QLineEdit>("gpflagvalue")->text(), QString("0x80000045"));
    QCOMPARE(child<QLineEdit>("soc_pidvalue")->text(), QString("e005"));
    QCOMPARE(child<QLineEdit>("pos_pidvalue")->text(), QString("09EF"));
    QCOMPARE(child<QLineEdit>("mos_pidvalue")->text(), QString("0a16"));
    QVERIFY(child<QLineEdit>("lineEdit_usbmap")->text().isEmpty());
    QVERIFY(!child<QGroupBox>("groupBox_usbmap")->isChecked());
    // The override, the statistics switch and the thread count keep their loaded state.
    QVERIFY(child<QCheckBox>("checkBox_overrideGPFlag")->isChecked());
    QVERIFY(child<QCheckBox>("checkBoxSaveStatistics")->isChecked());
    QCOMPARE(child<QSpinBox>("spinBoxK_THREAD_PARALLEL")->value(), 8);
    const QMap<QString, QString> stored = m_folder->stored();
    QCOMPARE(stored.value("FORCE_FASTBOOT_SPARSING"), QString("false"));
    QCOMPARE(stored.value("FASTBOOT_SPARSING_SIZE"), QString("100"));
    // The restore writes its keys at once, without OK: LOGLEVEL becomes "3" and the map file name
    // becomes empty.
    QCOMPARE(stored.value("LOGLEVEL"), QString("3"));
    QCOMPARE(stored.value("LOGDIR"), QDir::tempPath());
    QCOMPARE(stored.value("LOGDIR_ENABLED"), QString("false"));
    QCOMPARE(stored.value("SOC_DEVICE_MODE"), QString("true"));
    QCOMPARE(stored.value("FILE_STATS"), QDir::homePath() + "/zandor-stats.csv");
    QCOMPARE(stored.value("USB_MAP_FILE"), QString(""));
    QCOMPARE(stored.value("USB_MAP_ENABLED"), QString("false"));
    QCOMPARE(stored.value("GP_FLAG"), QString("0x1"));
    QCOMPARE(stored.value("USB/SOC_PID"), QString("e006"));
    QCOMPARE(stored.value("OVERRIDE_GP_FLAG"), QString("true"));
    QCOMPARE(stored.value("THREAD_PARALLEL"), QString("8"));
    QCOMPARE(FORCE_FASTBOOT_SPARSING.load(), false);
    QCOMPARE(SOC_DEVICE_MODE.load(), true);
    QCOMPARE(LOGDIR_ENABLED.load(), false);
    QCOMPARE(USB_MAP_ENABLED.load(), false);
    QCOMPARE(THREAD_PARALLEL.load(), 8);
    // Switching the map off also empties it, so 306 maps to itself again.
    QCOMPARE(m_portMap->map(306), quint64(306));
    QCOMPARE(MessageHandler::instance()->logLevel(), int(DEBUG));
    // Sets the handler to INFO, so that later tests do not run at DEBUG.
    MessageHandler::instance()->setLevel(INFO);
}

// Restore sets the seven values at once and shows them; the file keeps the
// old numbers until OK, also after Cancel.
void TestSettingsDialog::restoreFlashParams()
{
    m_folder->writeText("[General]\nMANAGER_THREAD_KILL_WAIT=99\nTHREAD_PARALLEL=8\nUSB_THREAD_KILL_WAIT=98\n"
                        "OS_FLASH_STUCK=30\nIFW_FLASH_STUCK=40\nOS_NO_ENUM=50\nDEVICE_SCAN_PERIOD=1000\n");
    open();
    QCOMPARE(MANAGER_THREAD_KILL_WAIT.load(), 99);
    showFlashParams();
    m_signals->take();
    // No signal follows, not even for the scan period, although it changes from 1000 to 3000.
    click("pushButtonRestoreTimeoutParams");
    QVERIFY(m_signals->take().isEmpty());
    // The seven globals take their defaults at once, before OK or Cancel.
    QCOMPARE(MANAGER_THREAD_KILL_WAIT.load(), 10);
    QCOMPARE(THREAD_PARALLEL.load(), 16);
    QCOMPARE(USB_THREAD_KILL_WAIT.load(), 10);
    QCOMPARE(OS_FLASH_STUCK.load(), 300);
    QCOMPARE(IFW_FLASH_STUCK.load(), 180);
    QCOMPARE(OS_NO_ENUM.load(), 180);
    QCOMPARE(DEVICE_SCAN_PERIOD.load(), 3000);
    QCOMPARE(child<QSpinBox>("spinBoxK_THREAD_PARALLEL")->value(), 16);
    QCOMPARE(child<QSpinBox>("spinBoxK_OS_FLASH_STUCK")->value(), 300);
    QCOMPARE(child<QSpinBox>("spinBoxK_IFW_FLASH_STUCK")->value(), 180);
    QCOMPARE(child<QSpinBox>("spinBoxK_OS_NO_ENUM")->value(), 180);
    QCOMPARE(child<QSpinBox>("spinBoxK_DEVICE_SCAN_PERIOD")->value(), 3000);
    // Cancel leaves the file at 8 and 99, but the globals keep the restored defaults, such as 16
    // threads.
    click("cancelbutton");
    QCOMPARE(m_folder->stored("THREAD_PARALLEL"), QString("8"));
    QCOMPARE(m_folder->stored("MANAGER_THREAD_KILL_WAIT"), QString("99"));
    QCOMPARE(THREAD_PARALLEL.load(), 16);
}

// A chosen statistics file is used at once (fileStatsChanged) and saved by
// OK only; a cancelled chooser changes nothing.
void TestSettingsDialog::statisticsChooser()
{
    open();
    m_signals->take();
    // The first answer is empty, so the chooser is cancelled and neither the label nor any signal
    // changes.
    m_chooser->answers = {QString()};
    click("pushButton_statsFile");
    QVERIFY(m_signals->take().isEmpty());
    QCOMPARE(child<QLabel>("label_statsFile")->text(), QDir::homePath() + "/zandor-stats.csv");
    const QString chosen = m_folder->path() + "/line7.csv";
    m_chooser->answers = {chosen};
    click("pushButton_statsFile");
    // Both clicks open a save chooser in the home folder with the csv filter, the cancelled one
    // included.
    QCOMPARE(m_chooser->calls,
             QStringList(2, "save|Save statistics to csv file|" + QDir::homePath() + "|csv files (*.csv)"));
    QCOMPARE(child<QLabel>("label_statsFile")->text(), chosen);
    QCOMPARE(m_signals->take(), QStringList{"fileStatsChanged true " + chosen});
    // The chosen file is used at once through the signal, but FILE_STATS is written only by OK.
    QCOMPARE(m_folder->stored("FILE_STATS"), QDir::homePath() + "/zandor-stats.csv");
    click("okbutton");
    QCOMPARE(m_folder->stored("FILE_STATS"), chosen);
    // Setting the file from outside updates the label without sending fileStatsChanged for it.
    m_dialog->setStatsLogFile("/elsewhere.csv");
    QCOMPARE(child<QLabel>("label_statsFile")->text(), QString("/elsewhere.csv"));
    QVERIFY(!m_signals->take().contains("fileStatsChanged true /elsewhere.csv"));
}

void TestSettingsDialog::usbMapChooser()
{
    open();
    // The chooser lies in the group: it can be used once the map is on.
    QVERIFY(!child<QPushButton>("pushButton_browse_usbmap")->isEnabled());
    child<QGroupBox>("groupBox_usbmap")->setChecked(true);
    // The second answer is empty, so the second browse keeps the path that the first one chose.
    m_chooser->answers = {m_folder->path() + "/ports.ini", QString()};
    click("pushButton_browse_usbmap");
    QCOMPARE(child<QLineEdit>("lineEdit_usbmap")->text(), m_folder->path() + "/ports.ini");
    click("pushButton_browse_usbmap");
    QCOMPARE(child<QLineEdit>("lineEdit_usbmap")->text(), m_folder->path() + "/ports.ini");
    // The map chooser starts in the home folder and filters for ini files.
    QCOMPARE(m_chooser->calls.first(), "open|USB Port Map config file|" + QDir::homePath() + "|ini files (*.ini)");
    // Choosing a file does not save it. USB_MAP_FILE is still empty until Apply.
    QCOMPARE(m_folder->stored("USB_MAP_FILE"), QString(""));

    // The map file is written before Apply, so that Apply loads it and 306 maps to 579.
    writeTestFile(m_folder->path() + "/ports.ini", "[USB_MAP]\n306=579\n");
    click("applybutton");
    QCOMPARE(m_folder->stored("USB_MAP_FILE"), m_folder->path() + "/ports.ini");
    QCOMPARE(m_folder->stored("USB_MAP_ENABLED"), QString("true"));
    QVERIFY(USB_MAP_ENABLED.load());
    QCOMPARE(m_portMap->map(306), quint64(579));
}

// The log folder's chooser opens in the last folder: the loaded log folder,
// then the one chosen last.
void TestSettingsDialog::logFolderChooser()
{
    QVERIFY(QDir().mkpath(m_folder->path() + "/logs"));
    open();
    child<QGroupBox>("applicationLogGroup")->setChecked(true);
    // The chosen path holds "/logs/../logs". The field must show it cleaned, as ".../logs".
    m_chooser->answers = {m_folder->path() + "/logs/../logs", QString()};
    click("browseApplicationLogDirectory");
    QCOMPARE(child<QLineEdit>("lineEditApplicationLogDirectory")->text(), m_folder->path() + "/logs");
    click("browseApplicationLogDirectory");
    QCOMPARE(child<QLineEdit>("lineEditApplicationLogDirectory")->text(), m_folder->path() + "/logs");
    // The first chooser opens in the loaded default log folder. The second opens in the folder
    // chosen by the first, because the second answer was a cancel.
    QCOMPARE(m_chooser->calls, (QStringList{"folder|Choose a directory|" + QDir::tempPath() + "|",
                                            "folder|Choose a directory|" + m_folder->path() + "/logs|"}));
    // Choosing a folder does not save LOGDIR.
    QCOMPARE(m_folder->stored("LOGDIR"), QDir::tempPath());
}

// The switch opens or closes the statistics file at once; its key is saved
// by OK only.
void TestSettingsDialog::saveStatisticsSwitch()
{
    open();
    m_signals->take();
    const QString stats = QDir::homePath() + "/zandor-stats.csv";
    QTest::mouseClick(child<QCheckBox>("checkBoxSaveStatistics"), Qt::LeftButton);
    // Unticking the box sends false with the current statistics file at once, while
    // FILE_STATS_STATUS stays "true".
    QCOMPARE(m_signals->take(), QStringList{"saveStatisticFile false " + stats});
    QCOMPARE(m_folder->stored("FILE_STATS_STATUS"), QString("true"));
    click("cancelbutton");
    // Cancel neither saves the switch nor reverts it. Shown again, the box is still unticked, so
    // the next click sends true.
    QCOMPARE(m_folder->stored("FILE_STATS_STATUS"), QString("true"));
    m_dialog->show();
    QTest::mouseClick(child<QCheckBox>("checkBoxSaveStatistics"), Qt::LeftButton);
    QCOMPARE(m_signals->take(), QStringList{"saveStatisticFile true " + stats});
}

// An enabled port map without a file name is switched off by OK while the
// file keeps it enabled; the next load shows it off.
void TestSettingsDialog::usbMapWithoutFileOnOk()
{
    open();
    child<QGroupBox>("groupBox_usbmap")->setChecked(true);
    click("okbutton");
    // OK unticks the group because no file name is set, and the process flag goes off.
    QVERIFY(!child<QGroupBox>("groupBox_usbmap")->isChecked());
    // The file still says "true" with an empty file name. The next load shows that combination as
    // off.
    QCOMPARE(m_folder->stored("USB_MAP_ENABLED"), QString("true"));
    QCOMPARE(m_folder->stored("USB_MAP_FILE"), QString(""));
    QCOMPARE(USB_MAP_ENABLED.load(), false);
    // The recorder is released before the dialog it listens to.
    m_signals.reset();
    m_dialog.reset();
    open();
    QVERIFY(!child<QGroupBox>("groupBox_usbmap")->isChecked());
}

void TestSettingsDialog::emptyLogFolderOnOk()
{
    open();
    child<QGroupBox>("applicationLogGroup")->setChecked(true);
    type("lineEditApplicationLogDirectory", "");
    click("okbutton");
    // With the log group on and an empty folder field, OK stores the current directory in LOGDIR,
    // while the global LOGDIR becomes empty.
    QCOMPARE(m_folder->stored("LOGDIR"), QDir::currentPath());
    QCOMPARE(LOGDIR.load(), QString());
}

void TestSettingsDialog::idFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("complete");
    // Columns: the text that is typed, the text the field then shows, and whether OK and Apply
    // become enabled.
    QTest::newRow("four digits") << "soc_vidvalue" << "80aF" << "80aF" << true;
    QTest::newRow("too short") << "soc_pidvalue" << "e00" << "e00" << false;
    // The letters are refused as they are typed, so only "12" remains. That is too short, so both
    // buttons stay disabled.
    QTest::newRow("letters refused") << "pos_vidvalue" << "zz12" << "12" << false;
    QTest::newRow("fifth digit cut") << "pos_pidvalue" << "123456" << "1234" << true;
    QTest::newRow("empty") << "mos_vidvalue" << "" << "" << false;
    QTest::newRow("blank refused") << "mos_pidvalue" << "0a 16" << "0a16" << true;
    QTest::newRow("gp flag") << "gpflagvalue" << "0x12" << "0x12" << true;
    QTest::newRow("gp flag without prefix") << "gpflagvalue" << "80000045" << "80000045" << true;
    QTest::newRow("gp flag prefix only") << "gpflagvalue" << "0x" << "0x" << false;
    // The "g" is refused, so "0x1" remains, which is a complete hex value.
    QTest::newRow("gp flag not hex") << "gpflagvalue" << "0xg1" << "0x1" << true;
    // The text is cut at maxLength 10, so the final "1" is dropped.
    QTest::newRow("gp flag too long") << "gpflagvalue" << "0x800000451" << "0x80000045" << true;
}

// The six ids take exactly 4 hex digits and the GP flag a hex value: other
// characters are refused as they are typed, and OK and Apply wait until
// every field is complete.
void TestSettingsDialog::idFields()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, complete);
    open();
    const QMap<QString, QString> before = m_folder->stored();
    type(qPrintable(field), typed);
    QCOMPARE(child<QLineEdit>(qPrintable(field))->text(), shown);
    QCOMPARE(child<QPushButton>("okbutton")->isEnabled(), complete);
    QCOMPARE(child<QPushButton>("applybutton")->isEnabled(), complete);
    // Clicks on disabled buttons do nothing. When the fields are complete, Apply then OK closes
    // the dialog; otherwise the dialog stays open and the file is untouched.
    click("applybutton");
    click("okbutton");
    QCOMPARE(m_dialog->isVisible(), !complete);
    if (!complete)
        QCOMPARE(m_folder->stored(), before);
}

// An operator who may not write the settings file is told so in the dialog
// at every save (the log warns once); OK then keeps the dialog open. The
// values still act for this run.
void TestSettingsDialog::unwritableFileIsShown()
{
    m_folder->blockWrites();
    open();
    const QString unwritable =
        "Cannot write the settings file " + m_folder->filePath() + ": changed settings will not be kept";
    auto* failure = child<QLabel>("label_saveError");
    // The write failure is already shown after the load, before any button is pressed.
    QVERIFY(failure->isVisible());
    QCOMPARE(failure->text(), unwritable);

    child<QSpinBox>("spinBoxK_OS_FLASH_STUCK")->setValue(77);
    click("okbutton");
    // OK keeps the dialog open while the failure is shown, but the new value 77 still takes effect
    // for this run.
    QVERIFY(m_dialog->isVisible());
    QVERIFY(failure->isVisible());
    QCOMPARE(failure->text(), unwritable);
    QCOMPARE(OS_FLASH_STUCK.load(), 77);
    click("applybutton");
    QVERIFY(failure->isVisible());
    // Apply, restore and saveLogLevel each try to write again, and the label stays shown after
    // each of them.
    click("general_restore_default");
    QVERIFY(failure->isVisible());
    m_dialog->saveLogLevel(4);
    QVERIFY(m_dialog->showsWriteFailure());
    // After four failed writes, the log has warned only once.
    QCOMPARE(m_log->count(WARNING, unwritable), 1);
    QVERIFY(QFileInfo(m_folder->path() + "/TOLVEX").isFile());
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
