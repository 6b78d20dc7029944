// The one-device flash dialog: it loads the named file in a compact local
// tab, offers "Start to flash" only for a valid file, and cannot be left
// but through its two buttons.

#include "FlashBasicDialog.h"
#include "FlashBasicWidget.h"
#include "GuiTestMain.h"
#include "LocalFlashFiles.h"
#include "Screenshots.h"
#include "TestDevices.h"

#include "FileManager.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {

constexpr int LONG_WAIT_MS = 30000;

// Start is the Yes button of the dialog's button box. findChild takes the first QDialogButtonBox
// it finds, so the helpers expect the dialog to hold a single box.
QPushButton* startButton(const FlashBasicDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes);
}

// Cancel is the No button of the same box, so the Yes and No roles pick out the two buttons,
// whatever their texts say.
QPushButton* cancelButton(const FlashBasicDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::No);
}

// The FlashBasicWidget inside the dialog; its flashFileReady signal marks the end of a load for
// the spies below.
FlashBasicWidget* embeddedTab(const FlashBasicDialog& dialog)
{
    return dialog.findChild<FlashBasicWidget*>();
}

// The status line: the dialog's own label (the tab's labels are inside it).
QString statusLine(const FlashBasicDialog& dialog)
{
    // The loop returns on its first pass, so the first direct QLabel is taken; with no direct
    // label the result is an empty string.
    for (QLabel* label : dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        return label->text();
    return QString();
}

// A built Android test device in MOS status on a fixed USB port, carrying the given serial; an
// empty serial gives the Start text without a serial (see validFile_data).
FlashDevicePtr phone(const QString& serial)
{
    return TestDevice(usbPort({0, 2, 3})).android(FlashDevice::MOS_STATUS, serial).build();
}

} // namespace

// Each test builds its own FlashBasicDialog over files written by LocalFlashFiles. init renews
// those files, so one test's files never reach the next.
class TestFlashBasicDialog : public QObject
{
    Q_OBJECT

private:
    // Writes the xml and zip files, finds the real 7z and can hold an unpacking; it is renewed
    // before each test.
    LocalFlashFiles files;

    // Shows the dialog (as exec() would) and waits for the end of its load.
    static void showAndLoad(FlashBasicDialog& dialog)
    {
        // The spy is made before show(), because the load may start from the show; a spy made
        // afterwards could miss the signal.
        QSignalSpy ready(embeddedTab(dialog), &FlashBasicWidget::flashFileReady);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, LONG_WAIT_MS));
        // QTRY keeps processing events until exactly one flashFileReady has come; a second
        // emission would also fail the comparison.
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, LONG_WAIT_MS);
    }

private slots:
    void initTestCase()
    {
        // The archive tests need the real 7z; without it the whole run stops here with this
        // message.
        QVERIFY2(files.rememberRealSevenZip(), "7z (p7zip-full) is needed");
        // Window titles and message boxes are expected to carry the application name, so it is set
        // before any dialog is built.
        QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
    }

    void init()
    {
        // A fresh folder of files for each test; if it cannot be made, the test fails here.
        QVERIFY(files.renew());
    }

    void validFile_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("startText");
        // The serial closes the Start text; an empty serial leaves just "Start to flash", with no
        // trailing space.
        QTest::newRow("serial") << "ABC" << "Start to flash the device ABC";
        QTest::newRow("no serial") << "" << "Start to flash";
    }

    void validFile()
    {
        QFETCH(QString, serial);
        QFETCH(QString, startText);
        // Written without content, the file is one the dialog accepts, as the later isValid check
        // requires.
        const QString xml = files.writeXml(QStringLiteral("flash.xml"));
        FlashBasicDialog dialog(nullptr, phone(serial), xml);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Brannox"));
        QCOMPARE(startButton(dialog)->text(), startText);
        QCOMPARE(cancelButton(dialog)->text(), QStringLiteral("Cancel"));
        // Before the dialog is shown, both buttons are disabled because nothing has been loaded.
        QVERIFY(!startButton(dialog)->isEnabled());
        QVERIFY(!cancelButton(dialog)->isEnabled());
        // The style sheet of Start must contain this colour; the check only looks for the text in
        // the sheet.
        QVERIFY(startButton(dialog)->styleSheet().contains(QStringLiteral("rgb(0, 113, 197)")));
        QVERIFY(dialog.getFlashFile().isNull()); // the load waits for the dialog's loop

        // Showing the dialog starts the load, which ends before the button checks below.
        showAndLoad(dialog);
        QVERIFY(startButton(dialog)->isEnabled());
        QVERIFY(cancelButton(dialog)->isEnabled());
        QCOMPARE(statusLine(dialog), QStringLiteral("Flash file flash.xml loaded"));
        // The spy catches finished from the click. A count of 1 right after click() shows that
        // Start ends the dialog at once, within the click.
        QSignalSpy finished(&dialog, &QDialog::finished);
        startButton(dialog)->click();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // After the dialog has finished, getFlashFile still gives the loaded file, with the path
        // passed to the constructor.
        QVERIFY(dialog.getFlashFile()->isValid());
        QCOMPARE(dialog.getFlashFile()->getFlashFilePath(), xml);
    }

    void invalidFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("broken xml") << "flash.xml";
        QTest::newRow("upper-case XML") << "FLASH.XML";
        QTest::newRow("zip without xml") << "noxml.zip";
    }

    void invalidFile()
    {
        QFETCH(QString, name);
        // Zip names get an empty archive. "flash.xml" gets the unclosed "<flashfile>" fragment.
        // FLASH.XML gets valid content, so only its upper-case suffix makes it fail.
        const QString file = name.endsWith(QStringLiteral(".zip")) ? files.writeZip(name, {})
                             : files.writeXml(name, name == QStringLiteral("flash.xml")
                                                        ? QByteArray("<flashfile>")
                                                        : LocalFlashFiles::xml());
        // An empty path means the file was not written, and the checks below would prove nothing.
        QVERIFY(!file.isEmpty());
        FlashBasicDialog dialog(nullptr, phone(QStringLiteral("ABC")), file);
        showAndLoad(dialog);
        QVERIFY(!startButton(dialog)->isEnabled());
        // Cancel stays enabled after a failed load, so the dialog can still be left.
        QVERIFY(cancelButton(dialog)->isEnabled());
        // The status names the file by the bare name from the data row, not by its full path.
        QCOMPARE(statusLine(dialog), QStringLiteral("Failed to load ") + name);
        cancelButton(dialog)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Rejecting through Cancel also hides the dialog.
        QVERIFY(!dialog.isVisible());
    }

    // Escape, Enter and the window's close control do nothing, while the
    // load runs (7z held) and after it.
    void onlyTheButtonsEndIt()
    {
        // A one-xml archive, so that the load runs through 7z and holdUnpacking can stop it
        // midway.
        const QString zip = files.writeZip(QStringLiteral("build.zip"), {{"flash.xml", LocalFlashFiles::xml()}});
        const QString started = files.path(QStringLiteral("started"));
        const QString go = files.path(QStringLiteral("go"));
        // 7z is held: the started file appears once unpacking begins, and 7z goes on only after
        // the go file is written.
        files.holdUnpacking(started, go);
        FlashBasicDialog dialog(nullptr, phone(QStringLiteral("ABC")), zip);
        QSignalSpy finished(&dialog, &QDialog::finished);
        QSignalSpy ready(embeddedTab(dialog), &FlashBasicWidget::flashFileReady);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, LONG_WAIT_MS));
        // This waits until 7z has really begun, because the checks below need the load to be in
        // progress.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), LONG_WAIT_MS);
        QCOMPARE(statusLine(dialog), QStringLiteral("Loading build.zip, please wait ..."));
        // While loading, the busy bar is shown and the file line is hidden.
        QVERIFY(dialog.findChild<QWidget*>(QStringLiteral("progressBarLoading"))->isVisible());
        QVERIFY(!dialog.findChild<QWidget*>(QStringLiteral("txtArchive"))->isVisible());

        // Round 0 sends the keys while 7z is held and then releases it. Round 1 sends them again
        // after the load, also to the visible xml list.
        for (int round = 0; round < 2; ++round) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QTest::keyClick(&dialog, Qt::Key_Return);
            if (round == 1) {
                // Keys the focused xml list leaves pass up to the dialog.
                auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("comboXmlFlashFile"));
                QVERIFY(combo->isVisible());
                // Escape and Enter go to the combo itself; the dialog must still ignore them once
                // they pass up.
                QTest::keyClick(combo, Qt::Key_Escape);
                QTest::keyClick(combo, Qt::Key_Enter);
            }
            // close() returns false when the close is refused; the dialog then stays visible and
            // finished is never emitted.
            QVERIFY(!dialog.close());
            QVERIFY(dialog.isVisible());
            QCOMPARE(finished.size(), 0);
            if (round == 0) {
                // Writing go lets 7z finish; the load then ends with one flashFileReady and Start
                // enabled.
                writeTestFile(go, "go");
                QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, LONG_WAIT_MS);
                QVERIFY(startButton(dialog)->isEnabled());
            }
        }
    }

    // Another xml of the archive: Start follows the file the dialog would
    // hand over (never offered for one that is not valid).
    void choiceInsideTheDialog_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        // The valid content carries two FRU configurations. The two rows swap which entry is
        // valid, so the choice is tested in both directions.
        QTest::newRow("valid, then broken") << LocalFlashFiles::xml("fastboot", 2) << QByteArray("<flashfile>");
        QTest::newRow("broken, then valid") << QByteArray("<flashfile>") << LocalFlashFiles::xml("fastboot", 2);
    }
    void choiceInsideTheDialog()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        const QString zip =
            files.writeZip(QStringLiteral("build.zip"), {{"flash.xml", first}, {"second.xml", second}});
        FlashBasicDialog dialog(nullptr, phone(QStringLiteral("ABC")), zip);
        showAndLoad(dialog);
        // The test treats content holding an "<id>" element as the valid one; the broken fragment
        // has none.
        const bool firstValid = first.contains("<id>");
        QCOMPARE(startButton(dialog)->isEnabled(), firstValid);
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("comboXmlFlashFile"));
        // flash.xml is listed first, so index 1 is second.xml.
        QCOMPARE(combo->itemText(1), QStringLiteral("second.xml"));
        // setCurrentIndex does not emit activated, so the signal is emitted by hand, as a user's
        // pick would emit it.
        combo->setCurrentIndex(1);
        emit combo->activated(1);
        QCOMPARE(dialog.getFlashFile()->isValid(), !firstValid);
        QCOMPARE(startButton(dialog)->isEnabled(), !firstValid);
        QVERIFY(cancelButton(dialog)->isEnabled());
        // The FRU row shows only when the newly chosen file is the valid one, since only that file
        // has configurations.
        QCOMPARE(dialog.findChild<QWidget*>(QStringLiteral("widgetFruCfg"))->isVisible(), !firstValid);
    }

    // As the window runs it: modal, answered by the user's click once ready.
    void execAccepted()
    {
        const QString xml = files.writeXml(QStringLiteral("flash.xml"));
        FlashBasicDialog dialog(nullptr, phone(QStringLiteral("ABC")), xml);
        // The click is queued with a zero timer, so it runs inside exec()'s own event loop after
        // the ready handler has returned.
        connect(embeddedTab(dialog), &FlashBasicWidget::flashFileReady, &dialog,
                [&dialog] { QTimer::singleShot(0, startButton(dialog), &QPushButton::click); });
        // If the load never ends, the dialog is rejected after LONG_WAIT_MS, and the comparison
        // fails instead of blocking the run.
        QTimer::singleShot(LONG_WAIT_MS, &dialog, &QDialog::reject); // never hangs
        // exec() runs the event loop the load waits for and returns the result code that the click
        // set.
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(dialog.getFlashFile()->isValid());
    }

    void screenshotOfLoadedArchive()
    {
        // Two xml files, the first with three FRU configurations, so the screenshot shows the list
        // and the FRU row.
        const QString zip = files.writeZip(QStringLiteral("tolvex-m1-userdebug-flashfiles.zip"),
                                           {{"flash.xml", LocalFlashFiles::xml("fastboot", 3)},
                                            {"flash-erase.xml", LocalFlashFiles::xml("fastboot")}});
        FlashBasicDialog dialog(nullptr, phone(QStringLiteral("RHB7N18")), zip);
        showAndLoad(dialog);
        QVERIFY(startButton(dialog)->isEnabled());
        // saveScreenshot returns an empty path when it could not save the image.
        QVERIFY(!saveScreenshot(&dialog, QStringLiteral("flashbasicdialog_archive")).isEmpty());
    }

    // While 7z unpacks: the busy bar alone, both buttons disabled.
    void screenshotWhileLoading()
    {
        const QString zip = files.writeZip(QStringLiteral("tolvex-m1-userdebug-flashfiles.zip"),
                                           {{"flash.xml", LocalFlashFiles::xml("fastboot", 3)}});
        const QString started = files.path(QStringLiteral("started"));
        const QString go = files.path(QStringLiteral("go"));
        files.holdUnpacking(started, go);
        FlashBasicDialog dialog(nullptr, phone(QStringLiteral("RHB7N18")), zip);
        QSignalSpy ready(embeddedTab(dialog), &FlashBasicWidget::flashFileReady);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, LONG_WAIT_MS));
        // The test waits until started holds data, not merely exists, so 7z is surely inside its
        // unpacking when the picture is taken.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(started).size() > 0, LONG_WAIT_MS);
        QVERIFY(!startButton(dialog)->isEnabled());
        QVERIFY(!cancelButton(dialog)->isEnabled());
        QVERIFY(!saveScreenshot(&dialog, QStringLiteral("flashbasicdialog_loading")).isEmpty());
        // 7z is released and the load is awaited, so the dialog is not destroyed while still
        // unpacking.
        writeTestFile(go, "go");
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, LONG_WAIT_MS);
    }

    // A file that is not valid: Cancel only.
    void screenshotOfInvalidFile()
    {
        // The unclosed fragment gives a file that loads but is not valid.
        const QString xml = files.writeXml(QStringLiteral("flash.xml"), QByteArray("<flashfile>"));
        FlashBasicDialog dialog(nullptr, phone(QStringLiteral("RHB7N18")), xml);
        showAndLoad(dialog);
        QVERIFY(!startButton(dialog)->isEnabled());
        QVERIFY(!saveScreenshot(&dialog, QStringLiteral("flashbasicdialog_invalid")).isEmpty());
    }
};

BNX_GUI_TEST_MAIN(TestFlashBasicDialog)
#include "tst_flashbasicdialog.moc"
