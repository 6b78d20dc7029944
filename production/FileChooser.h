#ifndef BNX_PRODUCTION_FILECHOOSER_H
#define BNX_PRODUCTION_FILECHOOSER_H

#include <QString>

class QWidget;

// The file and folder choosers of bnxprod's dialogs. By default they are
// the toolkit's dialogs; a test installs an override that answers in place
// of a person (an empty text is a cancelled chooser).
class FileChooser
{
public:
    virtual ~FileChooser() = default;

    virtual QString openFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
    virtual QString existingDirectory(QWidget* parent, const QString& title, const QString& folder);

    // The override when one is installed, else the toolkit's dialogs.
    static FileChooser& current();
    // Not owned; null goes back to the toolkit's dialogs. GUI thread only.
    static void setOverride(FileChooser* chooser);
};

#endif
