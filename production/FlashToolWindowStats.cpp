// The production window's statistics panel and its log buttons.

#include "FlashToolWindow.h"

#include "ui_FlashToolWindow.h"

#include "MessageHandler.h"
#include "UserInteraction.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSaveFile>

namespace {

// The failure-kind labels' fonts: the latest kind bold, the others normal.
QFont failureKindFont(bool latest)
{
    // Only the weight differs between the latest kind and the others; size and family stay fixed,
    // with italic off.
    QFont font(QStringLiteral("MS Shell Dlg 2"), 8, latest ? QFont::Bold : QFont::Normal, false);
    return font;
}

int labelCount(const QLabel* label)
{
    return label->text().toInt(); // 0 for a text that is no number
}

} // namespace

// The four totals are plain counts: unlike the failure kinds below, setting one changes no font.
void FlashToolWindow::setNbPhoneFalshed(int count)
{
    ui->labelNbPhoneFlashed->setText(QString::number(count));
}

void FlashToolWindow::setNbPhoneFlashSuccess(int count)
{
    ui->labelNbPhoneFlashSuccess->setText(QString::number(count));
}

void FlashToolWindow::setNbPhoneFlashInterrupted(int count)
{
    ui->labelNbPhoneFlashInterrupted->setText(QString::number(count));
}

void FlashToolWindow::setNbPhoneFlashFail(int count)
{
    ui->labelNbPhoneFlashFail->setText(QString::number(count));
}

// Each failure kind hands its name and count labels to showFailureCount, which marks that kind as
// the latest.
void FlashToolWindow::setNbPhoneFlashIFWIFail(int count)
{
    showFailureCount(ui->labelNbPhoneFlashIFWIFail_text, ui->labelNbPhoneFlashIFWIFail, count);
}

void FlashToolWindow::setNbPhoneFlashAbdEnumFail(int count)
{
    showFailureCount(ui->labelNbPhoneFlashAdbEnumFail_text, ui->labelNbPhoneFlashAdbEnumFail, count);
}

void FlashToolWindow::setNbPhoneFlashModemFail(int count)
{
    showFailureCount(ui->labelNbPhoneFlashModemFail_text, ui->labelNbPhoneFlashModemFail, count);
}

void FlashToolWindow::setNbPhoneFlashOsFail(int count)
{
    showFailureCount(ui->labelNbPhoneFlashOSFail_text, ui->labelNbPhoneFlashOSFail, count);
}

// The kind of the latest counted failure stands in bold; a count back to 0
// (a reset) leaves every kind normal.
void FlashToolWindow::showFailureCount(QLabel* text, QLabel* value, int count)
{
    // All eight labels go normal first, so at most one kind is bold afterwards: an IFWI count of 3
    // after a modem failure takes the bold from the modem pair to the IFWI pair.
    resetFailureFonts();
    text->setFont(failureKindFont(true));
    value->setFont(failureKindFont(true));
    value->setText(QString::number(count));
    if (count == 0)
        resetFailureFonts();
}

QList<QLabel*> FlashToolWindow::failureKindLabels() const
{
    // Name and count labels of the four kinds in pairs; resetFailureFonts walks only this list, so
    // a kind missing here keeps its bold.
    return {ui->labelNbPhoneFlashIFWIFail_text,    ui->labelNbPhoneFlashIFWIFail,
            ui->labelNbPhoneFlashAdbEnumFail_text, ui->labelNbPhoneFlashAdbEnumFail,
            ui->labelNbPhoneFlashModemFail_text,   ui->labelNbPhoneFlashModemFail,
            ui->labelNbPhoneFlashOSFail_text,      ui->labelNbPhoneFlashOSFail};
}

void FlashToolWindow::resetFailureFonts()
{
    for (QLabel* label : failureKindLabels())
        label->setFont(failureKindFont(false));
}

void FlashToolWindow::on_pushButtonResetStats_clicked()
{
    // This slot clears no label itself; it only emits resetStats.
    emit resetStats();
}

QString FlashToolWindow::statsSummary() const
{
    const QString border = QStringLiteral("######################################\n");
    // Each line reads its count back from the label's text, so the summary matches the panel.
    const auto line = [](const QString& format, const QLabel* label) { return format.arg(labelCount(label)); };
    QString summary = QStringLiteral("\n") + border;
    summary += line(QStringLiteral("#### Flash tries    %1             ####\n"), ui->labelNbPhoneFlashed);
    summary += line(QStringLiteral("#### Flash failure  %1             ####\n"), ui->labelNbPhoneFlashFail);
    summary += line(QStringLiteral("#### Flash success  %1             ####\n"), ui->labelNbPhoneFlashSuccess);
    summary += QStringLiteral("####                              ####\n");
    summary += line(QStringLiteral("#### Fail  IFWI     %1             ####\n"), ui->labelNbPhoneFlashIFWIFail);
    summary += line(QStringLiteral("#### Fail  ENUM     %1             ####\n"), ui->labelNbPhoneFlashAdbEnumFail);
    summary += line(QStringLiteral("#### Fail  Modem    %1             ####\n"), ui->labelNbPhoneFlashModemFail);
    summary += line(QStringLiteral("#### Fail  OS       %1             ####\n"), ui->labelNbPhoneFlashOSFail);
    summary += border + QStringLiteral("\n");
    return summary;
}

void FlashToolWindow::on_pushButtonSaveLogs_clicked()
{
    // The path goes into the window's fileName member, which Open also uses; a cancelled dialog
    // gives an empty name and nothing is written.
    fileName = UserInteraction::current().getSaveFileName(this, SAVE_LOG_CAPTION, QStringLiteral("."),
                                                          SAVE_LOG_FILTER);
    if (fileName.isEmpty())
        return;
    QString error;
    if (writeLogFile(fileName, &error))
        return;
    // A failure is both logged and shown, with the path in the platform's separators.
    const QString text = QStringLiteral("Cannot save the log into %1: %2").arg(QDir::toNativeSeparators(fileName), error);
    messageHandler->logMessage(WARNING, text);
    UserInteraction::warning(this, QCoreApplication::applicationName(), text);
}

// Heading, statistics and the log view's text, written whole or not at all.
bool FlashToolWindow::writeLogFile(const QString& path, QString* error) const
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file, so a failed open or write leaves any earlier file at
    // path as it was.
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // A heading with an ISO 8601 timestamp, then statsSummary, then the log view's plain text,
    // written as UTF-8.
    const QString text = QStringLiteral("# ") + QCoreApplication::applicationName() + QStringLiteral(" Logs generated on ")
        + QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char('\n') + statsSummary()
        + ui->textEditLog->toPlainText();
    const QByteArray bytes = text.toUtf8();
    // A short write returns before commit, and the uncommitted file is discarded.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void FlashToolWindow::on_pushButtonClearLogs_clicked()
{
    ui->textEditLog->clear();
}
