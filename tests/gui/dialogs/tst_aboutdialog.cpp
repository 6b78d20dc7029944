/*
 * Checks AboutDialog through its child labels, found by object name and read as plain text through
 * a QTextDocument. The slots cover the version lines, the notice and license texts with their
 * shared HTML frame, build-year parsing from a date string, and the license link answered by a
 * ScriptedInteraction. They also check the fixed frameless size, closing by button or Escape, and
 * a saved screenshot.
 */
#include "AboutDialog.h"
#include "GuiTestMain.h"
#include "ScriptedInteraction.h"
#include "Screenshots.h"

#include "Utils.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>

namespace {

QLabel* label(AboutDialog& dialog, const char* name)
{
    // A missing label aborts the whole run with qFatal, so no later check works on a null pointer.
    auto* found = dialog.findChild<QLabel*>(QLatin1String(name));
    if (!found)
        qFatal("no label %s", name);
    return found;
}

// What a rich-text label reads as.
QString shownText(AboutDialog& dialog, const char* name)
{
    QTextDocument document;
    // setHtml followed by toPlainText drops the markup and turns paragraphs into newlines, which
    // is why the version text is split on '\n'.
    document.setHtml(label(dialog, name)->text());
    return document.toPlainText();
}

} // namespace

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void versionLabelNamesPlatformLibraryAndToolkit()
    {
        AboutDialog dialog;
        // Four lines are expected: the version, the build date, the Qt version the test runs on,
        // and the downloader API version.
        const QStringList lines = shownText(dialog, "label_infos_version").split(QLatin1Char('\n'));
        QCOMPARE(lines, QStringList({QStringLiteral("Version: 4.4.4-0 Linux"),
                                     QStringLiteral("Build date: Wed Apr 23 12:39:53 UTC 2014"),
                                     QStringLiteral("Qt ") + QString::fromLatin1(qVersion()),
                                     QStringLiteral("Vantix Downloader API ") + Utils::getDownloaderVersion()}));
        // Guards against the last line matching while only its prefix is present.
        QVERIFY(!Utils::getDownloaderVersion().isEmpty());
    }

    void copyrightBugReportAndLicenseTexts()
    {
        AboutDialog dialog;
        // QVERIFY2 prints the shown text when the notice is not found in it.
        QVERIFY2(shownText(dialog, "label_copyright").contains(QStringLiteral("Copyright \u00a9 2012 - 2014 Tolvex Corporation")),
                 qPrintable(shownText(dialog, "label_copyright")));
        QCOMPARE(shownText(dialog, "label_bug_report"),
                 QStringLiteral("Report a bug:\nPlease contact the Tolvex Customer team.\n\n"));
        QCOMPARE(shownText(dialog, "label_license"), QStringLiteral("View license agreement"));
        // The link target is checked in the raw HTML, because toPlainText drops the href.
        QVERIFY(label(dialog, "label_license")->text().contains(QStringLiteral("href=\"view_agreement\"")));
        // All four labels must start with the dialog's shared header and close the body and html
        // tags.
        for (const char* name : {"label_copyright", "label_infos_version", "label_bug_report", "label_license"}) {
            const QString text = label(dialog, name)->text();
            QVERIFY(text.startsWith(AboutDialog::richTextHeader()));
            QVERIFY(text.endsWith(QStringLiteral("</body></html>")));
        }
        QVERIFY(AboutDialog::richTextHeader().contains(QStringLiteral("color:#53575e")));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Brannox"));
    }

    void buildYear_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("years");
        // A year is found only in a full "weekday month day hh:mm:ss UTC year" date, with any runs
        // of blanks or tabs between the parts. Any other zone, a missing seconds field or an empty
        // string gives no year, and the range is left open as "2012 - ".
        QTest::newRow("this build") << "Wed Apr 23 12:39:53 UTC 2014" << "2014" << "2012 - 2014";
        QTest::newRow("blanks and tabs") << "Mon  Jan\t5 01:02:03 UTC  2025" << "2025" << "2012 - 2025";
        QTest::newRow("other zone") << "Wed Apr 23 12:39:53 CET 2014" << "" << "2012 - ";
        QTest::newRow("no seconds") << "Wed Apr 23 12:39 UTC 2014" << "" << "2012 - ";
        QTest::newRow("empty") << "" << "" << "2012 - ";
    }

    // The notice's years run from 2012 to the build year.
    void buildYear()
    {
        QFETCH(QString, date);
        QFETCH(QString, year);
        QFETCH(QString, years);
        // Both are called on the date text itself, so the parsing is tested apart from the date
        // the binary was built with.
        QCOMPARE(AboutDialog::buildYear(date), year);
        QCOMPARE(AboutDialog::copyrightYears(date), years);
    }

    void licenseLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("exact") << "view_agreement" << true;
        // The link name matches whatever its case.
        QTest::newRow("other case") << "View_AGREEMENT" << true;
        QTest::newRow("other link") << "https://example.org/" << false;
    }

    // The link is handled by the box: the agreement beside the program opens
    // with the desktop's program; any other link does nothing.
    void licenseLink()
    {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        // The script is made before the dialog so openUrl reaches it. It records the URL and
        // reports success.
        ScriptedInteraction user;
        AboutDialog dialog;
        // Emitting linkActivated directly runs the dialog's handler without clicking inside the
        // label.
        emit label(dialog, "label_license")->linkActivated(link);
        if (opens) {
            // The expected URL is a local-file URL for the agreement in the program's own folder.
            QCOMPARE(user.openedUrls(),
                     QList<QUrl>({QUrl::fromLocalFile(QCoreApplication::applicationDirPath() +
                                                      QStringLiteral("/Tolvex_Kestra_Software_Tools_License_Agreement.txt"))}));
        } else {
            QVERIFY(user.openedUrls().isEmpty());
        }
    }

    void frameless480By350AndClosedByCloseOrEscape()
    {
        AboutDialog dialog;
        QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        // open() returns at once, unlike exec(), so the test can go on to send input.
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        // Size, minimum and maximum are all equal, so the box cannot be resized.
        QCOMPARE(dialog.size(), QSize(480, 350));
        QCOMPARE(dialog.minimumSize(), QSize(480, 350));
        QCOMPARE(dialog.maximumSize(), QSize(480, 350));
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("pushButtonClose")), Qt::LeftButton);
        // The close button accepts the dialog. Escape, below, rejects it, and each route must emit
        // its signal exactly once.
        QCOMPARE(accepted.count(), 1);
        // Reopened to test the second way of closing.
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!dialog.isVisible());
    }

    void screenshotOfTheBox()
    {
        AboutDialog dialog;
        // screenshotName adds the offscreen suffix, so the display run and the offscreen run write
        // separate files.
        QVERIFY(!saveScreenshot(&dialog, screenshotName(QStringLiteral("about-box"))).isEmpty());
    }
};

BNX_GUI_TEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
