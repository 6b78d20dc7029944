// libFuzzer target: arbitrary bytes as a flash.xml, through the reader and
// the whole model (parse, lower-case map, summary, command resolution).
//
//   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
//         -DBNX_FUZZ=ON -DBNX_SANITIZE=ON
//   cmake --build build-fuzz --target fuzz_flashfile_reader
//   build-fuzz/tests/flashfile/fuzz_flashfile_reader -max_total_time=300 \
//         tests/flashfile/data

#include "FileManager.h"
#include "FlashXmlDocument.h"
#include "MessageHandler.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FileManager* model = [] {
        MessageHandler::instance()->setLevel(FATAL);
        return new FileManager();
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QDomDocument document;
    if (!FlashXmlDocument::parse(bytes, document))
        return 0;
    // Relative image names resolve against the fixtures, which exist.
    if (model->parseFlashFile(document, QStringLiteral(FUZZ_DATA_DIR))) {
        model->getCommandsForFlash();
        model->getCommands();
        model->getXmlFilesInArchiveDir();
    }
    int type = model->getFlashType();
    FileManager::createFlashFileXml(model->getPlatform(), model->getCommands(), model->getFiles(),
                                    model->getGpFlag(), type);
    // The hub queues its view updates; no event loop runs here to take them.
    QCoreApplication::sendPostedEvents();
    return 0;
}
