#ifndef BNX_PRODUCTION_PRODUCTIONSETTINGSFILE_H
#define BNX_PRODUCTION_PRODUCTIONSETTINGSFILE_H

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// bnxprod's settings file: INI, system scope, organisation "TOLVEX", named
// after the application (on Linux <system configuration folder>/TOLVEX/
// <application name>.ini; tests move the system scope with QSettings::setPath).
// Opened for one operation and written back when the object goes away; no
// settings object is kept. A file that cannot be written is logged once per
// process, naming it; every flush says whether it reached the disk, so that
// the settings dialog can show it each time.
class ProductionSettingsFile
{
public:
    static inline const QString ORGANIZATION = QStringLiteral("TOLVEX");
    // "%1" is the file's path.
    static inline const QString UNWRITABLE =
        QStringLiteral("Cannot write the settings file %1: changed settings will not be kept");

    ProductionSettingsFile();
    ~ProductionSettingsFile();
    ProductionSettingsFile(const ProductionSettingsFile&) = delete;
    ProductionSettingsFile& operator=(const ProductionSettingsFile&) = delete;

    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    QString text(const QString& key) const;
    bool flag(const QString& key) const;
    void set(const QString& key, const QVariant& value);
    QString fileName() const;
    // Writes what was set so far to the disk now; false when the file
    // cannot be written (nothing of it was kept).
    bool flush();
    // UNWRITABLE for this file.
    QString unwritableText() const;

private:
    std::unique_ptr<QSettings> m_settings;
    bool m_changed = false;
};

#endif
