// libFuzzer target: arbitrary bytes as a flash.xml, through the reader, the
// writer and the whole model (parse, lower-case map, summary, command
// resolution). Besides the sanitizers' reports it aborts when
// - a document read, written and read again does not give the same model
//   (platform, commands, images, GP flag and flash type; the writer keeps
//   no FRU configurations or build properties and writes a blank-phone
//   file as a system one);
// - the command resolution puts an image path into a command without
//   quotes (every resolved command gains its quotes in pairs).
//
// An input is the flash.xml text, optionally followed by a NUL and choice
// bytes. The first choice byte picks the folder the images are looked up
// in: even, the fixture folder; odd, a copy of its images in a folder
// unpacked from an archive (its .zip beside it), where images must stay
// inside and a link points out.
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
// the model can tell, with a link to an image outside it.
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
    return archive.open(QIODevice::WriteOnly)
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

// Each image variable that the resolution replaces becomes a quoted path.
void checkResolvedCommands(const QDomDocument& document, const QString& folder, const Model& read)
{
    FileManager model;
    if (!model.parseFlashFile(document, folder))
        return;
    const QList<FlashCommand> resolved = model.getCommandsForFlash();
    if (resolved.size() != read.commands.size())
        fail("the resolution changed the number of commands", QByteArray());
    for (qsizetype i = 0; i < resolved.size(); ++i) {
        const QString& before = read.commands.at(i).string;
        const QString& after = resolved.at(i).string;
        const qsizetype added = after.count(QLatin1Char('"')) - before.count(QLatin1Char('"'));
        const bool quoted = after == before ? added == 0 : added >= 2 && added % 2 == 0;
        if (!quoted)
            fail("an image path went into a command without quotes", (before + "\n" + after).toUtf8());
    }
    model.getCommands();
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
        checkResolvedCommands(document, folder, read);
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
