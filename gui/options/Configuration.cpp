/*
 * Stores the three provisioning lists in an INI file through QSettings and reads them back. Saving
 * empties the file first and leaves out empty lists, so a list that was emptied since the last
 * save reads back as a missing key, which gives an empty list.
 */
#include "Configuration.h"

#include "MessageHandler.h"

#include <QSettings>

namespace {

const QString KEY_APKS = QStringLiteral("apks");
const QString KEY_DATAS = QStringLiteral("datas");
const QString KEY_DATA_DESTS = QStringLiteral("dataDests");

void writeUnlessEmpty(QSettings& settings, const QString& key, const QStringList& list)
{
    // Skipping an empty list costs nothing on reading, because a missing key also converts to an
    // empty list.
    if (!list.isEmpty())
        settings.setValue(key, list);
}

} // namespace

Configuration::Configuration(const QStringList& apks, const QStringList& datas, const QStringList& dataDests)
    : apks(apks)
    , datas(datas)
    , dataDests(dataDests)
{
    // This check runs in debug builds only.
    Q_ASSERT_X(datas.size() == dataDests.size(), "Configuration", "datas.size() == dataDests.size()");
}

Configuration::Configuration(const QString& fileName)
{
    const QSettings settings(fileName, QSettings::IniFormat);
    apks = settings.value(KEY_APKS).toStringList();
    datas = settings.value(KEY_DATAS).toStringList();
    dataDests = settings.value(KEY_DATA_DESTS).toStringList();
}

bool Configuration::save(const QString& fileName) const
{
    QSettings settings(fileName, QSettings::IniFormat);
    // Clearing first drops any keys left over from an earlier save.
    settings.clear();
    writeUnlessEmpty(settings, KEY_APKS, apks);
    writeUnlessEmpty(settings, KEY_DATAS, datas);
    writeUnlessEmpty(settings, KEY_DATA_DESTS, dataDests);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    MessageHandler::instance()->logMessage(
        WARNING, QStringLiteral("Cannot write the provisioning configuration %1").arg(fileName));
    return false;
}
