// A private system scope for the production settings file: the settings
// file of the test lives in a temporary folder, and the test reads and
// writes its text directly.
#pragma once

#include "TestFiles.h"

#include "Constants.h"
#include "GlobalValues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

inline const QString PRODUCTION_APPLICATION_NAME = QStringLiteral("Brannox Production");

class SettingsFolder
{
public:
    SettingsFolder()
    {
        QVERIFY(m_dir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.path());
    }

    QString path() const { return m_dir.path(); }
    QString filePath() const
    {
        return m_dir.path() + "/TOLVEX/" + QCoreApplication::applicationName() + ".ini";
    }

    // Writes the file as a person would (call before anything opens it).
    void writeText(const QByteArray& text)
    {
        QVERIFY(QDir().mkpath(m_dir.path() + "/TOLVEX"));
        writeTestFile(filePath(), text);
    }

    // The file's key = value pairs as stored on disk ("USB/SOC_VID" for the
    // keys of the USB group).
    QMap<QString, QString> stored() const
    {
        QMap<QString, QString> values;
        QFile file(filePath());
        if (!file.open(QIODevice::ReadOnly))
            return values;
        QString group;
        for (const QString& raw : QString::fromUtf8(file.readAll()).split('\n')) {
            const QString line = raw.trimmed();
            if (line.startsWith('[')) {
                group = line.mid(1, line.size() - 2);
                continue;
            }
            const qsizetype equal = line.indexOf('=');
            if (equal < 0)
                continue;
            const QString key = line.left(equal).trimmed();
            values.insert(group == "General" ? key : group + "/" + key, line.mid(equal + 1).trimmed());
        }
        return values;
    }
    QString stored(const QString& key) const { return stored().value(key, "<absent>"); }

    // A plain file where the organisation's folder should be: nothing can
    // be written, not even by root.
    void blockWrites() { writeTestFile(m_dir.path() + "/TOLVEX", "not a folder\n"); }

private:
    QTemporaryDir m_dir;
};

// The process-wide values the production settings set, back at their
// initial values.
inline void resetProductionValues()
{
    FORCE_FASTBOOT_SPARSING.store(DEFAULT_FORCE_FASTBOOT_SPARSING);
    FASTBOOT_SPARSING_SIZE.store(DEFAULT_FASTBOOT_SPARSING_SIZE);
    LOGDIR.store(QString());
    LOGDIR_ENABLED.store(DEFAULT_LOGDIR_ENABLED);
    SOC_DEVICE_MODE.store(DEFAULT_SOC_DEVICE_MODE);
    MANAGER_THREAD_KILL_WAIT.store(DEFAULT_MANAGER_THREAD_KILL_WAIT);
    THREAD_PARALLEL.store(DEFAULT_THREAD_PARALLEL);
    USB_THREAD_KILL_WAIT.store(DEFAULT_USB_THREAD_KILL_WAIT);
    OS_FLASH_STUCK.store(DEFAULT_OS_FLASH_STUCK);
    IFW_FLASH_STUCK.store(DEFAULT_IFW_FLASH_STUCK);
    OS_NO_ENUM.store(DEFAULT_OS_NO_ENUM);
    DEVICE_SCAN_PERIOD.store(DEFAULT_DEVICE_SCAN_PERIOD);
    USB_MAP_FILE.store(QString());
    USB_MAP_ENABLED.store(DEFAULT_USB_MAP_ENABLED);
}
