// vantixFlashTool: the firmware download as a program, over the download
// library's interface.
//
//   vantixFlashTool SERIAL FW_DNX IFWI OS_DNX KBOOT GPFLAG XXR_DNX|none SOFTFUSE|none WIPE(1|0)
//
// SERIAL "-1" flashes the single attached SoC device. Status lines go to
// standard output as they come; a failure is reported on standard error and
// by a non-zero exit code.

#include "vantixdldrapi.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_DOWNLOAD_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_LIBRARY_OBJECT = 3;
constexpr int ARGUMENT_COUNT = 9;

void printStatus(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* optionalPath(const char* argument)
{
    return std::strcmp(argument, "none") == 0 ? "" : argument;
}

int usage()
{
    std::fputs("usage: vantixFlashTool SERIAL FW_DNX IFWI OS_DNX KBOOT GPFLAG XXR_DNX|none SOFTFUSE|none WIPE\n"
               "       (SERIAL -1: the single attached device; WIPE 1 or 0)\n",
               stderr);
    return EXIT_USAGE;
}

int download(VantixDownloader& downloader, char** argv)
{
    const char* serial = argv[1];
    const char* miscDnx = optionalPath(argv[7]);
    const char* softfuse = optionalPath(argv[8]);
    downloader.setStatusCallback(printStatus, 0);
    downloader.setOptionA(40);
    downloader.setOptionB(1);
    downloader.setWipeIfwi(std::strcmp(argv[9], "1") == 0 ? 1 : 0);
    downloader.setMiscDnx(miscDnx[0] != '\0' ? 1 : 0, miscDnx);
    const bool ok = std::strcmp(serial, "-1") == 0
        ? downloader.downloadSolo(argv[2], argv[3], argv[4], argv[5], argv[6], softfuse)
        : downloader.downloadMulti(argv[2], argv[3], argv[4], argv[5], argv[6], serial, softfuse);
    if (ok)
        return EXIT_OK;
    VantixErrorInfo info;
    std::memset(&info, 0, sizeof(info));
    downloader.getLastError(&info);
    info.text[sizeof(info.text) - 1] = '\0';
    std::fprintf(stderr, "vantixFlashTool: error %u: %s\n", unsigned(info.code), info.text);
    return EXIT_DOWNLOAD_FAILED;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        VantixDownloader* downloader = vantixdldrapi_alloc();
        std::printf("vantixFlashTool (%s)\n", downloader ? downloader->getVersion() : "no library object");
        vantixdldrapi_dealloc(downloader);
        return downloader ? EXIT_OK : EXIT_NO_LIBRARY_OBJECT;
    }
    if (argc != ARGUMENT_COUNT + 1)
        return usage();
    VantixDownloader* downloader = vantixdldrapi_alloc();
    if (!downloader) {
        std::fputs("vantixFlashTool: error: the download library made no downloader object\n", stderr);
        return EXIT_NO_LIBRARY_OBJECT;
    }
    const int code = download(*downloader, argv);
    vantixdldrapi_dealloc(downloader);
    return code;
}
