// The console run's flash file: a clean-eMMC flash file built from the
// command line, or a local .xml or .zip flash file.

#include "Cli.h"

#include "ExitCodes.h"
#include "FileManager.h"
#include "FlashFileTypes.h"
#include "GlobalValues.h"
#include "MessageHandler.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The GP flag given to the clean-eMMC flash file.
const QString CLEAN_EMMC_GP_FLAG = QStringLiteral("0x80000000");
// A file name, not a path; it is used as both the OS DnX file and the kboot file.
const QString BLANK_IMAGE = QStringLiteral("BLANK.bin");
const QString DEFAULT_XML = QStringLiteral("flash.xml");
const QString ZIP_ENDING = QStringLiteral(".zip");
const QString XML_ENDING = QStringLiteral(".xml");

// Logs "Error <message>" and returns the code, so callers can write "return failWith(...)".
int failWith(const QString& message, int code)
{
    logLine(ERROR, QStringLiteral("Error %1").arg(message));
    return code;
}

} // namespace

// Returns GO_ON or the exit code to end with. The clean-eMMC file cannot fail while being built,
// but it still passes the validity and FRU checks. Those checks apply to the loaded file or the
// built one alike.
int Cli::prepareFlashFile()
{
    if (ifwiWipeOption) {
        buildCleanEmmcFlashFile();
    } else {
        const int code = loadLocalFlashFile();
        if (code != GO_ON)
            return code;
    }
    if (!fileManager->isValid())
        return failWith(QStringLiteral("Invalid flash file"), ExitCode::InvalidFlashFile);
    if (options.fruValue.isEmpty() && needsFruValue()) {
        logLine(ERROR, QStringLiteral("The flash file require the FRU value, please set the --fru-value option"));
        return failWith(QStringLiteral("Missing options"), ExitCode::MissingOptions);
    }
    // The FRU value is passed for all three settings, even when it is empty.
    fileManager->setFruConfig(options.fruValue, options.fruValue, options.fruValue);
    return GO_ON;
}

void Cli::buildCleanEmmcFlashFile()
{
    // Cleared first, so nothing from an earlier flash file remains. The two firmware paths are
    // made absolute against the current directory.
    fileManager->clear();
    fileManager->setGpFlag(CLEAN_EMMC_GP_FLAG);
    fileManager->setFwDnxFile(QFileInfo(options.fwDnxFile).absoluteFilePath());
    fileManager->setIfwiFile(QFileInfo(options.fwImageFile).absoluteFilePath());
    fileManager->setOsDnxFile(BLANK_IMAGE);
    fileManager->setKbootFile(BLANK_IMAGE);
    fileManager->setFlashType(FlashFileType::blankphone);
    fileManager->setValid(true);
}

int Cli::loadLocalFlashFile()
{
    // flashFileExists returns true for an empty path, so no --flash-file gets past this check and
    // then fails at the ending check as an invalid flash file.
    if (!flashFileExists(options.flashFile))
        return failWith(QStringLiteral("Invalid options"), ExitCode::InvalidOptions);
    if (options.artifactoryRequest)
        return failWith(QStringLiteral("Only flash from local files are allowed in external Brannox versions"),
                        ExitCode::InvalidOptions);
    if (options.flashFile.endsWith(ZIP_ENDING))
        return loadFromArchive();
    if (options.flashFile.endsWith(XML_ENDING)) {
        if (!options.xmlFileName.isEmpty())
            logLine(INFO, QStringLiteral("Ignoring --xml-filename, input file is already a .xml file"));
        fileManager->loadFlashFile(options.flashFile, options.alwaysUnzip);
        return GO_ON;
    }
    return failWith(QStringLiteral("Invalid flash file"), ExitCode::InvalidFlashFile);
}

// The archive is unpacked into the folder named like it without ".zip";
// the .xml to load is one of the names listed there, never a path.
int Cli::loadFromArchive()
{
    fileManager->unzipFlashArchive(options.flashFile, options.alwaysUnzip);
    const QStringList names = fileManager->getXmlFilesInArchiveDir();
    QString chosen;
    if (!options.xmlFileName.isEmpty())
        chosen = names.contains(options.xmlFileName) ? options.xmlFileName : QString();
    else if (names.contains(DEFAULT_XML))
        chosen = DEFAULT_XML;
    else if (!names.isEmpty())
        chosen = names.first();
    if (chosen.isEmpty()) {
        // The quoted name is empty when no --xml-filename was given and the archive lists no .xml
        // file.
        logLine(ERROR, QStringLiteral("Archive file does not contain \"%1\"").arg(options.xmlFileName));
        return failWith(QStringLiteral("Invalid Flash File"), ExitCode::InvalidFlashFile);
    }
    // For example, "/a/b.zip" with chosen "flash.xml" becomes "/a/b/flash.xml", using the
    // platform's native separator.
    options.flashFile = options.flashFile.chopped(ZIP_ENDING.size()) + QDir::separator() + chosen;
    fileManager->loadFlashFile(options.flashFile, options.alwaysUnzip);
    return GO_ON;
}

bool Cli::needsFruValue() const
{
    for (const FlashCommand& command : fileManager->getCommands()) {
        // The command text is lowercased first, so "$FRU_VALUE" matches as well.
        if (command.string.toLower().contains(QStringLiteral("$fru_value")))
            return true;
    }
    return false;
}
