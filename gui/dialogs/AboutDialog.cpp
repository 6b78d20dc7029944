/*
 * Builds the About box's label texts as Qt rich-text documents, each made of a shared HTML
 * preamble carrying the paragraph fonts, a body and a closing footer. The public constructor
 * creates the form and fills the labels; the protected WithoutForm constructor only sets the
 * frameless dialog flags, so a derived box supplies a form of its own. A click on the licence link
 * opens the agreement file from the program's folder through UserInteraction. Each time the box is
 * shown, its size is fixed to its laid-out size.
 */
#include "AboutDialog.h"

#include "BrannoxVersion.h"
#include "UserInteraction.h"
#include "Utils.h"
#include "ui_AboutDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Closes the body and html elements that richTextHeader opens; richText puts it after every body.
const QString FOOTER = QStringLiteral("</body></html>");

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : AboutDialog(parent, WithoutForm{})
{
    // Created here rather than in an initializer, because a delegating constructor may name
    // nothing but the constructor it delegates to.
    ui = std::make_unique<Ui_AboutDialog>();
    ui->setupUi(this);
    repaint();
    // Must follow setupUi, which creates the labels it writes into.
    fillTexts();
    // License clicks go through onLinkActivated, which acts only on LICENSE_LINK.
    connect(ui->label_license, &QLabel::linkActivated, this, &AboutDialog::onLinkActivated);
    // The bug-report text carries no link today; one added later opens
    // through the desktop as any other.
    connect(ui->label_bug_report, &QLabel::linkActivated, this,
            [](const QString& link) { UserInteraction::current().openUrl(QUrl(link)); });
}

AboutDialog::AboutDialog(QWidget* parent, WithoutForm)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
}

AboutDialog::~AboutDialog() = default;

QString AboutDialog::buildYear(const QString& buildDate)
{
    // Weekday, month, day, time, the literal zone UTC, then the year; for "Wed Apr 23 12:39:53 UTC
    // 2014" the third group is "2014". Any other zone name or layout fails the match, and
    // captured(3) of a failed match is empty. Being static, it is compiled once.
    static const QRegularExpression form(QStringLiteral(
        R"(^([a-zA-Z]+\s+[a-zA-Z]+\s+[0-9]+\s+[0-9]+:[0-9]+:[0-9]+)\s+(UTC)\s+([0-9]+)$)"));
    return form.match(buildDate).captured(3);
}

QString AboutDialog::copyrightYears(const QString& buildDate)
{
    // "2012 - 2014" for the example date above, and just "2012 - " when no year could be read.
    return QStringLiteral("2012 - ") + buildYear(buildDate);
}

QString AboutDialog::richTextHeader(const QString& paragraphFonts)
{
    // The paragraph fonts fill the only %1, in the font-family of the p rule; the body style sets
    // the labels' size and colours.
    return QStringLiteral(
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
               "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
               "p, li { white-space: pre-wrap; }\n"
               "p { margin: 0px; -qt-block-indent: 0; text-indent: 0px; font-family: %1; }\n"
               "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8pt; font-weight:400; "
               "font-style:normal; color:#53575e; background-color:#ffffff;\">")
        .arg(paragraphFonts);
}

QString AboutDialog::richText(const QString& body, const QString& paragraphFonts)
{
    return richTextHeader(paragraphFonts) + body + FOOTER;
}

QString AboutDialog::licenseAgreementPath()
{
    return QCoreApplication::applicationDirPath() + QDir::separator() + LICENSE_FILE;
}

void AboutDialog::fillTexts()
{
    // The notice is built outside tr() and put in through %1, so the translated sentence keeps it
    // unchanged.
    const QString notice =
        QStringLiteral("Copyright \u00a9 %1 Tolvex Corporation").arg(copyrightYears(BrannoxVersion::BUILD_DATE));
    ui->label_copyright->setText(
        richText(tr("<p>Brannox writes software images onto Android phones and tablets built on Tolvex "
                    "platforms.</p><p>%1. All rights reserved.</p>")
                     .arg(notice)));
    // The build date and the Qt and downloader versions are HTML-escaped, so a '<' or '&' in them
    // is not read as markup.
    ui->label_infos_version->setText(richText(
        QStringLiteral("<p>Version: %1-%2 %3<br>Build date: %4</p><p>Qt %5<br>Vantix Downloader API %6</p>")
            .arg(BrannoxVersion::VERSION, BrannoxVersion::BUILD_NUMBER, BrannoxVersion::PLATFORM,
                 BrannoxVersion::BUILD_DATE.toHtmlEscaped(), QString::fromLatin1(qVersion()).toHtmlEscaped(),
                 Utils::getDownloaderVersion().toHtmlEscaped())));
    ui->label_bug_report->setText(
        richText(tr("<p><span style=\" font-size:10pt; font-weight:600; color:#086db6;\">Report a bug:</span></p>"
                    "<p>Please contact the Tolvex Customer team.</p><p><br /></p>")));
    // The href is not a real address: a click hands LICENSE_LINK back as the link text to
    // onLinkActivated.
    ui->label_license->setText(
        richText(QStringLiteral("<p><a href=\"%1\">%2</a></p>").arg(LICENSE_LINK, tr("View license agreement"))));
}

void AboutDialog::onLinkActivated(QString link)
{
    // The link is lowercased before the comparison, and LICENSE_LINK is lowercase, so a href
    // differing only in case still matches; every other link is ignored.
    if (link.toLower() != LICENSE_LINK)
        return;
    UserInteraction::current().openUrl(QUrl::fromLocalFile(licenseAgreementPath()));
}

void AboutDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // After the base show, the box resizes to its size hint and is then locked there, so the user
    // cannot resize it; each show measures it again.
    adjustSize();
    setFixedSize(size());
}
