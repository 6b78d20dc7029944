#pragma once

#include "Constants.h"
#include "FlashFileTypes.h"

#include <QDomDocument>
#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class FileManager;
class QThread;

// One image kind the custom editor offers: a partition TYPE of the flash
// file with the fastboot commands that write it.
struct ImageKind
{
    QString kind;             // partition TYPE, e.g. "KERNEL"
    QStringList commandTexts; // base texts, in the order they stand in the list
    QString variable;         // appended to each base text after a blank; may be empty
    QString filter;           // file patterns offered by the chooser
    bool commandsOnlyInFastboot = false; // outside fastboot the kind only records its file
    bool idleInFastboot = false;         // the kind cannot be changed while the type is fastboot
};

// The flash file the custom editor composes, without any widget: type,
// platform, images by kind, commands and GP flag, the flash.xml generated
// from them, the templates and image-kind rules that edit them, and the
// registration, saving and loading of the result. The editor's form is only
// a view of it.
//
// Commands keep their image variables ("$kernel_file"); the flash-file
// writer writes them as given and the flashing code puts the paths in.
class CustomFlashFile
{
public:
    enum Template { SystemTemplate = 0, FastbootTemplate = 1, AdbTemplate = 2 };

    static inline const QString SYSTEM_TEMPLATE = QStringLiteral("system (blankphone)");
    static inline const QString FASTBOOT_TEMPLATE = QStringLiteral("fastboot");
    static inline const QString ADB_TEMPLATE = QStringLiteral("adb");
    static inline const QString SYSTEM_NOTE = QStringLiteral(
        "Vantix will be used to flash the firmware and the Operating System, please provide at least the FW_DnX "
        "and IFWI files.");
    static inline const QString MISSING_INGREDIENT =
        QStringLiteral("A required ingredient for blankphone is still missing");
    static constexpr int KIND_COMMAND_TIMEOUT = 400000;
    static constexpr int CLOSING_COMMAND_TIMEOUT = 45000;

    // The eleven kinds, in the order the editor's form lists them.
    static const QList<ImageKind>& kinds();
    // The kind of that TYPE; null for a TYPE without check box.
    static const ImageKind* findKind(const QString& kind);

    // ---- Templates ----
    // Applies the template of that combo text and returns its index; -1 (and
    // nothing changed) for any other text.
    int applyTemplate(const QString& text);
    // Combo index that shows a flash type; -1 for types without a template.
    static int templateIndexOfType(int type);

    // ---- Image kinds ----
    // Records the file of a kind and, where the kind has commands for the
    // current type, puts them at the front of the list (replacing any
    // command that contains one of their texts).
    void selectKind(const QString& kind, const QString& path);
    // Forgets the file of a kind and removes the commands it would add.
    void forgetKind(const QString& kind);
    // Whether a kind's check box is inert for the current type.
    bool kindIdle(const QString& kind) const;
    // Forgets the XXR DnX and Soft Fuse files (templates that cannot use them).
    void dropXxrSoftFuse();

    // ---- Commands and GP flag ----
    void setCommands(const QList<FlashCommand>& list) { commandList = list; }
    void clearCommands() { commandList.clear(); }
    // A command from the four table cells; a cell that is no decimal number gives 0.
    static FlashCommand commandFromCells(const QStringList& cells);
    static QStringList cellsOfCommand(const FlashCommand& command);
    // Takes the field's text, with "0x" put in front when it lacks it.
    void setGpFlagText(const QString& text);
    // Whether the field's text (with "0x" put in front when it lacks it) is
    // a whole GP flag: a valid flag for the options too, with all eight
    // digits. A half-typed value never reaches the model.
    static bool isCompleteGpFlag(const QString& text);
    void removeCommandsContaining(const QString& text);
    void insertCommandFirst(const QString& text, const QString& variable, int timeout);

    // ---- Document ----
    // Regenerates the flash.xml document from the model and returns it.
    const QDomDocument& regenerate();
    const QDomDocument& document() const { return doc; }
    // The document as shown and saved (indentation 4); empty when null.
    QString documentText() const;

    // ---- Registration ----
    // System and blank-phone files need FW DnX and IFWI, and every firmware
    // file they name must exist.
    bool hasBlankphoneIngredients() const;
    static QString description(int type);
    // Loads the last generated document into a new FileManager owned by
    // `worker`, which becomes the registered file. Refused (ERROR logged,
    // false, the previous file kept) when blank-phone ingredients are missing.
    bool registerFile(QThread* worker);
    QSharedPointer<FileManager> registered() const { return registeredFile; }
    void releaseRegistered() { registeredFile.reset(); }

    // ---- Saving and loading ----
    // The name a save writes: ".xml" appended unless it already ends so.
    static QString withXmlSuffix(const QString& name);
    // Regenerates the document and writes it whole; false with the reason
    // when the file cannot be written (the old file is then left as it was).
    bool save(const QString& path, QString* reason);
    // Replaces the model by a flash.xml file. False with the reason, and the
    // model unchanged, when the file is unreadable, malformed or refused by
    // the flash-file reader. `parsedText` gets the file as parsed.
    bool load(const QString& path, QString* parsedText, QString* reason);
    // Empties commands and files and restores the default GP flag; type and
    // platform stay.
    void clearAll();

    // ---- Model ----
    int type() const { return flashType; }
    void setType(int value) { flashType = value; }
    const QString& platform() const { return platformText; }
    const QList<FlashCommand>& commands() const { return commandList; }
    const QList<FruConfig>& fruConfigs() const { return fruList; }
    const FlashFileMap& files() const { return fileMap; }
    QString file(const QString& kind) const { return fileMap.value(kind); }
    const QString& gpFlag() const { return gpFlagText; }

private:
    QStringList kindCommandTexts(const ImageKind& kind) const;

    QString platformText = QStringLiteral("");
    QList<FlashCommand> commandList;
    QList<FruConfig> fruList;
    FlashFileMap fileMap;
    QString gpFlagText = DEFAULT_GP_FLAG;
    int flashType = FlashFileType::system;
    QDomDocument doc;
    QSharedPointer<FileManager> registeredFile;
    QMutex loadMutex; // held while a loaded file replaces the model
};
