// The custom flash-file editor tab: its form, templates, image kinds, the
// command table, the GP flag, registration, saving, loading and drops.

#include "FlashCustomWidget.h"
#include "GuiTestMain.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"

#include "DialogXml.h"
#include "FileManager.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>

#include <memory>

namespace {

// Qt Test suite that drives a FlashCustomWidget through its named child widgets, so each check
// goes through the form as a user would. The helpers in the anonymous namespace find children by
// object name, read the command table and the model's command list, click buttons and send
// synthetic drag and drop events. Each test builds a fresh editor, usually calls init() first,
// acts on it, then checks three places: the table, editor.model(), and the FileManager from
// getFlashFile(), whose pointer changing shows the file was registered again. ScriptedInteraction
// answers file choosers and message boxes queued in advance, LogCapture records log lines, and
// changes that reach the model later are awaited with QTRY macros bounded by WAIT_MS.
constexpr int WAIT_MS = 30000;

// Finds a descendant of the given type by object name, searching the whole tree. qFatal aborts the
// entire run, so a renamed or retyped widget stops every test at once instead of failing one
// check.
template <typename T>
T* child(const QWidget& editor, const QString& name)
{
    auto* found = editor.findChild<T*>(name);
    if (!found)
        qFatal("no %s in the editor", qPrintable(name));
    return found;
}

// The table is looked up again on every call, so helpers never hold a pointer across an action
// that might rebuild it.
QTableWidget* table(const QWidget& editor)
{
    return child<QTableWidget>(editor, QStringLiteral("tableCmd_fastboot"));
}

// Reads the first four cells of one row, in column order, matching the four columns checked in
// formBeforeInit; the row must have all four items set.
QStringList rowTexts(const QWidget& editor, int row)
{
    QStringList cells;
    for (int column = 0; column < 4; ++column)
        cells << table(editor)->item(row, column)->text();
    return cells;
}

// Command strings as the table shows them, from column 0 of every row; set against modelTexts, it
// tells whether an edit has reached the model yet.
QStringList columnTexts(const QWidget& editor)
{
    QStringList texts;
    for (int row = 0; row < table(editor)->rowCount(); ++row)
        texts << table(editor)->item(row, 0)->text();
    return texts;
}

// Command strings as the model holds them, independent of the table, so tests can tell a table
// edit apart from its arrival in the model.
QStringList modelTexts(const FlashCustomWidget& editor)
{
    QStringList texts;
    for (const FlashCommand& command : editor.model().commands())
        texts << command.string;
    return texts;
}

// Takes any QAbstractButton, so the same helper clicks check boxes, push buttons and tool buttons.
// click() runs the widget's handlers at once, as a real click would.
void click(const QWidget& editor, const QString& name)
{
    child<QAbstractButton>(editor, name)->click();
}

// Reads the first QTextEdit inside the preview dialog; the dialog does not have to be shown, since
// initRegistersTheFastbootTemplate reads it without opening it.
QString previewText(const FlashCustomWidget& editor)
{
    return editor.previewDialog()->findChild<QTextEdit*>()->toPlainText();
}

// Clearing first makes the selection exactly the listed rows. The Rows flag widens each column-0
// index to its whole row, which is why commandsMoveAsABlock can find the last column selected.
void selectRows(QWidget& editor, const QList<int>& rows)
{
    table(editor)->clearSelection();
    QItemSelectionModel* selection = table(editor)->selectionModel();
    for (int row : rows)
        selection->select(table(editor)->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Sends a drag-enter and, when asked, a drop of a local file to a widget;
// returns the drop action the widget set.
Qt::DropAction dropFile(QWidget* target, const QString& path, bool drop)
{
    // Both events point at this MIME object on the stack; that is fine because sendEvent delivers
    // synchronously. An empty path leaves it without URLs, modelling a drag that carries no file.
    QMimeData mime;
    if (!path.isEmpty())
        mime.setUrls({QUrl::fromLocalFile(path)});
    // The drag-enter proposes a copy; with drop false, the action the handler left on it is
    // returned, which shows whether the widget would take the file.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!drop)
        return enter.dropAction();
    // The drop goes to the same widget at the same point, only after the enter, as a real drag
    // would deliver them.
    QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropEvent);
    return dropEvent.dropAction();
}

} // namespace

// Each private slot is a test run by QtTest in declaration order, with init() before each one; a
// _data slot's rows run its test once per row. The folder member lives as long as this object, so
// files written by one test stay for later ones.
class TestFlashCustomWidget : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The form binds every slot by name; a slot without its signal is a fault.
        QTest::failOnWarning(QRegularExpression("No matching signal"));
        // The directory is made when the test object is built; if it could not be made, every test
        // fails here rather than writing files somewhere else.
        QVERIFY(folder.isValid());
    }

    // Checks the form before init(): the default template name, three templates, an empty
    // four-column table, no ticked box, eleven tool buttons, and an empty model of type 0.
    void formBeforeInit()
    {
        FlashCustomWidget editor;
        QCOMPARE(editor.objectName(), QStringLiteral("FlashCustomWidget"));
        QCOMPARE(child<QComboBox>(editor, "comboBoxFlashFileTemplate")->currentText(),
                 QStringLiteral("system (blankphone)"));
        QCOMPARE(child<QComboBox>(editor, "comboBoxFlashFileTemplate")->count(), 3);
        QCOMPARE(table(editor)->columnCount(), 4);
        QCOMPARE(table(editor)->rowCount(), 0);
        QCOMPARE(table(editor)->horizontalHeaderItem(1)->text(), QStringLiteral("Timeout (ms)"));
        QCOMPARE(table(editor)->columnWidth(0), 350);
        // QVERIFY2 puts the offending box's object name in the failure message.
        for (QCheckBox* box : editor.findChildren<QCheckBox*>())
            QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
        QCOMPARE(editor.findChildren<QToolButton*>().size(), 11);
        QCOMPARE(editor.model().type(), 0);
        QVERIFY(editor.model().commands().isEmpty());

        // Not initialised: the GP flag neither colours nor registers.
        QLineEdit* gpFlag = child<QLineEdit>(editor, "txtGPFlag");
        // The colour is taken before typing, so an equal colour afterwards proves typing changed
        // nothing.
        const QColor base = gpFlag->palette().color(QPalette::Base);
        QTest::keyClicks(gpFlag, "0x12345678");
        QCOMPARE(gpFlag->palette().color(QPalette::Base), base);
        // Nothing has been registered yet, so there is no FileManager to return.
        QVERIFY(editor.getFlashFile().isNull());
        QCOMPARE(editor.getFlashFileName(), QStringLiteral("Custom flash file"));
    }

    void initRegistersTheFastbootTemplate()
    {
        FlashCustomWidget editor;
        // The spy is attached before init(), so it counts the registration that init() itself
        // performs.
        QSignalSpy changed(&editor, &FlashCustomWidget::flashFileChanged);
        editor.init();
        // Exactly one registration comes from init().
        QCOMPARE(changed.size(), 1);
        QCOMPARE(columnTexts(editor), QStringList{"fastboot continue"});
        // Cells are command, timeout, the column-2 value and description; the fastboot template's
        // single command waits 45000 ms.
        QCOMPARE(rowTexts(editor, 0), (QStringList{"fastboot continue", "45000", "2", "fastboot continue"}));
        const QSharedPointer<FileManager> file = editor.getFlashFile();
        QVERIFY(file);
        QVERIFY(file->isValid());
        QCOMPARE(file->getFlashType(), 2);
        QCOMPARE(file->getDescription(), QStringLiteral("Custom fastboot flash"));
        QCOMPARE(file->getGpFlag(), QStringLiteral("0x80000045"));
        const QString shown = previewText(editor);
        QVERIFY(shown.contains("<id>fastboot</id>"));
        QVERIFY(shown.contains("<string>fastboot continue</string>"));
        QVERIFY(shown.contains("<timeout>45000</timeout>"));
        // The preview shows the model's own document text exactly, not a separate rendering of it.
        QCOMPARE(shown, editor.model().documentText());
        // Green base colour marks the template's GP flag as valid.
        QCOMPARE(child<QLineEdit>(editor, "txtGPFlag")->palette().color(QPalette::Base), QColor(0, 255, 0));
        // The XXR DnX box is disabled under the fastboot template and only enabled under
        // blankphone, as templatesSwitch shows.
        QVERIFY(!child<QCheckBox>(editor, "checkBox_XXR_DNX")->isEnabled());
    }

    // From its results, index 2 is the adb template, index 0 system (blankphone) and index 1
    // fastboot.
    void templatesSwitch()
    {
        // The capture is made before the editor, so it also records what init() logs.
        LogCapture log;
        FlashCustomWidget editor;
        editor.init();
        const QSharedPointer<FileManager> fastboot = editor.getFlashFile();
        QComboBox* combo = child<QComboBox>(editor, "comboBoxFlashFileTemplate");
        // The editor logs this already during init(), before any template change.
        QVERIFY(log.has(DEBUG, "XXR DnX and Soft Fuse disabled"));

        // Changing the index from code triggers the same switch as a user choosing the template.
        combo->setCurrentIndex(2);
        QCOMPARE(columnTexts(editor), QStringList{"adb wait-for-device"});
        QCOMPARE(editor.getFlashFile()->getDescription(), QStringLiteral("Custom ADB flash"));

        // Blankphone has no commands; it shows the info label and enables the XXR DnX and soft
        // fuse fields.
        combo->setCurrentIndex(0);
        QVERIFY(columnTexts(editor).isEmpty());
        QVERIFY(child<QLabel>(editor, "label_userInfos")->isVisibleTo(&editor));
        QVERIFY(child<QLabel>(editor, "label_userInfos")->text().startsWith("Vantix will be used"));
        QVERIFY(child<QCheckBox>(editor, "checkBox_XXR_DNX")->isEnabled());
        QVERIFY(child<QLineEdit>(editor, "txtSoftFuse")->isEnabled());
        // No firmware: refused, the adb file stays registered.
        QVERIFY(log.has(ERROR, "A required ingredient for blankphone is still missing"));
        QCOMPARE(editor.getFlashFile()->getDescription(), QStringLiteral("Custom ADB flash"));

        // Back to fastboot the label hides, the XXR chooser is disabled and the fastboot command
        // returns.
        combo->setCurrentIndex(1);
        QVERIFY(!child<QLabel>(editor, "label_userInfos")->isVisibleTo(&editor));
        QVERIFY(!child<QToolButton>(editor, "chooseXXRdnx")->isEnabled());
        QCOMPARE(columnTexts(editor), QStringList{"fastboot continue"});
    }

    // Ticking a kind inserts its flash command before fastboot continue; unticking removes it
    // again.
    void kindsAddAndRemoveTheirCommands()
    {
        ScriptedInteraction user;
        FlashCustomWidget editor;
        editor.init();
        const QString boot = folder.filePath("boot.img");
        const QString radio = folder.filePath("radio.fls");
        writeTestFile(boot, "b");
        writeTestFile(radio, "r");

        // A file already in the field: no chooser.
        const QSharedPointer<FileManager> before = editor.getFlashFile();
        child<QLineEdit>(editor, "txtBoot")->setText(boot);
        click(editor, "checkBox_Boot");
        // The field already names an existing file, so no chooser is asked.
        QCOMPARE(user.questions().size(), 0);
        // The table and model update later, hence QTRY; the boot command goes in front of fastboot
        // continue.
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(editor),
                                  (QStringList{"fastboot flash boot $kernel_file", "fastboot continue"}), WAIT_MS);
        // A new FileManager is registered once the kind's file is in the model.
        QTRY_VERIFY_WITH_TIMEOUT(editor.getFlashFile() != before, WAIT_MS);
        QCOMPARE(editor.getFlashFile()->getKernelFile(), boot);
        QVERIFY(previewText(editor).contains(boot));

        // The picker asks for a file and ticks the box.
        user.chooseFiles({radio});
        // The picker takes the one queued answer, fills the field and ticks the box itself.
        click(editor, "chooseModem");
        QCOMPARE(user.questions().at(0).title, QStringLiteral("Select file"));
        QVERIFY(child<QCheckBox>(editor, "checkBox_Modem")->isChecked());
        // value(0) yields an empty string on an empty table, so the wait keeps polling instead of
        // failing early.
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(editor).value(0), QStringLiteral("fastboot flash radio $modem_file"),
                                  WAIT_MS);

        // A cancelled chooser leaves the box unticked and the model alone.
        click(editor, "checkBox_SystemOs");
        QVERIFY(!child<QCheckBox>(editor, "checkBox_SystemOs")->isChecked());
        // The model gains no SYSTEM entry from the cancelled choice.
        QVERIFY(!editor.model().files().contains("SYSTEM"));

        // Unticking removes the kind's commands; the field keeps the path.
        click(editor, "checkBox_Boot");
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(editor),
                                  (QStringList{"fastboot flash radio $modem_file", "fastboot continue"}), WAIT_MS);
        // Unticking clears only the commands; the path remains ready for the next tick.
        QCOMPARE(child<QLineEdit>(editor, "txtBoot")->text(), boot);
    }

    // A box ticked while its field names a file that is gone asks for a
    // file, as with an empty field: the gone path never reaches the model.
    void aGoneFileInTheFieldIsAskedFor_data()
    {
        // gone sets the field to a path that does not exist; otherwise the field is empty.
        QTest::addColumn<bool>("gone");
        // choose queues one file for the chooser; false queues an empty list, which cancels it.
        QTest::addColumn<bool>("choose");
        QTest::newRow("gone file, another chosen") << true << true;
        QTest::newRow("gone file, chooser cancelled") << true << false;
        QTest::newRow("empty field, chosen") << false << true;
    }
    void aGoneFileInTheFieldIsAskedFor()
    {
        QFETCH(bool, gone);
        QFETCH(bool, choose);
        ScriptedInteraction user;
        FlashCustomWidget editor;
        editor.init();
        const QString chosen = folder.filePath("kernel-chosen.img");
        writeTestFile(chosen, "k");
        QLineEdit* field = child<QLineEdit>(editor, "txtBoot");
        // The missing path sits under a subfolder that is never created in folder.
        field->setText(gone ? folder.filePath("no/such/kernel.img") : QString());
        user.chooseFiles(choose ? QStringList{chosen} : QStringList());
        click(editor, "checkBox_Boot");
        // In all three rows exactly one chooser opens, whether the field was empty or named a
        // missing file.
        QCOMPARE(user.questions().size(), 1);
        QCOMPARE(user.questions().at(0).title, QStringLiteral("Select file"));
        QCOMPARE(child<QCheckBox>(editor, "checkBox_Boot")->isChecked(), choose);
        // KERNEL is the chosen file, or empty on cancel; the gone path is never stored.
        QCOMPARE(editor.model().file("KERNEL"), choose ? chosen : QString());
        // The field is updated only after a choice; on cancel its text is not checked.
        if (choose)
            QCOMPARE(field->text(), chosen);
    }

    // The system kind adds two commands, an erase before the flash, and unticking removes both.
    void systemKindAddsTheEraseCommand()
    {
        ScriptedInteraction user;
        FlashCustomWidget editor;
        editor.init();
        const QString system = folder.filePath("system.img");
        writeTestFile(system, "s");
        user.chooseFiles({system});
        click(editor, "checkBox_SystemOs");
        // Expected order: erase system, flash system, then the template's fastboot continue.
        QTRY_COMPARE_WITH_TIMEOUT(
            columnTexts(editor),
            (QStringList{"fastboot erase system", "fastboot flash system $system_file", "fastboot continue"}), WAIT_MS);
        click(editor, "checkBox_SystemOs");
        // Both system commands leave together, restoring the single template command.
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(editor), QStringList{"fastboot continue"}, WAIT_MS);
    }

    void commandsAddedEditedAndRemoved()
    {
        FlashCustomWidget editor;
        editor.init();
        // Starting from an empty table, the row indexes below count from zero.
        click(editor, "clearCmd");
        QCOMPARE(table(editor)->rowCount(), 0);
        const QSharedPointer<FileManager> registered = editor.getFlashFile();

        // addCmd appends a row with default cells: cmd, 5000 ms, 2 and description.
        click(editor, "addCmd");
        QCOMPARE(rowTexts(editor, 0), (QStringList{"cmd", "5000", "2", "description"}));
        QCOMPARE(editor.model().commands().size(), 1);
        QCOMPARE(editor.model().commands().at(0).timeout, 5000);
        QVERIFY(previewText(editor).contains("<timeout>5000</timeout>"));
        // Adding a command updates the model and preview but registers no new FileManager.
        QCOMPARE(editor.getFlashFile(), registered);

        // An edit reaches the model on a later turn; letters read as 0.
        table(editor)->item(0, 1)->setText("abc");
        // The timeout is edited first and the command second; waiting on the second edit and then
        // checking the first relies on edits reaching the model in order.
        table(editor)->item(0, 0)->setText("fastboot reboot");
        QTRY_COMPARE_WITH_TIMEOUT(editor.model().commands().at(0).string, QStringLiteral("fastboot reboot"), WAIT_MS);
        QCOMPARE(editor.model().commands().at(0).timeout, 0);
        // The preview is regenerated with the parsed timeout of 0.
        QVERIFY(previewText(editor).contains("<timeout>0</timeout>"));

        // Each new row is appended, so its index is i; rows become c1 to c4 after row 0.
        for (int i = 1; i < 5; ++i) {
            click(editor, "addCmd");
            table(editor)->item(i, 0)->setText(QStringLiteral("c%1").arg(i));
        }
        QTRY_COMPARE_WITH_TIMEOUT(modelTexts(editor), (QStringList{"fastboot reboot", "c1", "c2", "c3", "c4"}),
                                  WAIT_MS);
        // A non-adjacent selection of rows 1, 3 and 4 is removed in one click.
        selectRows(editor, {1, 3, 4});
        click(editor, "removeCmd");
        // Removal updates table and model at once, with no QTRY needed.
        QCOMPARE(columnTexts(editor), (QStringList{"fastboot reboot", "c2"}));
        QCOMPARE(modelTexts(editor), (QStringList{"fastboot reboot", "c2"}));
    }

    // Selected rows move together and stay selected. Trace: c0,c1,c2,c3,c4 with rows 1-2 selected,
    // after one Down c0,c3,c1,c2,c4, after the second c0,c3,c4,c1,c2.
    void commandsMoveAsABlock()
    {
        FlashCustomWidget editor;
        editor.init();
        click(editor, "clearCmd");
        for (int i = 0; i < 5; ++i) {
            click(editor, "addCmd");
            table(editor)->item(i, 0)->setText(QStringLiteral("c%1").arg(i));
        }
        // Waiting on c4, the last edit, before moving keeps the model and table in step.
        QTRY_COMPARE_WITH_TIMEOUT(modelTexts(editor).value(4), QStringLiteral("c4"), WAIT_MS);
        selectRows(editor, {1, 2});
        // The spy is attached after setup, so it counts only the two moves.
        QSignalSpy changed(&editor, &FlashCustomWidget::flashFileChanged);
        click(editor, "downCmd");
        click(editor, "downCmd");
        QCOMPARE(columnTexts(editor), (QStringList{"c0", "c3", "c4", "c1", "c2"}));
        QCOMPARE(modelTexts(editor), (QStringList{"c0", "c3", "c4", "c1", "c2"}));
        // The selection follows the block to rows 3 and 4; item(4, 3) shows whole rows stay
        // selected.
        QVERIFY(table(editor)->item(3, 0)->isSelected());
        QVERIFY(table(editor)->item(4, 3)->isSelected());
        QVERIFY(!table(editor)->item(2, 0)->isSelected());
        // With the block at the bottom, Down is disabled.
        QVERIFY(!child<QPushButton>(editor, "downCmd")->isEnabled());
        QCOMPARE(changed.size(), 2); // every move registers

        // Down at the end does nothing; Up moves the block back.
        child<QPushButton>(editor, "downCmd")->setEnabled(true);
        click(editor, "downCmd");
        QCOMPARE(columnTexts(editor), (QStringList{"c0", "c3", "c4", "c1", "c2"}));
        // Up moves the block at rows 3-4 to rows 2-3, swapping it with c4: c0,c3,c1,c2,c4.
        click(editor, "upCmd");
        QCOMPARE(columnTexts(editor), (QStringList{"c0", "c3", "c1", "c2", "c4"}));
        // The buttons follow the selection: with row 0 selected Up is off while Down and Remove
        // are on.
        selectRows(editor, {0});
        QVERIFY(!child<QPushButton>(editor, "upCmd")->isEnabled());
        QVERIFY(child<QPushButton>(editor, "downCmd")->isEnabled());
        QVERIFY(child<QPushButton>(editor, "removeCmd")->isEnabled());
    }

    // An incomplete flag turns the field red and is not registered; once it is whole again the
    // field turns green and a new file carries it.
    void gpFlagIsRedUntilValid()
    {
        FlashCustomWidget editor;
        editor.init();
        QLineEdit* gpFlag = child<QLineEdit>(editor, "txtGPFlag");
        QCOMPARE(gpFlag->text(), QStringLiteral("0x80000045"));
        const QSharedPointer<FileManager> before = editor.getFlashFile();

        // Position 10 is the end of the ten-character template value.
        gpFlag->setCursorPosition(10);
        // One backspace leaves nine characters, which the editor treats as incomplete.
        QTest::keyClick(gpFlag, Qt::Key_Backspace);
        QCOMPARE(gpFlag->text(), QStringLiteral("0x8000004"));
        QCOMPARE(gpFlag->palette().color(QPalette::Base), QColor(255, 0, 0));
        QCOMPARE(editor.getFlashFile(), before);

        // Typing a lower-case hex digit makes ten characters again, accepted as typed.
        QTest::keyClick(gpFlag, Qt::Key_A);
        QCOMPARE(gpFlag->text(), QStringLiteral("0x8000004a"));
        QCOMPARE(gpFlag->palette().color(QPalette::Base), QColor(0, 255, 0));
        QVERIFY(editor.getFlashFile() != before);
        QCOMPARE(editor.getFlashFile()->getGpFlag(), QStringLiteral("0x8000004a"));
        QCOMPARE(editor.model().gpFlag(), QStringLiteral("0x8000004a"));
    }

    // A half-typed GP flag is never registered, not even by the moves of
    // the command table that register the file.
    void halfTypedGpFlagIsNotRegistered_data()
    {
        // erased is the number of backspaces from the end of the template flag 0x80000045.
        QTest::addColumn<int>("erased");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("completion");
        // Removing one digit leaves 0x8000004; typing 7 completes it.
        QTest::newRow("one digit short") << 1 << "0x8000004" << "7";
        // Removing all eight digits leaves only 0x; eight new digits complete it.
        QTest::newRow("no digits") << 8 << "0x" << "1234abcd";
    }
    void halfTypedGpFlagIsNotRegistered()
    {
        QFETCH(int, erased);
        QFETCH(QString, typed);
        QFETCH(QString, completion);
        FlashCustomWidget editor;
        editor.init();
        QLineEdit* gpFlag = child<QLineEdit>(editor, "txtGPFlag");
        gpFlag->setCursorPosition(10);
        for (int i = 0; i < erased; ++i)
            QTest::keyClick(gpFlag, Qt::Key_Backspace);
        QCOMPARE(gpFlag->text(), typed);

        // Two added rows follow fastboot continue, giving three rows, so row 2 can move up.
        click(editor, "addCmd");
        click(editor, "addCmd");
        const QSharedPointer<FileManager> before = editor.getFlashFile();
        selectRows(editor, {2});
        click(editor, "upCmd");
        // The move registers a new file, yet that file carries the last valid flag, not the
        // half-typed one.
        QVERIFY(editor.getFlashFile() != before); // the move registered
        QCOMPARE(editor.model().gpFlag(), QStringLiteral("0x80000045"));
        QCOMPARE(editor.getFlashFile()->getGpFlag(), QStringLiteral("0x80000045"));
        // The field stays red after the registration, since its text is still incomplete.
        QCOMPARE(gpFlag->palette().color(QPalette::Base), QColor(255, 0, 0));

        // Once whole, it is taken.
        QTest::keyClicks(gpFlag, completion);
        // The completion brings the field back to ten characters.
        QCOMPARE(gpFlag->text().size(), 10);
        QCOMPARE(editor.getFlashFile()->getGpFlag(), gpFlag->text());
        QCOMPARE(gpFlag->palette().color(QPalette::Base), QColor(0, 255, 0));
    }

    // A flash.xml in the folder of an unpacked archive may only name images
    // inside that folder, as for the local tab: one that reaches out is
    // refused and the registered file stays.
    void imagesOutsideAnUnpackedArchiveAreRefused_data()
    {
        // archiveBeside writes build.zip next to the build folder, the layout that makes build
        // count as an unpacked archive.
        QTest::addColumn<bool>("archiveBeside");
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("loaded");
        // A name is read relative to the flash.xml folder, so ../outside.img points at the image
        // in dir.
        QTest::newRow("archive folder, image outside") << true << "../outside.img" << false;
        QTest::newRow("archive folder, image inside") << true << "inside.img" << true;
        QTest::newRow("plain folder, image beside it") << false << "../outside.img" << true;
    }
    void imagesOutsideAnUnpackedArchiveAreRefused()
    {
        QFETCH(bool, archiveBeside);
        QFETCH(QString, image);
        QFETCH(bool, loaded);
        // A private directory per row keeps build.zip from one row out of the next.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("build"));
        writeTestFile(dir.filePath("outside.img"), "o");
        writeTestFile(dir.filePath("build/inside.img"), "i");
        if (archiveBeside)
            writeTestFile(dir.filePath("build.zip"), "PK");
        const QString xml = dir.filePath("build/flash.xml");
        // The document names one KERNEL image and one command, with the adb id.
        writeTestFile(xml, QStringLiteral("<flashfile version=\"1.0\"><id>adb</id><platform>p</platform>"
                                          "<file TYPE=\"KERNEL\"><name>%1</name></file>"
                                          "<command><string>fastboot flash boot $kernel_file</string></command>"
                                          "</flashfile>")
                               .arg(image)
                               .toUtf8());
        // What the local tab makes of the same file.
        FileManager local(nullptr);
        local.loadFlashFile(xml, false);
        QCOMPARE(local.isValid(), loaded);

        // The editor's outcome must match the local tab's outcome for the same file.
        FlashCustomWidget editor;
        editor.init();
        const QSharedPointer<FileManager> registered = editor.getFlashFile();
        // Capture starts after init(), so only lines from the drop are seen.
        LogCapture log;
        editor.openDroppedFile(xml);
        // A loaded file gives type 5; a refused one leaves the fastboot type 2 from init().
        QCOMPARE(editor.model().type(), loaded ? 5 : 2);
        // The registered file changes only when the drop is loaded.
        QCOMPARE(editor.getFlashFile() != registered, loaded);
        QCOMPARE(log.has(WARNING, "Cannot load flash file " + xml + ": an image lies outside the unpacked archive "
                                                                    "folder"),
                 !loaded);
        // The refusal also logs an error naming the image outside the folder.
        if (!loaded)
            QVERIFY(!log.texts(ERROR).filter("is outside the unpacked archive folder").isEmpty());
    }

    void blankphoneWithoutFirmwareIsRefused()
    {
        LogCapture log;
        ScriptedInteraction user;
        FlashCustomWidget editor;
        editor.init();
        // Without firmware files the blankphone switch is refused and type 2 stays registered.
        child<QComboBox>(editor, "comboBoxFlashFileTemplate")->setCurrentIndex(0);
        QVERIFY(log.has(ERROR, "A required ingredient for blankphone is still missing"));
        QCOMPARE(editor.getFlashFile()->getFlashType(), 2);

        const QString dnx = folder.filePath("dnx.bin");
        const QString ifwi = folder.filePath("ifwi.bin");
        writeTestFile(dnx, "d");
        writeTestFile(ifwi, "i");
        // Each chooser click takes one queued answer, so the files are queued just before their
        // clicks.
        user.chooseFiles({dnx});
        click(editor, "chooseFwdnx");
        user.chooseFiles({ifwi});
        click(editor, "chooseFwimage");
        // With both firmware files chosen the blankphone file registers, with flash type 0.
        QTRY_COMPARE_WITH_TIMEOUT(editor.getFlashFile()->getFlashType(), 0, WAIT_MS);
        QCOMPARE(editor.getFlashFile()->getDescription(), QStringLiteral("Custom blankphone flash"));
        QVERIFY(editor.model().commands().isEmpty()); // outside fastboot firmware adds no command
    }

    void saveAndLoadRoundTrip()
    {
        ScriptedInteraction user;
        const QString boot = folder.filePath("kernel.img");
        writeTestFile(boot, "k");
        FlashCustomWidget editor;
        editor.init();
        // Starts from the adb template, whose wait-for-device command is joined by the boot
        // command below.
        child<QComboBox>(editor, "comboBoxFlashFileTemplate")->setCurrentIndex(2);
        user.chooseFiles({boot});
        click(editor, "chooseBoot");
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(editor).size(), 2, WAIT_MS);
        // The save name has no extension; the file lands as saved.xml.
        user.chooseFiles({folder.filePath("saved")});
        click(editor, "pushButton_SaveCustomFlashFile");
        // The last question asked is the save dialog.
        QCOMPARE(user.questions().last().title, QStringLiteral("Save File"));
        const QString saved = folder.filePath("saved.xml");
        QVERIFY(QFile::exists(saved));

        // Capture starts after the save, so only the load's lines are checked for errors.
        LogCapture log;
        FlashCustomWidget loaded;
        loaded.init();
        // Attached after init(), the spy counts only the load, which registers once.
        QSignalSpy changed(&loaded, &FlashCustomWidget::flashFileChanged);
        user.chooseFiles({saved});
        click(loaded, "pushButton_LoadCustomFlashFile");
        QCOMPARE(loaded.model().commands(), editor.model().commands());
        QCOMPARE(loaded.model().files(), editor.model().files());
        // A loaded file has type 5 whatever template produced it, while the combo returns to adb.
        QCOMPARE(loaded.model().type(), 5);
        QCOMPARE(child<QComboBox>(loaded, "comboBoxFlashFileTemplate")->currentIndex(), 2);
        QVERIFY(child<QCheckBox>(loaded, "checkBox_Boot")->isChecked());
        // The boot kind is ticked and its field shows the saved path.
        QCOMPARE(child<QLineEdit>(loaded, "txtBoot")->text(), boot);
        QCOMPARE(columnTexts(loaded), columnTexts(editor));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(loaded.getFlashFile()->getDescription(), QStringLiteral("Custom ADB flash"));
        QVERIFY(loaded.getFlashFile()->isValid());
        QVERIFY(log.texts(ERROR).isEmpty());
    }

    // An OTA document loaded by drop gets type 1 and leaves the combo on index 1, already current
    // after init().
    void otaFileKeepsTheTemplate()
    {
        const QString ota = folder.filePath("update.zip");
        writeTestFile(ota, "o");
        const QString xml = folder.filePath("ota.xml");
        // The document names an OTA image and one sideload command with a timeout of 1.
        writeTestFile(xml, QStringLiteral("<flashfile version=\"1.0\"><id>ota</id><platform>p</platform>"
                                          "<file TYPE=\"OTA\"><name>%1</name></file>"
                                          "<command><string>adb sideload $ota_file</string><timeout>1</timeout>"
                                          "</command></flashfile>")
                               .arg(ota)
                               .toUtf8());
        FlashCustomWidget editor;
        editor.init();
        editor.openDroppedFile(xml);
        QCOMPARE(editor.model().type(), 1);
        QCOMPARE(child<QComboBox>(editor, "comboBoxFlashFileTemplate")->currentIndex(), 1);
        QCOMPARE(editor.getFlashFile()->getDescription(), QStringLiteral("Custom OTA flash"));
        // The OTA path from the document is carried into the registered file.
        QCOMPARE(editor.getFlashFile()->getOtaFile(), ota);
        // No box shows the OTA image, yet every generated document keeps it.
        QCOMPARE(editor.model().platform(), QStringLiteral("p"));
        // Adding a command regenerates the document, which must still hold the OTA image and
        // platform.
        click(editor, "addCmd");
        QVERIFY(previewText(editor).contains(ota));
        QVERIFY(previewText(editor).contains("<platform>p</platform>"));
    }

    void failedSavesAndLoadsAreReported()
    {
        ScriptedInteraction user;
        LogCapture log;
        FlashCustomWidget editor;
        editor.init();

        // The folder does not exist, so the save fails.
        user.chooseFiles({folder.filePath("no/such/folder/out.xml")});
        // The queued Ok answers the message box that reports the failed save.
        user.clickButton(QMessageBox::Ok);
        click(editor, "pushButton_SaveCustomFlashFile");
        // Exactly one error is logged for the failed save.
        QCOMPARE(log.texts(ERROR).size(), 1);
        QVERIFY(log.texts(ERROR).at(0).startsWith("Cannot save flash file"));
        QCOMPARE(user.questions().last().kind, QStringLiteral("QMessageBox"));
        // Every queued answer has been used.
        QCOMPARE(user.unanswered(), 0);

        const QList<FlashCommand> before = editor.model().commands();
        const QSharedPointer<FileManager> registered = editor.getFlashFile();
        // A .txt name is refused with a warning.
        user.chooseFiles({folder.filePath("flash.txt")});
        click(editor, "pushButton_LoadCustomFlashFile");
        QVERIFY(log.has(WARNING, "Please select a valid xml file"));

        const QString malformed = folder.filePath("malformed.xml");
        // A truncated document that cannot be parsed.
        writeTestFile(malformed, "<flashfile><id>adb</id>");
        user.chooseFiles({malformed});
        click(editor, "pushButton_LoadCustomFlashFile");
        // Two warnings in all, one for the .txt name and one for the malformed file.
        QCOMPARE(log.texts(WARNING).size(), 2);
        QVERIFY(log.texts(WARNING).at(1).startsWith("Cannot load flash file " + malformed));
        // Neither failed load touches the commands or the registered file.
        QCOMPARE(editor.model().commands(), before);
        QCOMPARE(editor.getFlashFile(), registered);
    }

    void dropsOnTheTableAndTheFields()
    {
        const QString radio = folder.filePath("modem.any");
        writeTestFile(radio, "m");
        FlashCustomWidget editor;
        editor.init();
        // Held as a plain QWidget; its text is read back through the property system.
        QWidget* field = child<QLineEdit>(editor, "txtModem");
        // A drop on the field is taken as a copy, fills the field and ticks the matching box.
        QCOMPARE(dropFile(field, radio, true), Qt::CopyAction);
        QVERIFY(child<QCheckBox>(editor, "checkBox_Modem")->isChecked());
        QCOMPARE(field->property("text").toString(), radio);
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(editor).value(0), QStringLiteral("fastboot flash radio $modem_file"),
                                  WAIT_MS);

        // A separate model saves an adb document to drop on the editor; reason receives the error
        // text if saving fails.
        CustomFlashFile other;
        other.applyTemplate("adb");
        QString reason;
        const QString xml = folder.filePath("dropped.xml");
        QVERIFY(other.save(xml, &reason));
        QWidget* viewport = table(editor)->viewport();
        // A drag-enter of a non-xml file over the table is refused.
        QCOMPARE(dropFile(viewport, radio, false), Qt::IgnoreAction);
        // A drop carrying no URL is refused as well.
        QCOMPARE(dropFile(viewport, QString(), true), Qt::IgnoreAction);
        // Neither refused drag changes the model.
        QCOMPARE(editor.model().type(), 2);
        QVERIFY(editor.acceptDroppedFile(xml));
        // A path never written, with an upper-case XML extension, is not accepted.
        QVERIFY(!editor.acceptDroppedFile(folder.filePath("x.XML")));
        // Dropping the saved document on the table loads it, giving type 5.
        QCOMPARE(dropFile(viewport, xml, true), Qt::CopyAction);
        QCOMPARE(editor.model().type(), 5);
        QCOMPARE(editor.getFlashFile()->getDescription(), QStringLiteral("Custom ADB flash"));
    }

    // Clearing everything empties commands and fields but keeps type 2, leaving an invalid
    // registered file.
    void clearAllKeepsTheType()
    {
        FlashCustomWidget editor;
        editor.init();
        // A leftover path that clear all must empty.
        child<QLineEdit>(editor, "txtBoot")->setText("/left/over.img");
        QSignalSpy changed(&editor, &FlashCustomWidget::flashFileChanged);
        click(editor, "pushButton_ClearAll");
        // At least one registration is expected; the exact number is left open.
        QVERIFY(changed.size() >= 1);
        QCOMPARE(editor.model().type(), 2);
        QCOMPARE(table(editor)->rowCount(), 0);
        QVERIFY(child<QLineEdit>(editor, "txtBoot")->text().isEmpty());
        QVERIFY(!editor.getFlashFile()->isValid());
    }

    // The preview dialog opens with its box, and closing the dialog unticks the box.
    void previewFollowsItsCheckBox()
    {
        FlashCustomWidget editor;
        editor.init();
        click(editor, "checkBoxShowXmlFile");
        QVERIFY(editor.previewDialog()->isVisible());
        QCOMPARE(editor.previewDialog()->windowTitle(), QStringLiteral("Flash file preview"));
        // Closing the dialog directly, not through the box, must still untick the box.
        editor.previewDialog()->close();
        QVERIFY(!child<QCheckBox>(editor, "checkBoxShowXmlFile")->isChecked());
        QVERIFY(!editor.previewDialog()->isVisible());
    }

    // However the box gets its tick (a program, a screen reader's action),
    // the preview follows it, not only a mouse click.
    void previewFollowsEveryWayOfTickingItsBox_data()
    {
        QTest::addColumn<bool>("throughAccessibility");
        QTest::newRow("set by the program") << false;
        QTest::newRow("assistive technology's toggle action") << true;
    }

    void previewFollowsEveryWayOfTickingItsBox()
    {
        QFETCH(bool, throughAccessibility);
        FlashCustomWidget editor;
        editor.init();
        auto* box = child<QCheckBox>(editor, "checkBoxShowXmlFile");
        // The lambda flips the box either by setChecked or through the accessibility toggle
        // action.
        const auto toggle = [box, throughAccessibility] {
            if (!throughAccessibility) {
                box->setChecked(!box->isChecked());
                return;
            }
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
            // A failed QVERIFY here returns from the lambda only, but the test is still marked as
            // failed.
            QVERIFY(accessible && accessible->actionInterface());
            accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        };
        toggle();
        QVERIFY(box->isChecked());
        QVERIFY(editor.previewDialog()->isVisible());
        toggle();
        QVERIFY(!box->isChecked());
        QVERIFY(!editor.previewDialog()->isVisible());
    }

    void closingEndsTheWorker()
    {
        FlashCustomWidget editor;
        editor.init();
        const QSharedPointer<FileManager> file = editor.getFlashFile();
        // The registered FileManager lives on its own worker thread, which init() starts.
        QThread* worker = file->thread();
        QVERIFY(worker->isRunning());
        // onClose() stops the worker before returning, since its finished state is checked right
        // away.
        editor.onClose();
        QVERIFY(worker->isFinished());
    }

    // Saves three pictures: the editor with boot and modem kinds, the preview, and the blankphone
    // template.
    void screenshotOfTheEditor()
    {
        ScriptedInteraction user;
        const QString boot = folder.filePath("boot.img");
        const QString modem = folder.filePath("modem.fls");
        writeTestFile(boot, "b");
        writeTestFile(modem, "m");
        FlashCustomWidget editor;
        editor.init();
        user.chooseFiles({boot});
        click(editor, "chooseBoot");
        user.chooseFiles({modem});
        click(editor, "chooseModem");
        // Three rows are awaited: the boot command, the modem command and fastboot continue.
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(editor).size(), 3, WAIT_MS);
        // A fixed size keeps the pictures the same from run to run.
        editor.resize(1000, 600);
        QVERIFY(!saveScreenshot(&editor, QStringLiteral("flashcustomwidget")).isEmpty());
        click(editor, "checkBoxShowXmlFile");
        editor.previewDialog()->resize(600, 500);
        QVERIFY(!saveScreenshot(editor.previewDialog(), QStringLiteral("flashcustomwidget-preview")).isEmpty());
        editor.previewDialog()->close();
        // The blankphone switch is refused without firmware, yet its form is still pictured.
        child<QComboBox>(editor, "comboBoxFlashFileTemplate")->setCurrentIndex(0);
        QVERIFY(!saveScreenshot(&editor, QStringLiteral("flashcustomwidget-system")).isEmpty());
    }

private:
    QTemporaryDir folder;
};

BNX_GUI_TEST_MAIN(TestFlashCustomWidget)
#include "tst_flashcustomwidget.moc"
