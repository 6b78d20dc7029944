/*
 * Adapts the nine-argument flash tool command line to FirmwareBackend::download, printing each
 * sink line on stdout with a newline.
 */
#include "Call.h"
#include "Console.h"
#include "FirmwareBackend.h"
#include "Persona.h"

// vantixFlashTool SERIAL FW_DNX IFWI OS_DNX KBOOT GPFLAG XXR_DNX|none SOFTFUSE|none WIPE
int Persona::flashTool(const DevsimState& state, const QStringList& args)
{
    if (args.size() != 9) {
        Console::out("VANTIX-STATUS--Error: usage: vantixFlashTool SERIAL FW_DNX IFWI OS_DNX KBOOT GPFLAG XXR_DNX SOFTFUSE WIPE\n");
        return 1;
    }
    FirmwareRequest request;
    request.argv = args;
    request.serial = args.at(0);
    // Positions 1–4 and 6–7 are the six files in fileNames order; position 5 is the GP flag and
    // position 8 stays only in argv.
    request.files = {args.at(1), args.at(2), args.at(3), args.at(4), args.at(6), args.at(7)};
    request.gpFlag = args.at(5);
    const FirmwareResult result = FirmwareBackend(state.root()).download(request, [](const QByteArray& line) {
        Console::out(line + '\n');
    });
    // A crash result makes this process crash too.
    if (result.crash)
        Call::crash();
    if (result.code == 124)
        Console::err("devsim: hang cap reached\n");
    return result.code;
}
