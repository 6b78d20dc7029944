// The choice of a flash file in a build's information file: board, then
// build variant, then flash-file type. Every refusal names what the file
// offers and sets the last error that the console flow exits with.

#include "Artifactory.h"
#include "RepositoryLog.h"
#include "VariantLists.h"

namespace {

// Joins the map's keys with ", ". QVariantMap keeps its keys sorted, so the choices come out in
// alphabetical order. An empty map gives an empty text, which shows as "{}" in the messages below.
QString namesOf(const QVariantMap& map)
{
    return map.keys().join(QStringLiteral(", "));
}

void logError(const QString& text)
{
    RepositoryLog::log(ERROR, text);
}

} // namespace

// Walks the map as hardwares, then board, then variants, then buildVariant, then flashfiles, then
// flashFileType, and turns the chosen entry into a list of texts. board, buildVariant and
// flashFileType are members, and an empty one counts as not given. Each refusal logs what the file
// offers, stores a MissingOption, InvalidOption or OtherFailure code, and returns false.
bool Artifactory::getRemoteFlashFileFromBuildInfoJsonData(QVariantMap& map,
                                                           QStringList& remoteFlashFile)
{
    remoteFlashFile.clear();
    // Cleared first so that a success leaves NoError behind, not the code of an earlier call.
    storeLastError(NoError, QString());
    // Stores the code with its message and yields false, so each refusal is a single return
    // statement.
    const auto fail = [this](int code, const char* message) {
        storeLastError(code, QString::fromLatin1(message));
        return false;
    };

    const QVariantMap hardwares = map.value(QStringLiteral("hardwares")).toMap();
    // A missing "hardwares" key, or a value that is not an object, converts to an empty map and
    // ends up here.
    if (hardwares.isEmpty())
        return fail(OtherFailure, "Invalid JSon data");
    // Built once because both refusals about the board print the same list.
    const QString hardwareList = QStringLiteral("The available hardware are {%1}").arg(namesOf(hardwares));
    if (board.isEmpty()) {
        logError(QStringLiteral("Please specify the hardware value using the \"--board <value>\" option"));
        logError(hardwareList);
        return fail(MissingOption, "Missing --board option");
    }
    if (!hardwares.contains(board)) {
        logError(QStringLiteral("Build_info Json file does not contain the %1 hardware").arg(board));
        logError(hardwareList);
        return fail(InvalidOption, "Invalid --board option");
    }

    // A board entry without a "variants" object gives an empty map. Any buildVariant is then
    // refused as invalid, with "{}" as the offered list.
    const QVariantMap variants = hardwares.value(board).toMap().value(QStringLiteral("variants")).toMap();
    if (buildVariant.isEmpty()) {
        logError(QStringLiteral("Please specify the buildvariant value using the \"--buildvariant "
                                "<value>\" option"));
        logError(QStringLiteral("The available build variants for the hardware \"%1\" are {%2}")
                     .arg(board, namesOf(variants)));
        return fail(MissingOption, "Missing --buildvariant option");
    }
    if (!variants.contains(buildVariant)) {
        logError(QStringLiteral("Build_info Json file does not contain the buildvariant %1 for the "
                                "hardware %2")
                     .arg(buildVariant, board));
        logError(QStringLiteral("The available buildvariants for the hardware \"%1\" are {%2}")
                     .arg(board, namesOf(variants)));
        return fail(InvalidOption, "Invalid --buildvariant option");
    }

    // As with variants: without a "flashfiles" object every flashFileType is refused, and "{}" is
    // listed as the choice.
    const QVariantMap flashFiles =
        variants.value(buildVariant).toMap().value(QStringLiteral("flashfiles")).toMap();
    RepositoryLog::log(DEBUG, QStringLiteral("Flashfiletype used %1").arg(flashFileType));
    if (flashFileType.isEmpty()) {
        logError(QStringLiteral("Please specify the flash file type value using the "
                                "\"--flashfile-type <value>\" option"));
        logError(QStringLiteral("The available flashfile-type for the hardware \"%1\" and buildvariant "
                                "\"%2\" are {%3}")
                     .arg(board, buildVariant, namesOf(flashFiles)));
        return fail(MissingOption, "Missing --flashfile-type option");
    }
    if (!flashFiles.contains(flashFileType)) {
        logError(QStringLiteral("Build_info Json file does not contain the flashfile-type %1 in the "
                                "buildvariant %2 of the hardware %3")
                     .arg(flashFileType, buildVariant, board));
        logError(QStringLiteral("The available buildvariants for the hardware \"%1\", builvariant %2 "
                                "are {%3}")
                     .arg(board, buildVariant, namesOf(flashFiles)));
        return fail(InvalidOption, "Invalid --flashfile-type option");
    }

    // The value may be a single item or several. Each item becomes text through
    // QVariant::toString, and an item that cannot convert becomes an empty string. The output
    // keeps the order of the items and may end up empty while the method still returns true.
    // downloadFlashFilesFromJson treats an empty output as invalid data.
    const QVariant value = flashFiles.value(flashFileType);
    const QVariantList items = VariantLists::itemsOf(value);
    for (int index = 0; index < items.size(); ++index) {
        const QString text = items.at(index).toString();
        RepositoryLog::log(DEBUG, QStringLiteral("Flashfile[%1]= %2").arg(index).arg(text));
        remoteFlashFile << text;
    }
    return true;
}
