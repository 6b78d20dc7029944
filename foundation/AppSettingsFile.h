#pragma once

// Internal to the settings store: access to the options file and the hooks
// that the load uses to set values kept private to AppSettings.cpp.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace AppSettings {

// The options file, opened for one operation and written back when the
// object goes away. No settings object is kept between calls.
class OptionsFile
{
public:
    OptionsFile();
    ~OptionsFile();

    bool contains(const QString& key) const;
    // The stored value as text (a list that the INI reader split is joined again).
    QString text(const QString& key) const;
    QVariant value(const QString& key) const;
    void set(const QString& key, const QVariant& value);
    QString fileName() const;

    static void write(const QString& key, const QVariant& value);

private:
    std::unique_ptr<QSettings> m_settings;
};

void setStatusServerValues(bool enabled, const QString& address, quint16 port, quint16 clients);
void setPendingLogResponseValue(int response);
void notifyDownloadThreadQuantity(quint8 quantity);
// No download would ever start with 0 threads: 0 becomes 1 (WARNING).
quint8 atLeastOneDownloadThread(quint8 quantity);
void setArtifactoryCaFilesValue(const QStringList& files);

} // namespace AppSettings
