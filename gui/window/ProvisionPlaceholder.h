#pragma once

// PLACEHOLDER of the provisioning panel (widgetProvision) and of its
// configuration file, until the provisioning tab joins this branch. It
// offers what the main window uses of them, with the same names, and keeps
// the lists in memory. At the merge: delete ProvisionPlaceholder.h/.cpp,
// promote widgetProvision in MainWindow.ui to ProvisionWidget and include
// the provisioning tab's headers in MainWindow.h.

#include "FlashTab.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

class QLabel;

// The provisioning configuration: applications, data files and their
// destinations, stored in an INI file (keys "apks", "datas", "dataDests").
class Configuration
{
public:
    Configuration(const QStringList& apks, const QStringList& datas, const QStringList& dataDests);
    explicit Configuration(const QString& fileName);

    bool save(const QString& fileName) const;

    QStringList apks;
    QStringList datas;
    QStringList dataDests;
};

class ProvisionPlaceholder : public QWidget, public FlashTab
{
    Q_OBJECT

public:
    explicit ProvisionPlaceholder(QWidget* parent = nullptr);

    QList<QPair<QString, QString>> getAllDevices() const;
    void getProvisioningLists(QStringList& apks, QStringList& sources, QStringList& destinations) const;
    void setProvisioningLists(const QStringList& apks, const QStringList& sources, const QStringList& destinations);

    QSharedPointer<FileManager> getFlashFile() override;
    QString getFlashFileName() override;
    bool acceptDroppedFile(const QString& path) override;
    void openDroppedFile(const QString& path) override;

public slots:
    void updateDevices(QStringList fastbootDevices, QStringList adbDevices);

private:
    void showSummary();

    QLabel* summary = nullptr;
    QList<QPair<QString, QString>> devices;
    QStringList apkList;
    QStringList dataSources;
    QStringList dataDestinations;
};
