/*
 * Keeps the provisioning lists, meaning applications and data files paired by position with their
 * destinations, and the detected devices in memory, and shows their counts in one centred label.
 * Every method that changes a list ends with showSummary, so the label follows the lists.
 * Configuration reads and writes the same three lists as INI keys through QSettings.
 */
#include "ProvisionPlaceholder.h"

#include "FileManager.h"

#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString APKS_KEY = QStringLiteral("apks");
const QString DATAS_KEY = QStringLiteral("datas");
const QString DATA_DESTS_KEY = QStringLiteral("dataDests");
// Each serial in devices is paired with one of these two state texts.
const QString ANDROID_STATE = QStringLiteral("In Android System");
const QString FASTBOOT_STATE = QStringLiteral("In Fastboot State");
const QString DEFAULT_DESTINATION = QStringLiteral("/sdcard/");

} // namespace

Configuration::Configuration(const QStringList& apks, const QStringList& datas, const QStringList& dataDests)
    : apks(apks), datas(datas), dataDests(dataDests)
{
    // Q_ASSERT_X is checked only in debug builds; release builds take unequal lists as they are.
    Q_ASSERT_X(datas.size() == dataDests.size(), "Configuration", "datas.size() == dataDests.size()");
}

Configuration::Configuration(const QString& fileName)
{
    QSettings file(fileName, QSettings::IniFormat);
    // A missing key reads as an empty list.
    apks = file.value(APKS_KEY).toStringList();
    datas = file.value(DATAS_KEY).toStringList();
    dataDests = file.value(DATA_DESTS_KEY).toStringList();
}

bool Configuration::save(const QString& fileName) const
{
    QSettings file(fileName, QSettings::IniFormat);
    // Cleared first so no key from earlier file contents survives; an empty list is not written
    // and reads back as empty.
    file.clear();
    if (!apks.isEmpty())
        file.setValue(APKS_KEY, apks);
    if (!datas.isEmpty())
        file.setValue(DATAS_KEY, datas);
    if (!dataDests.isEmpty())
        file.setValue(DATA_DESTS_KEY, dataDests);
    file.sync();
    // sync writes the file now, so the status reflects a failed write.
    return file.status() == QSettings::NoError;
}

ProvisionPlaceholder::ProvisionPlaceholder(QWidget* parent)
    : QWidget(parent), summary(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    // Plain text, so file names are never read as rich text.
    summary->setTextFormat(Qt::PlainText);
    summary->setAlignment(Qt::AlignCenter);
    layout->addWidget(summary);
    showSummary();
}

QList<QPair<QString, QString>> ProvisionPlaceholder::getAllDevices() const
{
    return devices;
}

// Appends to the caller's lists instead of replacing them, so a caller wanting a copy passes empty
// lists.
void ProvisionPlaceholder::getProvisioningLists(QStringList& apks, QStringList& sources,
                                                QStringList& destinations) const
{
    apks += apkList;
    sources += dataSources;
    destinations += dataDestinations;
}

void ProvisionPlaceholder::setProvisioningLists(const QStringList& apks, const QStringList& sources,
                                                const QStringList& destinations)
{
    apkList = apks;
    dataSources.clear();
    dataDestinations.clear();
    // Paired by position; a source without a destination goes to the default.
    for (int i = 0; i < sources.size(); ++i) {
        dataSources.append(sources.at(i));
        // With sources a, b, c and destinations x, the destinations become x, /sdcard/, /sdcard/;
        // destinations beyond the last source are dropped.
        dataDestinations.append(i < destinations.size() ? destinations.at(i) : DEFAULT_DESTINATION);
    }
    showSummary();
}

QSharedPointer<FileManager> ProvisionPlaceholder::getFlashFile()
{
    return QSharedPointer<FileManager>();
}

QString ProvisionPlaceholder::getFlashFileName()
{
    return QString();
}

bool ProvisionPlaceholder::acceptDroppedFile(const QString& path)
{
    return !path.isEmpty();
}

void ProvisionPlaceholder::openDroppedFile(const QString& path)
{
    // The suffix test is case-sensitive, so "APP.APK" is taken as a data file.
    if (path.endsWith(QStringLiteral(".apk"))) {
        apkList.append(path);
    } else {
        // Source and destination are prepended together, keeping their positions paired.
        dataSources.prepend(path);
        dataDestinations.prepend(DEFAULT_DESTINATION);
    }
    showSummary();
}

void ProvisionPlaceholder::updateDevices(QStringList fastbootDevices, QStringList adbDevices)
{
    devices.clear();
    // Rebuilt on each call, fastboot devices first; a serial in both lists appears twice.
    for (const QString& serial : fastbootDevices)
        devices.append({serial, FASTBOOT_STATE});
    for (const QString& serial : adbDevices)
        devices.append({serial, ANDROID_STATE});
    showSummary();
}

void ProvisionPlaceholder::showSummary()
{
    summary->setText(tr("Provisioning: %1 device(s), %2 application(s), %3 data file(s)")
                         .arg(devices.size())
                         .arg(apkList.size())
                         .arg(dataSources.size()));
}
