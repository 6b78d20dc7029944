/*
 * Edits the production settings in a dialog. form() and showForm() convert between the widgets and
 * a ProductionSettingsForm, so load, save, apply and both restores all pass through that struct
 * and ProductionSettings. After loading or saving, the dialog emits the values that other objects
 * follow: scan period, statistics file and GP flag override. A warning label shows whenever the
 * settings file could not be written. OK closes only when everything was written, and the browse
 * buttons fill fields from file or directory pickers.
 */
#include "SettingsDialog.h"

#include "ui_SettingsDialog.h"

#include "GlobalValues.h"
#include "UserInteraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent), ui(new Ui::SettingsDialog)
{
    ui->setupUi(this);
    setWindowTitle(QCoreApplication::applicationName() + QStringLiteral(" Settings"));
    limitInput();
    // The label starts hidden; loadSettings shows it again if the load could not write.
    ui->label_saveError->hide();
    // The application-log browse button runs the same handler, which fills
    // lineEditApplicationLogDirectory.
    connect(ui->browseApplicationLogDirectory, &QPushButton::clicked, this,
            &SettingsDialog::on_browseFlashLogDirectory_clicked);
    // The load comes after limitInput, so the validators are in place when the stored texts are
    // set, and each setText's textChanged already updates OK and Apply.
    loadSettings();
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

// The ids take exactly 4 hex digits and the GP flag a hex value; OK and
// Apply wait until every one of them is complete.
void SettingsDialog::limitInput()
{
    using namespace ProductionLimits;
    const QRegularExpression idPattern(USB_ID_PATTERN);
    for (QLineEdit* edit : {ui->soc_vidvalue, ui->soc_pidvalue, ui->pos_vidvalue, ui->pos_pidvalue, ui->mos_vidvalue,
                            ui->mos_pidvalue}) {
        edit->setMaxLength(USB_ID_LENGTH);
        // The validator is parented to its edit and goes with it; all six id fields share one
        // pattern.
        edit->setValidator(new QRegularExpressionValidator(idPattern, edit));
        connect(edit, &QLineEdit::textChanged, this, &SettingsDialog::updateSaveButtons);
    }
    ui->gpflagvalue->setMaxLength(GP_FLAG_LENGTH);
    ui->gpflagvalue->setValidator(
        new QRegularExpressionValidator(QRegularExpression(GP_FLAG_PATTERN), ui->gpflagvalue));
    connect(ui->gpflagvalue, &QLineEdit::textChanged, this, &SettingsDialog::updateSaveButtons);
}

void SettingsDialog::updateSaveButtons()
{
    bool complete = true;
    for (const QLineEdit* edit : {ui->soc_vidvalue, ui->soc_pidvalue, ui->pos_vidvalue, ui->pos_pidvalue,
                                  ui->mos_vidvalue, ui->mos_pidvalue, ui->gpflagvalue})
        complete = complete && edit->hasAcceptableInput();
    ui->okbutton->setEnabled(complete);
    ui->applybutton->setEnabled(complete);
}

ProductionSettingsForm SettingsDialog::form() const
{
    // All fields are read as they stand, with no checks here; the statistics file comes from a
    // label, not an edit.
    ProductionSettingsForm form;
    form.forceSparsing = ui->checkBox_forceSparsing->isChecked();
    form.sparsingSize = ui->spinBox_sparsingSize->value();
    form.logDir = ui->lineEditApplicationLogDirectory->text();
    form.logDirEnabled = ui->applicationLogGroup->isChecked();
    form.socDeviceMode = ui->radioButton_SOCDeviceMode->isChecked();
    form.statsFile = ui->label_statsFile->text();
    form.saveStatistics = ui->checkBoxSaveStatistics->isChecked();
    form.posVid = ui->pos_vidvalue->text();
    form.posPid = ui->pos_pidvalue->text();
    form.mosVid = ui->mos_vidvalue->text();
    form.mosPid = ui->mos_pidvalue->text();
    form.socVid = ui->soc_vidvalue->text();
    form.socPid = ui->soc_pidvalue->text();
    form.overrideGpFlag = ui->checkBox_overrideGPFlag->isChecked();
    form.gpFlag = ui->gpflagvalue->text();
    form.threadParallel = ui->spinBoxK_THREAD_PARALLEL->value();
    form.osFlashStuck = ui->spinBoxK_OS_FLASH_STUCK->value();
    form.ifwFlashStuck = ui->spinBoxK_IFW_FLASH_STUCK->value();
    form.osNoEnum = ui->spinBoxK_OS_NO_ENUM->value();
    form.deviceScanPeriod = ui->spinBoxK_DEVICE_SCAN_PERIOD->value();
    form.usbMapFile = ui->lineEdit_usbmap->text();
    form.usbMapEnabled = ui->groupBox_usbmap->isChecked();
    return form;
}

// The statistics label is set before its check box: a change of the box
// passes the statistics file on at once.
void SettingsDialog::showForm(const ProductionSettingsForm& form)
{
    ui->checkBox_forceSparsing->setChecked(form.forceSparsing);
    ui->spinBox_sparsingSize->setValue(form.sparsingSize);
    ui->lineEditApplicationLogDirectory->setText(form.logDir);
    ui->applicationLogGroup->setChecked(form.logDirEnabled);
    // Radio buttons of one group: check the one that is on.
    (form.socDeviceMode ? ui->radioButton_SOCDeviceMode : ui->radioButton_FastbootDnXDeviceMode)->setChecked(true);
    ui->label_statsFile->setText(form.statsFile);
    ui->checkBoxSaveStatistics->setChecked(form.saveStatistics);
    ui->pos_vidvalue->setText(form.posVid);
    ui->pos_pidvalue->setText(form.posPid);
    ui->mos_vidvalue->setText(form.mosVid);
    ui->mos_pidvalue->setText(form.mosPid);
    ui->soc_vidvalue->setText(form.socVid);
    ui->soc_pidvalue->setText(form.socPid);
    ui->checkBox_overrideGPFlag->setChecked(form.overrideGpFlag);
    ui->gpflagvalue->setText(form.gpFlag);
    ui->spinBoxK_THREAD_PARALLEL->setValue(form.threadParallel);
    ui->spinBoxK_OS_FLASH_STUCK->setValue(form.osFlashStuck);
    ui->spinBoxK_IFW_FLASH_STUCK->setValue(form.ifwFlashStuck);
    ui->spinBoxK_OS_NO_ENUM->setValue(form.osNoEnum);
    ui->spinBoxK_DEVICE_SCAN_PERIOD->setValue(form.deviceScanPeriod);
    ui->lineEdit_usbmap->setText(form.usbMapFile);
    ui->groupBox_usbmap->setChecked(form.usbMapEnabled);
}

void SettingsDialog::loadSettings()
{
    bool written = true;
    // The load reports through written whether the settings file could be written; the warning
    // label follows that before the values are shown.
    const ProductionSettingsForm loaded = ProductionSettings::load(&written);
    showWriteResult(written);
    showForm(loaded);
    // The directory chooser starts from the loaded log directory.
    m_lastDirectory = loaded.logDir;
    // The global scan period is emitted as the load left it, not the spin box's value.
    emit deviceScanPeriodChanged(DEVICE_SCAN_PERIOD.load());
    emitSaveStatisticFile();
    emitOverrideGpFlag();
    // A map file that cannot be loaded leaves the group checked: the next
    // start tries again.
    ProductionSettings::applyUsbMap();
}

int SettingsDialog::loadLogLevel()
{
    bool written = true;
    const int level = ProductionSettings::loadLogLevel(&written);
    showWriteResult(written);
    return level;
}

void SettingsDialog::saveLogLevel(int level)
{
    showWriteResult(ProductionSettings::saveLogLevel(level));
}

// An operator without write access to the settings file would otherwise
// believe the change kept: the values act for this run only.
void SettingsDialog::showWriteResult(bool written)
{
    if (written) {
        ui->label_saveError->hide();
        return;
    }
    ui->label_saveError->setText(ProductionSettings::unwritableText());
    ui->label_saveError->show();
}

// isHidden rather than isVisible, so the answer is right even while the dialog itself is not
// shown.
bool SettingsDialog::showsWriteFailure() const
{
    return !ui->label_saveError->isHidden();
}

void SettingsDialog::emitSaveStatisticFile()
{
    emit saveStatisticFile(ui->checkBoxSaveStatistics->isChecked(), ui->label_statsFile->text());
}

void SettingsDialog::emitOverrideGpFlag()
{
    emit overrideGpFlag(ui->checkBox_overrideGPFlag->isChecked(), ui->gpflagvalue->text());
}

// Sets only the label; no signal is emitted.
void SettingsDialog::setStatsLogFile(QString file)
{
    ui->label_statsFile->setText(file);
}

bool SettingsDialog::saveUsbMapFields()
{
    bool written = true;
    // saveUsbMap decides whether the group stays checked, reports the write through written, and
    // the group box shows its answer.
    ui->groupBox_usbmap->setChecked(
        ProductionSettings::saveUsbMap(ui->lineEdit_usbmap->text(), ui->groupBox_usbmap->isChecked(), &written));
    ProductionSettings::applyUsbMap();
    return written;
}

// A save that did not reach the file keeps the dialog open, saying so.
void SettingsDialog::on_okbutton_clicked()
{
    // OK saves first, then emits the scan period, statistics and GP flag signals; Apply emits no
    // scan-period change.
    bool written = ProductionSettings::saveOk(form());
    emit deviceScanPeriodChanged(DEVICE_SCAN_PERIOD.load());
    emitSaveStatisticFile();
    emitOverrideGpFlag();
    // saveUsbMapFields is called before the && so the USB map is saved even when the main save
    // failed: with saveOk false, the map is still written and written stays false.
    written = saveUsbMapFields() && written;
    showWriteResult(written);
    // A failed write keeps the dialog open with the warning label shown.
    if (written)
        close();
}

void SettingsDialog::on_applybutton_clicked()
{
    bool written = ProductionSettings::saveApply(form());
    emitSaveStatisticFile();
    emitOverrideGpFlag();
    written = saveUsbMapFields() && written;
    showWriteResult(written);
}

void SettingsDialog::on_cancelbutton_clicked()
{
    close();
}

void SettingsDialog::on_general_restore_default_clicked()
{
    bool written = true;
    // The defaults are built from the current form, and the shown texts then revalidate OK and
    // Apply through textChanged.
    showForm(ProductionSettings::restoreGeneralDefaults(form(), &written));
    showWriteResult(written);
}

void SettingsDialog::on_pushButtonRestoreTimeoutParams_clicked()
{
    // Restoring the flash parameters writes nothing, so the warning label is left as it is.
    showForm(ProductionSettings::restoreFlashParams(form()));
}

void SettingsDialog::on_pushButton_statsFile_clicked()
{
    const QString chosen = UserInteraction::current().getSaveFileName(this, tr("Save statistics to csv file"),
                                                                  QDir::homePath(), tr("csv files (*.csv)"));
    // A cancelled picker leaves the label and emits nothing.
    if (chosen.isEmpty())
        return;
    ui->label_statsFile->setText(chosen);
    emit fileStatsChanged(ui->checkBoxSaveStatistics->isChecked(), chosen);
}

void SettingsDialog::on_checkBoxSaveStatistics_stateChanged(int status)
{
    // status is a Qt::CheckState value, so partially checked counts as on. showForm sets this box
    // after the label, so the file emitted here is already the loaded one.
    emit saveStatisticFile(status != 0, ui->label_statsFile->text());
}

void SettingsDialog::on_pushButton_browse_usbmap_clicked()
{
    const QString chosen = UserInteraction::current().getOpenFileName(this, tr("USB Port Map config file"),
                                                                  QDir::homePath(), tr("ini files (*.ini)"));
    if (!chosen.isEmpty())
        ui->lineEdit_usbmap->setText(chosen);
}

void SettingsDialog::on_browseFlashLogDirectory_clicked()
{
    const QString chosen = chooseDirectory();
    if (!chosen.isEmpty())
        ui->lineEditApplicationLogDirectory->setText(chosen);
}

QString SettingsDialog::chooseDirectory()
{
    const QString chosen =
        UserInteraction::current().getExistingDirectory(this, QStringLiteral("Choose a directory"), m_lastDirectory);
    // A cancel returns an empty string and keeps m_lastDirectory as it was.
    if (chosen.isEmpty())
        return QString();
    // The stored directory is absolute and becomes the start of the next choice.
    m_lastDirectory = QDir(chosen).absolutePath();
    return m_lastDirectory;
}
