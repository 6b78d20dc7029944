// Loads one flash file (a .xml or a .zip flash archive, always unpacked) the
// way the flashers do and prints the time it took. Used by
// bench/flashfile_archive.sh.
//
//   flashfile_load ARCHIVE.zip

#include "FileManager.h"
#include "MessageHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FLASHFILE\n", argv[0]);
        return 2;
    }
    MessageHandler::instance()->setConsoleOutput(false);
    QElapsedTimer timer;
    timer.start();
    int result = 1;
    {
        FileManager model;
        result = model.loadFlashFile(QString::fromLocal8Bit(argv[1]), true) ? 0 : 1;
    }
    std::printf("load_ms %lld valid %d\n", static_cast<long long>(timer.elapsed()), result == 0);
    MessageHandler::destroy();
    return result;
}
