#include "ProductionAboutDialog.h"

#include "ui_ProductionAboutDialog.h"

#include "BrannoxVersion.h"
#include "LabelIcon.h"
#include "UserInteraction.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace bnxprod {

namespace {

// A rich-text document as the form editor writes one: whitespace kept,
// paragraphs without margins, grey text on white.
const QString RICH_TEXT_HEADER = QStringLiteral(
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "p { margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
    "text-indent:0px; font-family: Arial, Helvetica, sans-serif; }\n"
    "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8pt; font-weight:400; "
    "font-style:normal; color:#53575e; background-color:#ffffff;\">");
const QString RICH_TEXT_END = QStringLiteral("</body></html>");

const QString COPYRIGHT = QStringLiteral("Copyright \u00a9 %1 Tolvex Corporation");

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    update();
    const QString year = buildYear(BrannoxVersion::BUILD_DATE);

    LabelIcon::show(ui->label_title, TITLE_IMAGE);
    ui->label_copyright->setText(
        richText(QStringLiteral("<p><b>%1</b><br>The production-line flasher for devices built on Tolvex SoC "
                                "platforms.</p><p>%2</p>")
                     .arg(QCoreApplication::applicationName().toHtmlEscaped(), COPYRIGHT.arg(year))));
    ui->label_infos_version->setText(richText(
        QStringLiteral("<p>Version: %1-%2<br>").arg(BrannoxVersion::VERSION, BrannoxVersion::BUILD_NUMBER)
        + QStringLiteral("Build date: %1</p>").arg(BrannoxVersion::BUILD_DATE)
        + QStringLiteral("<p>Qt %1<br>").arg(QString::fromLatin1(qVersion()))
        + QStringLiteral("Vantix Downloader API %1</p>").arg(Utils::getDownloaderVersion().toHtmlEscaped())));

    ui->label_bug_report->setOpenExternalLinks(true);
    ui->label_bug_report->setText(
        richText(QStringLiteral("<p><a href=\"%1\">Request an enhancement or Report a Bug</a></p><p></p>")
                     .arg(BUG_REPORT_URL)));
    ui->label_bug_report->hide();

    connect(ui->label_license, &QLabel::linkActivated, this, &AboutDialog::onLinkActivated);
    ui->label_license->setText(
        richText(QStringLiteral("<p><a href=\"%1\">View license agreement</a></p>").arg(LICENSE_LINK)));
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

QString AboutDialog::richText(const QString& body)
{
    return RICH_TEXT_HEADER + body + RICH_TEXT_END;
}

QString AboutDialog::buildYear(const QString& buildDate)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([a-zA-Z]+\\s+[a-zA-Z]+\\s+[0-9]+\\s+[0-9]+:[0-9]+:[0-9]+)\\s+(UTC)\\s+([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(buildDate);
    return match.hasMatch() ? match.captured(3) : QString();
}

QString AboutDialog::licenseFilePath()
{
    return QCoreApplication::applicationDirPath() + QDir::separator() + LICENSE_FILE;
}

void AboutDialog::onLinkActivated(const QString& link)
{
    if (link.toLower() == LICENSE_LINK)
        UserInteraction::current().openUrl(QUrl::fromLocalFile(licenseFilePath()));
}

void AboutDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    adjustSize();
    setFixedSize(size());
}

} // namespace bnxprod
