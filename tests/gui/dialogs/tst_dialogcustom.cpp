/*
 * Checks DialogCustom through its child widgets found by object name. The slots cover its default
 * and changed texts, the result and signal each way of closing gives, hiding the custom button and
 * icon, and a saved screenshot. The result test also checks the order: the result is set and the
 * dialog hidden before the button's signal goes out.
 */
#include "DialogCustom.h"
#include "GuiTestMain.h"
#include "Screenshots.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace {

QPushButton* button(DialogCustom& dialog, const char* name)
{
    // Returns null when no child has that name, and the callers use the result without checking
    // it.
    return dialog.findChild<QPushButton*>(QLatin1String(name));
}

} // namespace

class TestDialogCustom : public QObject
{
    Q_OBJECT

private slots:
    void formTexts()
    {
        DialogCustom dialog;
        // These are the form's default texts, shown until setText or setCustomButtonText replace
        // them.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(button(dialog, "pushButton_ok")->text(), QStringLiteral("OK"));
        QCOMPARE(button(dialog, "pushButton_custom")->text(), QStringLiteral("custom_button"));
        auto* text = dialog.findChild<QLabel*>(QStringLiteral("label_text"));
        QCOMPARE(text->text(), QStringLiteral("custom_text"));
        dialog.setText(QStringLiteral("Flash anyway?"));
        dialog.setCustomButtonText(QStringLiteral("Flash"));
        QCOMPARE(text->text(), QStringLiteral("Flash anyway?"));
        QCOMPARE(button(dialog, "pushButton_custom")->text(), QStringLiteral("Flash"));
        // The icon label shows a pixmap by default.
        QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("label_icon"))->pixmap().isNull());
    }

    void result_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("okSignals");
        QTest::addColumn<int>("customSignals");
        // OK gives result 0 and okClicked, custom gives 1 and customButtonClicked, and Escape
        // gives 0 with neither signal.
        QTest::newRow("OK") << "pushButton_ok" << 0 << 1 << 0;
        QTest::newRow("custom") << "pushButton_custom" << 1 << 0 << 1;
        QTest::newRow("Escape") << "" << 0 << 0 << 0;
    }

    // The result is set before the button's signal goes out.
    void result()
    {
        QFETCH(QString, press);
        QFETCH(int, result);
        QFETCH(int, okSignals);
        QFETCH(int, customSignals);
        DialogCustom dialog;
        QSignalSpy finished(&dialog, &QDialog::finished);
        QSignalSpy ok(&dialog, &DialogCustom::okClicked);
        QSignalSpy custom(&dialog, &DialogCustom::customButtonClicked);
        int resultWhenSignalled = -1;
        // Stores -2 if the dialog is still visible when the signal arrives, otherwise its result.
        // Matching the expected result therefore proves the dialog had closed and set its result
        // first.
        auto record = [&] { resultWhenSignalled = dialog.isVisible() ? -2 : dialog.result(); };
        connect(&dialog, &DialogCustom::okClicked, this, record);
        connect(&dialog, &DialogCustom::customButtonClicked, this, record);
        // open() returns at once, so clicks and keys can be sent without a nested event loop.
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        // An empty press stands for the Escape key.
        if (press.isEmpty())
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.findChild<QPushButton*>(press), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        // The finished signal carries the same value as result().
        QCOMPARE(finished.at(0).at(0).toInt(), result);
        QCOMPARE(dialog.result(), result);
        QCOMPARE(ok.count(), okSignals);
        QCOMPARE(custom.count(), customSignals);
        // Skipped for Escape: neither signal fires there, so resultWhenSignalled stays -1.
        if (!press.isEmpty())
            QCOMPARE(resultWhenSignalled, result);
    }

    void withoutCustomButtonItIsAPlainMessageBox()
    {
        DialogCustom dialog;
        dialog.setCustomButtonVisible(false);
        dialog.setIconVisible(false);
        QVERIFY(button(dialog, "pushButton_custom")->isHidden());
        // Hiding the custom button also disables it, and showing it again enables it, as the next
        // two checks confirm.
        QVERIFY(!button(dialog, "pushButton_custom")->isEnabled());
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("label_icon"))->isHidden());
        dialog.setCustomButtonVisible(true);
        QVERIFY(!button(dialog, "pushButton_custom")->isHidden());
        QVERIFY(button(dialog, "pushButton_custom")->isEnabled());
    }

    void screenshotOfTheBox()
    {
        DialogCustom dialog;
        // A title and a two-line text are set so the picture shows a filled-in box.
        dialog.setWindowTitle(QStringLiteral("Brannox"));
        dialog.setText(QStringLiteral("Some logs are still pending on the device.\nFlash it anyway?"));
        dialog.setCustomButtonText(QStringLiteral("Flash anyway"));
        QVERIFY(!saveScreenshot(&dialog, screenshotName(QStringLiteral("custom-message-box"))).isEmpty());
    }
};

BNX_GUI_TEST_MAIN(TestDialogCustom)
#include "tst_dialogcustom.moc"
