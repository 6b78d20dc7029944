/*
 * Tests DialogXml, a read-only text viewer with a find line, and the XmlSyntaxHighlighter it can
 * attach. The find tests check case-insensitive matching shown as yellow extra selections. They
 * also check stepping with the Next button or F3 with wrap-around, restarting at the first match
 * when the find text changes or Return is pressed, and keeping the find text across setText.
 * Highlighting is read back per character from the layout formats of a plain QTextDocument holding
 * FLASH_XML. The comment-spanning state is read from each block's userState.
 */
#include "DialogXml.h"
#include "GuiTestMain.h"
#include "Screenshots.h"
#include "XmlSyntaxHighlighter.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSyntaxHighlighter>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

namespace {

QTextEdit* textView(DialogXml& dialog)
{
    // All lookups go by object name and return null when the child is absent.
    return dialog.findChild<QTextEdit*>(QStringLiteral("textEditFlashFile"));
}

QLineEdit* findLine(DialogXml& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
}

QPushButton* nextButton(DialogXml& dialog)
{
    return dialog.findChild<QPushButton*>(QStringLiteral("pushButton_find"));
}

// Where the view's selection and each match lie, as (start, end) pairs.
QPair<int, int> selectionOf(const QTextCursor& cursor)
{
    // Two pairs are equal when both select the same span, whatever the cursor's anchor side.
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

// What the highlighter gave one character: "blue", "green", "red", "grey
// italic" or "" (plain).
QString colourAt(const QTextDocument& document, int line, int column)
{
    // With plain text, each '\n' starts a new block, so line is the block number counted from 0.
    const QTextBlock block = document.findBlockByNumber(line);
    QString found;
    // Every range is scanned and a later covering range replaces an earlier answer. found stays
    // empty when no range covers the column, which reads as plain.
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (column < range.start || column >= range.start + range.length)
            continue;
        // A colour outside the four known ones gives "other", so an unexpected format fails the
        // comparison instead of passing as plain.
        const QColor colour = range.format.foreground().color();
        if (colour == QColor(Qt::darkBlue))
            found = QStringLiteral("blue");
        else if (colour == QColor(Qt::darkGreen))
            found = QStringLiteral("green");
        else if (colour == QColor(Qt::red))
            found = QStringLiteral("red");
        else if (colour == QColor(Qt::lightGray) && range.format.fontItalic())
            found = QStringLiteral("grey italic");
        else
            found = QStringLiteral("other");
    }
    return found;
}

const QString FLASH_XML = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"                         // 0
    "<flashfile version=\"1.0\">\n"                                         // 1
    "  <!-- images of the build\n"                                          // 2
    "       <code_group name=\"x\"> stays a comment\n"                      // 3
    "       still a comment\n"                                              // 4
    "  end --> <id>fastboot</id>\n"                                         // 5
    "  <file TYPE='KERNEL' data-name=\"boot\"/>\n"                          // 6
    "  <command string=\"fastboot flash boot\n"                             // 7
    "      $kernel_file\"/>\n"                                              // 8
    "</flashfile>");                                                        // 9

} // namespace

class TestDialogXml : public QObject
{
    Q_OBJECT

private slots:
    void constructionHidesAndNamesTheWindow()
    {
        // The window title is taken from the application name.
        QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
        // The second argument chooses whether the XML highlighter is attached, as the checks on
        // the document's children below show.
        DialogXml dialog(nullptr, false);
        QVERIFY(dialog.isHidden());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Brannox"));
        QVERIFY(dialog.windowFlags().testFlag(Qt::Window));
        QVERIFY(textView(dialog)->isReadOnly());
        QCOMPARE(nextButton(dialog)->text(), QStringLiteral("Next (F3)"));
        QVERIFY(!textView(dialog)->document()->findChild<QSyntaxHighlighter*>());
        DialogXml coloured(nullptr, true);
        QVERIFY(textView(coloured)->document()->findChild<XmlSyntaxHighlighter*>());
    }

    // Markup is text unless the caller asks for rich text.
    void setTextShowsPlainText()
    {
        DialogXml dialog(nullptr, false);
        dialog.setText(QStringLiteral("<b>bold?</b> &amp;"));
        // setText shows markup literally. setRichText parses it, and the pre element keeps the
        // double blank.
        QCOMPARE(textView(dialog)->toPlainText(), QStringLiteral("<b>bold?</b> &amp;"));
        dialog.setRichText(QStringLiteral("<pre>a  b</pre>"));
        QCOMPARE(textView(dialog)->toPlainText(), QStringLiteral("a  b"));
    }

    void findMarksEveryMatchWhateverItsCase()
    {
        DialogXml dialog(nullptr, false);
        // Four matches over three lines in four different cases, two of them on the last line.
        dialog.setText(QStringLiteral("Flash one\nflash two\nFLASH three fLaSh"));
        findLine(dialog)->setText(QStringLiteral("flash"));
        const auto matches = dialog.matches();
        QCOMPARE(matches.size(), 4);
        QCOMPARE(textView(dialog)->extraSelections().size(), 4);
        for (const auto& match : matches) {
            QCOMPARE(match.cursor.selectedText().toLower(), QStringLiteral("flash"));
            QCOMPARE(match.format.background().color(), QColor(Qt::yellow));
            QCOMPARE(match.format.background().style(), Qt::SolidPattern);
        }
        // Setting the find text selects the first match in the view.
        QCOMPARE(dialog.currentMatch(), 0);
        QCOMPARE(selectionOf(textView(dialog)->textCursor()), selectionOf(matches.at(0).cursor));
    }

    void nextStepsAndWraps()
    {
        DialogXml dialog(nullptr, false);
        // The empty lines push the third match well down. The third step wraps from the last match
        // back to the first.
        dialog.setText(QStringLiteral("abc\nx abc\n\n\n\n\nlast abc"));
        findLine(dialog)->setText(QStringLiteral("abc"));
        QCOMPARE(dialog.matches().size(), 3);
        QTest::mouseClick(nextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.currentMatch(), 1);
        // F3 steps the same way as the Next button.
        QTest::keyClick(&dialog, Qt::Key_F3);
        QCOMPARE(dialog.currentMatch(), 2);
        QCOMPARE(selectionOf(textView(dialog)->textCursor()), selectionOf(dialog.matches().at(2).cursor));
        QTest::mouseClick(nextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.currentMatch(), 0);
    }

    void longerFindTextOrReturnRestartsAtTheFirstMatch()
    {
        DialogXml dialog(nullptr, false);
        // Shown and made active because focus and typed keys need an active window.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog, 30000));
        dialog.setText(QStringLiteral("ab abc ab abc"));
        findLine(dialog)->setFocus();
        // "ab" matches four times, including the start of each "abc".
        QTest::keyClicks(findLine(dialog), QStringLiteral("ab"));
        QCOMPARE(dialog.matches().size(), 4);
        QTest::keyClick(&dialog, Qt::Key_F3);
        QCOMPARE(dialog.currentMatch(), 1);
        findLine(dialog)->setFocus();
        // Typing "c" narrows the search to two matches and resets the current match from 1 to 0.
        QTest::keyClick(findLine(dialog), Qt::Key_C);
        QCOMPARE(dialog.matches().size(), 2);
        QCOMPARE(dialog.currentMatch(), 0);
        QTest::keyClick(&dialog, Qt::Key_F3);
        QCOMPARE(dialog.currentMatch(), 1);
        // Return in the find line moves focus to the text view and goes back to the first match.
        QTest::keyClick(findLine(dialog), Qt::Key_Return);
        QVERIFY(textView(dialog)->hasFocus());
        QCOMPARE(dialog.currentMatch(), 0);
    }

    void setTextKeepsTheFindTextAndMarksTheNewContent()
    {
        DialogXml dialog(nullptr, false);
        // A find text set on an empty view matches nothing but is kept. When text arrives it is
        // applied: "boot" occurs three times in the new content.
        findLine(dialog)->setText(QStringLiteral("boot"));
        QCOMPARE(dialog.matches().size(), 0);
        dialog.setText(QStringLiteral("fastboot flash boot boot.img"));
        QCOMPARE(findLine(dialog)->text(), QStringLiteral("boot"));
        QCOMPARE(dialog.matches().size(), 3);
        QCOMPARE(dialog.currentMatch(), 0);
    }

    void emptyOrUnmatchedFindTextMarksNothing()
    {
        DialogXml dialog(nullptr, false);
        dialog.setText(QStringLiteral("line one\nline two"));
        findLine(dialog)->setText(QStringLiteral("line"));
        QCOMPARE(textView(dialog)->extraSelections().size(), 2);
        // An empty find text removes every mark, and currentMatch() reports -1 for no match.
        findLine(dialog)->setText(QString());
        QCOMPARE(dialog.matches().size(), 0);
        QCOMPARE(textView(dialog)->extraSelections().size(), 0);
        QCOMPARE(dialog.currentMatch(), -1);
        QTest::keyClick(&dialog, Qt::Key_F3); // nothing to step to
        QCOMPARE(dialog.currentMatch(), -1);
        findLine(dialog)->setText(QStringLiteral("absent"));
        QCOMPARE(dialog.matches().size(), 0);
        // An unmatched find text leaves the cursor at the start with no selection.
        QCOMPARE(textView(dialog)->textCursor().position(), 0);
        QVERIFY(!textView(dialog)->textCursor().hasSelection());
    }

    void escapeLeavesItOpenAndCloseEmitsClosed()
    {
        DialogXml dialog(nullptr, true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QSignalSpy closed(&dialog, &DialogXml::closed);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QSignalSpy finished(&dialog, &QDialog::finished);
        // Neither Escape nor Return closes this dialog.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::keyClick(&dialog, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        // close() still works: it emits closed but neither rejected nor finished.
        QVERIFY(dialog.close());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(rejected.count(), 0);
        QCOMPARE(finished.count(), 0);
    }

    void highlighting_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("colour");
        QTest::newRow("processing instruction") << 0 << 1 << "blue";
        QTest::newRow("its closing") << 0 << 37 << "blue";
        QTest::newRow("pi attribute name") << 0 << 6 << "green";
        QTest::newRow("pi attribute =") << 0 << 13 << "green";
        QTest::newRow("tag name") << 1 << 3 << "blue";
        QTest::newRow("value quote") << 1 << 19 << "red";
        QTest::newRow("value inside") << 1 << 21 << "red";
        QTest::newRow("tag end") << 1 << 24 << "blue";
        QTest::newRow("comment start") << 2 << 2 << "grey italic";
        QTest::newRow("comment text") << 2 << 10 << "grey italic";
        QTest::newRow("tag in comment") << 3 << 8 << "grey italic";
        QTest::newRow("value in comment") << 3 << 25 << "grey italic";
        QTest::newRow("comment line 3") << 4 << 10 << "grey italic";
        QTest::newRow("comment end") << 5 << 7 << "grey italic";
        QTest::newRow("after the comment") << 5 << 12 << "blue";
        QTest::newRow("text after the comment") << 5 << 16 << "";
        QTest::newRow("closing tag") << 5 << 26 << "blue";
        QTest::newRow("single-quoted value") << 6 << 13 << "red";
        QTest::newRow("hyphen not green") << 6 << 22 << "";
        QTest::newRow("name after hyphen") << 6 << 27 << "green";
        QTest::newRow("= after hyphen name") << 6 << 31 << "green";
        QTest::newRow("empty tag end") << 6 << 39 << "blue";
        // The attribute value whose closing quote is on the next line is left plain on both lines.
        QTest::newRow("value over two lines, first") << 7 << 20 << "";
        QTest::newRow("value over two lines, second") << 8 << 8 << "";
        QTest::newRow("element text") << 5 << 20 << "";
    }

    void highlighting()
    {
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, colour);
        QTextDocument document;
        document.documentLayout(); // laid out, as in a view: changes reach the highlighter
        // Attached before setPlainText, so the new content is highlighted as it is set.
        XmlSyntaxHighlighter highlighter(&document);
        document.setPlainText(FLASH_XML);
        QCOMPARE(colourAt(document, line, column), colour);
    }

    void commentStateFollowsTheLines()
    {
        QTextDocument document;
        document.documentLayout(); // laid out, as in a view: changes reach the highlighter
        XmlSyntaxHighlighter highlighter(&document);
        document.setPlainText(FLASH_XML);
        QList<int> states;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            states << block.userState();
        QCOMPARE(states, QList<int>({0, 0, 1, 1, 1, 0, 0, 0, 0, 0}));
    }

    // A flash file with a find, for the eye.
    void screenshotOfTheViewer()
    {
        DialogXml dialog(nullptr, true);
        dialog.setText(FLASH_XML);
        // A find text is set so the picture also shows the yellow match marks.
        findLine(dialog)->setText(QStringLiteral("boot"));
        QVERIFY(!saveScreenshot(&dialog, screenshotName(QStringLiteral("xml-viewer"))).isEmpty());
    }
};

BNX_GUI_TEST_MAIN(TestDialogXml)
#include "tst_dialogxml.moc"
