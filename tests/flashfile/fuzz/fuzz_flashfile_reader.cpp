// libFuzzer target: arbitrary bytes as a flash.xml, through the reader, the
// writer and the whole model (parse, lower-case map, summary, command
// resolution). Besides the sanitizers' reports it aborts when
// - a document read, written and read again does not give the same model
//   (platform, commands, images, GP flag and flash type; the writer keeps
//   no FRU configurations or build properties and writes a blank-phone
//   file as a system one);
// - the command resolution, for a flash or for display, puts an image path
//   into a command without quotes (every resolved command gains its quotes
//   in pairs);
// - a file loaded from an unpacked archive keeps an image that resolves
//   outside the archive's folder.
//
// An input is the flash.xml text, optionally followed by a NUL and choice
// bytes. The first choice byte picks the folder the images are looked up
// in: even, the fixture folder; odd, a copy of its images in a folder
// unpacked from an archive (its .zip beside it), where images must stay
// inside, a link points out and an image's name holds a double quote.
//
// The corpus and any crash file go to a scratch folder, never one in the
// checkout (here /tmp/bnx-fuzz); the seeds are the fixtures and
// tests/flashfile/fuzz/corpus, the dictionary
// tests/flashfile/fuzz/flashfile.dict:
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DBNX_FUZZ=ON -DBNX_SANITIZE=ON
//   cmake --build build-fuzz --target fuzz_flashfile_reader
//   mkdir -p /tmp/bnx-fuzz/flashfile
//   cp tests/flashfile/data/*.xml tests/flashfile/fuzz/corpus/* /tmp/bnx-fuzz/flashfile/
//   build-fuzz/tests/flashfile/fuzz_flashfile_reader -max_total_time=600 -artifact_prefix=/tmp/bnx-fuzz/ -dict=tests/flashfile/fuzz/flashfile.dict /tmp/bnx-fuzz/flashfile

#include "FileManager.h"
#include "FlashXmlDocument.h"
#include "MessageHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Fixture
{
    QTemporaryDir scratch;
    QString plainFolder = QStringLiteral(FUZZ_DATA_DIR);
    QString archiveFolder;
};

// The fixture's images again in "pkg", unpacked from "pkg.zip" as far as
// the model can tell, with a link to an image outside it and an image whose
// name would end its quotes on a command line. The archive itself, beside
// the folder, begins with the folder's name: an inside-the-folder check
// that leaves out the separator after the folder takes "../pkg.zip" in.
bool makeArchiveFolder(Fixture& fixture)
{
    const QString images = fixture.plainFolder + QStringLiteral("/images");
    fixture.archiveFolder = fixture.scratch.filePath(QStringLiteral("pkg"));
    const QString copies = fixture.archiveFolder + QStringLiteral("/images");
    if (!QDir().mkpath(copies))
        return false;
    QDirIterator it(images, QDir::Files);
    while (it.hasNext()) {
        it.next();
        if (!QFile::copy(it.filePath(), copies + QLatin1Char('/') + it.fileName()))
            return false;
    }
    QFile archive(fixture.scratch.filePath(QStringLiteral("pkg.zip")));
    QFile quoted(copies + QStringLiteral("/quote\".img"));
    return archive.open(QIODevice::WriteOnly) && quoted.open(QIODevice::WriteOnly)
        && QFile::link(images + QStringLiteral("/system.img"), copies + QStringLiteral("/outside.img"));
}

const Fixture& fixture()
{
    static Fixture* made = [] {
        static int argc = 1;
        static char name[] = "fuzz_flashfile_reader";
        static char* argv[] = {name, nullptr};
        // The log hub delivers its lines through the event queue.
        new QCoreApplication(argc, argv);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        MessageHandler::instance()->setLevel(FATAL);
        auto* fixture = new Fixture;
        if (!fixture->scratch.isValid() || !makeArchiveFolder(*fixture)) {
            std::fprintf(stderr, "cannot make the fixture folders\n");
            std::abort();
        }
        return fixture;
    }();
    return *made;
}

[[noreturn]] void fail(const char* what, const QByteArray& detail)
{
    std::fprintf(stderr, "%s:\n%s\n", what, detail.constData());
    std::abort();
}

// What the reader fills, as the custom editor holds it.
struct Model
{
    QString platform;
    QList<FlashCommand> commands;
    QList<FruConfig> fruConfigs;
    FlashFileMap files;
    QString gpFlag;
    int type = FlashFileType::system;
    QVariantMap buildProperties;

    bool read(const QDomDocument& document, const QString& folder)
    {
        return FileManager::dispatchFlashFile(document, folder, platform, commands, fruConfigs, files, gpFlag, type,
                                              buildProperties);
    }
};

void checkRoundTrip(const Model& first, const QString& folder)
{
    int type = first.type;
    const QByteArray written =
        FileManager::createFlashFileXml(first.platform, first.commands, first.files, first.gpFlag, type)
            .toByteArray(4);
    QDomDocument document;
    Model second;
    if (!FlashXmlDocument::parse(written, document) || !second.read(document, folder))
        fail("a written flash file does not read back", written);
    const int expectedType = first.type == FlashFileType::blankphone ? int(FlashFileType::system) : first.type;
    if (second.platform != first.platform || second.commands != first.commands || second.files != first.files
        || second.gpFlag != first.gpFlag || second.type != expectedType)
        fail("a written flash file reads back different", written);
}

// Each image variable that a resolution replaces becomes a quoted path:
// a changed command gains its quotes in pairs.
void checkQuoted(const char* resolution, const QList<FlashCommand>& read, const QList<FlashCommand>& resolved)
{
    if (resolved.size() != read.size())
        fail(resolution, "changed the number of commands");
    for (qsizetype i = 0; i < resolved.size(); ++i) {
        const QString& before = read.at(i).string;
        const QString& after = resolved.at(i).string;
        const qsizetype added = after.count(QLatin1Char('"')) - before.count(QLatin1Char('"'));
        const bool quoted = after == before ? added == 0 : added >= 2 && added % 2 == 0;
        if (!quoted)
            fail(resolution, "an image path went in without quotes:\n" + (before + "\n" + after).toUtf8());
    }
}

// Every image of a file loaded from the unpacked archive, links resolved,
// is the archive's folder or lies below it. Checked here without the
// loader's own helper, so that a fault in either shows.
void checkImagesInside(const FileManager& model, const QString& folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    const FlashFileMap& files = model.getFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString image = QFileInfo(it.value()).canonicalFilePath() + QLatin1Char('/');
        if (!image.startsWith(root))
            fail("a file loaded from an unpacked archive keeps an image outside its folder", it.value().toUtf8());
    }
}

void checkLoadedModel(const QDomDocument& document, const QString& folder, const QString& archiveFolder,
                      const Model& read)
{
    FileManager model;
    if (!model.parseFlashFile(document, folder))
        return;
    if (folder == archiveFolder)
        checkImagesInside(model, folder);
    checkQuoted("the resolution for a flash", read.commands, model.getCommandsForFlash());
    checkQuoted("the resolution for display", read.commands, model.getCommands());
    model.getXmlFilesInArchiveDir();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Fixture& fixed = fixture();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype separator = input.indexOf('\0');
    const QByteArray text = separator < 0 ? input : input.left(separator);
    const QByteArray choices = separator < 0 ? QByteArray() : input.mid(separator + 1);
    const QString folder = (choices.isEmpty() || (choices.at(0) & 1) == 0) ? fixed.plainFolder : fixed.archiveFolder;
    QDomDocument document;
    if (FlashXmlDocument::parse(text, document)) {
        Model read;
        if (read.read(document, folder))
            checkRoundTrip(read, folder);
        checkLoadedModel(document, folder, fixed.archiveFolder, read);
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
