// bnxprod's About box, offscreen: its texts, the build year, the hidden bug
// report link, its fixed size and the licence link.

#include "GuiTestMain.h"
#include "LabelIcon.h"
#include "ScriptedInteraction.h"

#include "ProductionAboutDialog.h"
#include "Utils.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>

#include <memory>

// brannox's box (the base class) has the same name outside the namespace.
using ProductionAbout = bnxprod::AboutDialog;

namespace {

// A label's rich text as a reader sees it.
QString plain(const ProductionAbout& dialog, const char* name)
{
    // Parsing the label's HTML and reading it back as plain text drops the markup, so comparisons
    // see only the words and the line breaks.
    QTextDocument document;
    document.setHtml(dialog.findChild<QLabel*>(QLatin1String(name))->text());
    return document.toPlainText();
}

} // namespace

// Each slot gets a fresh dialog from init, and cleanup destroys it, so no slot sees another slot's
// state.
class TestProductionAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void texts();
    void buildYear_data();
    void buildYear();
    void bugReportStaysHidden();
    void fixedFramelessBox();
    void licenseLink_data();
    void licenseLink();
    void closeButtonAccepts();

private:
    // Records what the dialog asks of the user, such as the URLs it opens, which licenseLink
    // reads.
    std::unique_ptr<ScriptedInteraction> user;
    std::unique_ptr<ProductionAbout> dialog;
};

void TestProductionAboutDialog::init()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brannox Production"));
    user = std::make_unique<ScriptedInteraction>();
    dialog = std::make_unique<ProductionAbout>();
}

void TestProductionAboutDialog::cleanup()
{
    // The dialog is destroyed before the scripted interaction, the reverse of the order init
    // created them in.
    dialog.reset();
    user.reset();
}

void TestProductionAboutDialog::texts()
{
    QCOMPARE(dialog->objectName(), QStringLiteral("AboutDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("About Brannox"));
    // The version label has four lines, and the Qt and downloader versions are read at run time,
    // so the expected text follows the libraries in use.
    QCOMPARE(plain(*dialog, "label_infos_version"),
             QStringLiteral("Version: 4.4.4-0\nBuild date: Wed Apr 23 12:39:53 UTC 2014\nQt %1\nVantix Downloader API %2")
                 .arg(QString::fromLatin1(qVersion()), Utils::getDownloaderVersion()));
    QVERIFY2(plain(*dialog, "label_copyright").endsWith(QStringLiteral("Copyright \u00a9 2012 - 2014 Tolvex Corporation")),
             qPrintable(plain(*dialog, "label_copyright")));
    QVERIFY(plain(*dialog, "label_copyright").startsWith(QStringLiteral("Brannox Production\n")));
    QCOMPARE(plain(*dialog, "label_license"), QStringLiteral("View license agreement"));
    // brannox's box underneath, with this box's paragraph fonts.
    QVERIFY(qobject_cast<::AboutDialog*>(dialog.get()));
    // The raw text is checked here, not the plain text, because the base class's header for this
    // font list is markup and plain would strip it.
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("label_license"))
                ->text()
                .startsWith(::AboutDialog::richTextHeader(QStringLiteral("Arial, Helvetica, sans-serif"))));
    QCOMPARE(LabelIcon::shown(dialog->findChild<QLabel*>(QStringLiteral("label_title"))),
             QStringLiteral(":/icons/icons/bnxprod_title.png"));
    QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("label_title"))->pixmap().isNull());
    QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("right_banner"))->pixmap().isNull());
}

void TestProductionAboutDialog::buildYear_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("year");
    // A year is returned only for a date with a time and the UTC zone. Extra blanks between fields
    // are accepted, and any other form gives an empty string.
    QTest::newRow("the build's date") << "Wed Apr 23 12:39:53 UTC 2014" << "2014";
    QTest::newRow("blanks between the fields") << "Mon  Jan 5  01:02:03  UTC   2031" << "2031";
    QTest::newRow("another zone") << "Wed Apr 23 12:39:53 CET 2014" << "";
    QTest::newRow("no time") << "Wed Apr 23 UTC 2014" << "";
    QTest::newRow("empty") << "" << "";
}

void TestProductionAboutDialog::buildYear()
{
    QFETCH(QString, date);
    QFETCH(QString, year);
    QCOMPARE(ProductionAbout::buildYear(date), year);
}

void TestProductionAboutDialog::bugReportStaysHidden()
{
    // The label is checked after the window is exposed, so it stays hidden even when the dialog
    // itself is on screen.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("label_bug_report"));
    QVERIFY(label->isHidden());
    QVERIFY(label->openExternalLinks());
    QCOMPARE(plain(*dialog, "label_bug_report").trimmed(), QStringLiteral("Request an enhancement or Report a Bug"));
}

void TestProductionAboutDialog::fixedFramelessBox()
{
    QVERIFY(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The dialog's minimum and maximum sizes are equal, so the resize to 800x600 is held at
    // 480x350.
    QCOMPARE(dialog->size(), QSize(480, 350));
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    dialog->resize(800, 600);
    QCOMPARE(dialog->size(), QSize(480, 350));
}

void TestProductionAboutDialog::licenseLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("the licence") << "view_agreement" << true;
    // The link is matched to "view_agreement" without regard to letter case, and any other link
    // opens nothing.
    QTest::newRow("any letter case") << "VIEW_Agreement" << true;
    QTest::newRow("another link") << "https://example.invalid/" << false;
}

void TestProductionAboutDialog::licenseLink()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    // Emitting the label's signal directly runs the dialog's link handler without needing a click
    // at a text position.
    emit dialog->findChild<QLabel*>(QStringLiteral("label_license"))->linkActivated(link);
    // The licence text file is expected next to the executable, opened once as a local-file URL.
    const QList<QUrl> expected = opens ? QList<QUrl>{QUrl::fromLocalFile(
                                             QCoreApplication::applicationDirPath() + QDir::separator()
                                             + "Tolvex_Kestra_Software_Tools_License_Agreement.txt")}
                                       : QList<QUrl>();
    QCOMPARE(user->openedUrls(), expected);
}

void TestProductionAboutDialog::closeButtonAccepts()
{
    // The spy is attached before the click so that the single accepted emission is counted.
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    dialog->show();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButtonClose")), Qt::LeftButton);
    QCOMPARE(accepted.size(), 1);
    QVERIFY(!dialog->isVisible());
}

// Expands to the test's main, which runs the slots under the GUI test set-up.
BNX_GUI_TEST_MAIN(TestProductionAboutDialog)
#include "tst_productionaboutdialog.moc"
