/*
 * Runs the console program under runGuardedProgram. It builds the application and picks the Qt
 * message handler from --debuglog. With --version or --help it prints text and returns at once.
 * Otherwise it creates the hash manager, the USB port map and the Brannox object, applies any
 * early log level, and initializes Brannox. It then runs the event loop while a signal watcher
 * forwards interrupts to the Cli, and afterwards deletes Brannox, the hash manager and the message
 * handler in that order.
 */
#include "ConsoleProgram.h"

#include "Brannox.h"
#include "BrannoxVersion.h"
#include "Cli.h"
#include "ExitCodes.h"
#include "FlashManagerApplication.h"
#include "HashManager.h"
#include "MessageHandler.h"
#include "SignalWatcher.h"
#include "UsageText.h"
#include "UsbPortMap.h"

#include <QDateTime>
#include <QDebug>

#include <cstdio>
#include <cstdlib>

namespace {

// The Brannox object and the hash manager that a failed start leaves to the
// end of the process stay reachable here.
Brannox* abandonedBrannox = nullptr;
HashManager* abandonedHashManager = nullptr;

// With both --help and --version the usage text wins, since it is assigned last; neither gives an
// empty text.
QString textToShow(const QStringList& arguments)
{
    QString text;
    if (arguments.contains(QStringLiteral("--version")))
        text = BrannoxVersion::versionLine();
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h")))
        text = UsageText;
    return text;
}

// Every "-l <level>" in turn; start-up replaces the level afterwards.
void applyEarlyLogLevel(const QStringList& arguments)
{
    // A trailing "-l" with no value is skipped, atoi reads a non-number as 0, and the last "-l"
    // given wins.
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("-l"))
            MessageHandler::instance()->setLogLevel(std::atoi(arguments.at(i + 1).toLocal8Bit().constData()));
    }
}

int runApplication(int& argc, char** argv)
{
    FlashManagerApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    qInstallMessageHandler(arguments.contains(QStringLiteral("--debuglog")) ? &ConsoleProgram::debugLogMessageHandler
                                                                             : &ConsoleProgram::emptyMessageHandler);
    MessageHandler::filterToolkitMessages();
    const QString text = textToShow(arguments);
    // Help and version are printed before any Brannox object exists.
    if (!text.isEmpty()) {
        std::fputs(text.toLatin1().constData(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return ExitCode::NoError;
    }
    // The returned handler is not used here; the call reaches the instance before the objects
    // below are built.
    MessageHandler::instance();
    auto* hashManager = new HashManager();
    abandonedHashManager = hashManager; // until its orderly deletion below
    UsbPortMap portMap;
    auto* brannox = new Brannox();
    abandonedBrannox = brannox; // until its orderly deletion below
    // Applied before initialize, so the log lines written during start-up already follow this
    // level.
    applyEarlyLogLevel(arguments);
    if (!brannox->initialize(&application, false)) {
        // Nothing uses the hash manager any more; the Brannox object is
        // left as it is.
        delete hashManager;
        abandonedHashManager = nullptr;
        MessageHandler::destroy();
        return ExitCode::StartupFailed;
    }
    MessageHandler::instance()->logMessage(INFO, QStringLiteral("Brannox initialized successfully"));
    int code;
    {
        // The watcher lives only while the event loop runs, so it is gone before the Cli it
        // signals is deleted.
        SignalWatcher watcher;
        QObject::connect(&watcher, &SignalWatcher::signalReceived, brannox->getCli(), &Cli::do_interrupt);
        code = application.exec();
    }
    // Each abandoned pointer is cleared right after its delete, and the message handler goes last.
    qDebug() << "Deleting Brannox";
    delete brannox;
    abandonedBrannox = nullptr;
    qDebug() << "Deleting hash manager";
    delete hashManager;
    abandonedHashManager = nullptr;
    qDebug() << "Deleting message handler";
    MessageHandler::destroy();
    qDebug() << "Delete done";
    return code;
}

} // namespace

int ConsoleProgram::run(int argc, char** argv)
{
    // argc is passed by reference because the application object keeps a reference to it for its
    // lifetime.
    return runGuardedProgram([&argc, argv] { return runApplication(argc, argv); });
}

QByteArray ConsoleProgram::debugLogLine(QtMsgType type, const QString& time, const QString& message)
{
    const char* format = nullptr;
    switch (type) {
    case QtDebugMsg:
        format = "Bnx Debug %1 : %2\n";
        break;
    case QtWarningMsg:
        format = "Bnx Warning %1 : %2\n";
        break;
    case QtCriticalMsg:
        format = "Bnx Critical %1 : %2\n";
        break;
    case QtFatalMsg:
        format = "Bnx Fatal %1 : %2\n";
        break;
    // Other message types, such as QtInfoMsg, give an empty line, which the handler does not
    // print.
    default:
        return QByteArray();
    }
    // The two-argument arg fills %1 and %2 in one pass, so a '%' inside the message is not
    // substituted again.
    return QString::fromLatin1(format).arg(time, message).toLocal8Bit();
}

void ConsoleProgram::debugLogMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz"));
    const QByteArray line = debugLogLine(type, time, message);
    if (line.isEmpty())
        return;
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
}

// Without --debuglog, Qt's own messages are dropped.
void ConsoleProgram::emptyMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) {}
