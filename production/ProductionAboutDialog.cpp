#include "ProductionAboutDialog.h"

#include "ui_ProductionAboutDialog.h"

#include "BrannoxVersion.h"
#include "LabelIcon.h"
#include "Utils.h"

#include <QCoreApplication>

namespace bnxprod {

namespace {

const QString COPYRIGHT = QStringLiteral("Copyright \u00a9 %1 Tolvex Corporation");
const QString PRODUCTION_FONTS = QStringLiteral("Arial, Helvetica, sans-serif");

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : ::AboutDialog(parent, WithoutForm{}), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    update();
    const QString years = copyrightYears(BrannoxVersion::BUILD_DATE);

    LabelIcon::show(ui->label_title, TITLE_IMAGE);
    ui->label_copyright->setText(
        richText(QStringLiteral("<p><b>%1</b><br>The production-line flasher for devices built on Tolvex SoC "
                                "platforms.</p><p>%2</p>")
                     .arg(QCoreApplication::applicationName().toHtmlEscaped(), COPYRIGHT.arg(years))));
    ui->label_infos_version->setText(richText(
        QStringLiteral("<p>Version: %1-%2<br>").arg(BrannoxVersion::VERSION, BrannoxVersion::BUILD_NUMBER)
        + QStringLiteral("Build date: %1</p>").arg(BrannoxVersion::BUILD_DATE)
        + QStringLiteral("<p>Qt %1<br>").arg(QString::fromLatin1(qVersion()))
        + QStringLiteral("Vantix Downloader API %1</p>").arg(Utils::getDownloaderVersion().toHtmlEscaped())));

    ui->label_bug_report->setOpenExternalLinks(true);
    ui->label_bug_report->setText(
        richText(QStringLiteral("<p><a href=\"%1\">Request an enhancement or Report a Bug</a></p><p></p>")
                     .arg(BUG_REPORT_URL)));
    // The bug-report link is built but stays hidden.
    ui->label_bug_report->hide();

    // The licence label does not open links by itself, unlike the bug-report label, so a click
    // goes through onLinkActivated.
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
    return ::AboutDialog::richText(body, PRODUCTION_FONTS);
}

} // namespace bnxprod
