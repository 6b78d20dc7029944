#pragma once

#include "FlashDevice.h"

#include <QDialog>
#include <QSharedPointer>
#include <QString>

class FileManager;
class FlashBasicWidget;
class QCloseEvent;
class QDialogButtonBox;
class QKeyEvent;

// Confirms the flash of one device with a flash file the caller names (a
// file dropped on a device row): a compact local flash tab loads the file
// and shows its xml and FRU choices; "Start to flash" is offered once a
// valid file is loaded, and only while the file chosen is valid. The
// caller runs it modally and, when accepted, reads getFlashFile() and
// starts the flash itself.
//
// Until the load ends neither button is enabled, and the dialog cannot be
// closed any other way (close requests and keys are ignored).
class FlashBasicDialog : public QDialog
{
    Q_OBJECT

public:
    FlashBasicDialog(QWidget* parent, FlashDevicePtr device, QString file, Qt::WindowFlags flags = {});
    ~FlashBasicDialog() override;

    QSharedPointer<FileManager> getFlashFile();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void enableCancelButton();

private:
    FlashDevicePtr device;
    FlashBasicWidget* widget;
    QDialogButtonBox* buttonBox;
    QString fileName;
};
