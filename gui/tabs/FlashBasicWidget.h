#pragma once

#include "FlashTab.h"
#include "TabWorker.h"

#include "MessageHandler.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class FileManager;
class QFileSystemWatcher;
class QLabel;
class Ui_FlashBasicWidget;

// The local flash-file tab: the user picks or drops a flash.xml or a .zip
// holding xml flash files; the tab loads it into a FileManager that the
// main window attaches to devices. Archives are unpacked by 7z on the tab's
// worker thread while a busy bar runs; an archive's xml files and the
// loaded file's FRU configurations are offered in two lists. The tab keeps
// the file in step with the disk: a reload button, a watcher that asks
// before reloading a changed file, a fresh read at every activation, and
// the previous run's file at start-up when the options ask for it.
//
// In compact mode (setCompactMode) the same tab is the body of the
// one-device flash dialog: only the xml and FRU choices and the status icon
// show, and nothing is watched.
//
// Every FileManager the tab makes belongs to the worker thread; an
// archive's unpacking runs there, and so does the write of the remembered
// files into the options file (it waits for the disk); everything else is
// called from the GUI thread. The window reads validity and kind of the file being unpacked
// (atomic in FileManager) and nothing else of it.
class FlashBasicWidget : public QWidget, public FlashTab
{
    Q_OBJECT

public:
    // Pictures of the status icon.
    static inline const QString VALID_ICON = QStringLiteral(":/icons/icons/accepted.png");
    static inline const QString INVALID_ICON = QStringLiteral(":/icons/icons/error.png");
    static inline const QString FILE_FILTER = QStringLiteral(
        "Flash File (*.xml *.zip);;Flash config file (*.xml);;Flash zip file (*.zip);;All file(*.*)");

    explicit FlashBasicWidget(QWidget* parent = nullptr);
    ~FlashBasicWidget() override;

    // FlashTab
    QSharedPointer<FileManager> getFlashFile() override;
    QString getFlashFileName() override;
    void onClose() override;
    bool acceptDroppedFile(const QString& path) override;
    void openDroppedFile(const QString& path) override;

    void setCompactMode();
    // A load (or an archive reload) runs; new loads are refused meanwhile.
    bool isLoading() const { return loading; }

    // The first line of a file's description for its kind; `unknown` for a
    // kind outside FlashFileType.
    static QString describeType(int flashType, const QString& unknown);
    // An archive's xml files in the order they are offered: `latest` first
    // when present, else "flash.xml" first when present, else as listed.
    static QStringList orderXmlFiles(const QStringList& listed, const QString& latest);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void unzipFlashArchive(QString path, bool alwaysUnzip);
    void flashFileChanged();
    void flashFileReady(bool valid);
    void statusText(QString text);

public slots:
    void on_browseArchive_clicked(bool checked = false);
    void do_flashArchiveUnzipped(QString archivePath);
    void do_flashBasicWidgetActivated();
    void reloadSettings();
    void loadLocalFile(QString file);

private slots:
    void on_toolButtonReload_clicked();
    void do_localFileChanged(QString path);

private:
    // Bound explicitly to the combo boxes' int signals (the QString forms
    // are gone), with the item's text as the older signals passed it.
    void on_comboXmlFlashFile_activated(QString xmlName);
    void on_comboBoxFruCfgs_currentIndexChanged(QString name);

    static void log(LOGLEVEL level, const QString& text);

    // Loading (FlashBasicWidget.cpp)
    QSharedPointer<FileManager> newFileManager();
    void startUnpacking(const QString& archive);
    void endUnpacking();
    void finishXmlLoad(const QString& name);
    void failArchiveWithoutXml(const QString& archiveName);
    void describe(FileManager& file, const QString& name, const QString& unknown);
    void fillFruConfigurations();
    void setStatusIcon(QLabel* label, bool valid);
    void setInputsEnabled(bool enabled);
    void rememberLatestFiles(const QString& archive, const QString& xml);
    void writeLatestFilesLeft();
    bool flashFileValid() const;
    QString archiveFileName() const;
    static bool isArchive(const QString& path);
    static QString xmlInArchiveFolder(const QString& archive, const QString& xmlName);

    // Watching, reloading and closing (FlashBasicWidgetReload.cpp)
    void watchFile(const QString& path);
    void dropWatcher();
    void reportMissingFile(const QString& path);
    void stopWorker();

    Ui_FlashBasicWidget* ui;
    QString lastDir;
    QFileSystemWatcher* fileWatcher = nullptr;
    QMessageBox reloadQuestion;
    QSharedPointer<FileManager> flashFile;
    TabWorker worker{QStringLiteral("Local flash tab worker")};
    bool compactMode = false;
    bool loading = false;

    // The FileManager unpacking on the worker (also in flashFile), null when
    // no unpack runs, and its two connections with the tab.
    QSharedPointer<FileManager> unpacker;
    QMetaObject::Connection unpackRequest;
    QMetaObject::Connection unpackAnswer;
    // The reload question is open (its nested loop may deliver more reports).
    bool asking = false;

    // The files to remember in the options file, written on the worker.
    class LatestFiles;
    std::shared_ptr<LatestFiles> latestFiles;
};
