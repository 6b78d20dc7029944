#include "WindowProgram.h"

#include "Brannox.h"
#include "BrannoxVersion.h"
#include "Exceptions.h"
#include "ExitCodes.h"
#include "GuiSetup.h"
#include "HashManager.h"
#include "MainWindow.h"
#include "MessageHandler.h"
#include "UsageText.h"
#include "UsbPortMap.h"
#include "SignalWatcher.h"
#include "UserInteraction.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QtMath>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const QString CLI_OPTION = QStringLiteral("--cli");

// Releases the logging hub; toolkit messages from then on (the hub's own
// destructor included) take the debug handler's standard-output fallback.
void releaseHub();

// Every "-l <level>" in turn; start-up replaces the level afterwards.
void applyEarlyLogLevel(const QStringList& arguments)
{
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("-l"))
            MessageHandler::instance()->setLogLevel(std::atoi(arguments.at(i + 1).toLocal8Bit().constData()));
    }
}

// The size the view needs to show its whole text without scrolling,
// measured from the text itself: the view lays out only the lines it shows.
QSize helpTextSize(const QPlainTextEdit& view)
{
    const QFontMetrics metrics(view.font());
    const QString text = view.toPlainText();
    const QSize lines = metrics.size(Qt::TextExpandTabs, text, qRound(view.tabStopDistance()));
    const int height = qMax(lines.height(), view.document()->blockCount() * metrics.lineSpacing());
    // Document margins, the view's frame and the cursor's pixel.
    const int margins = 2 * qCeil(view.document()->documentMargin()) + 2 * view.frameWidth();
    return QSize(lines.width() + margins + 1, height + margins);
}

void showHelpDialog(const QString& text, const QString& title)
{
    QDialog dialog;
    WindowProgram::prepareHelpDialog(dialog, text, title);
    UserInteraction::current().exec(dialog);
}

// The first signal that asks the program to end (SIGINT, SIGTERM) closes the
// window in order; one that comes before the window exists is kept for it.
class SignalClose
{
public:
    void received(int signalNumber)
    {
        if (window)
            window->closeOnSignal(signalNumber);
        else if (pending == 0)
            pending = signalNumber;
    }
    void attach(MainWindow* mainWindow)
    {
        window = mainWindow;
        if (window && pending != 0)
            QMetaObject::invokeMethod(window, "closeOnSignal", Qt::QueuedConnection, Q_ARG(int, pending));
    }

private:
    QPointer<MainWindow> window;
    int pending = 0;
};

// The toolkit messages after the logging hub is gone ("Delete done", "Exit
// with code ...") are written to standard output by the handler's fallback.
std::atomic<bool> hubReleased{false};

int runWindowProgram(int& argc, char** argv)
{
    MessageHandler::instance();
    UsbPortMap portMap;
    QApplication application(argc, argv);
    // The hash manager's threads run event loops, which need the application
    // object: it comes after it and goes before it.
    auto hashManager = std::make_unique<HashManager>();
    QCoreApplication::setApplicationName(BrannoxVersion::APPLICATION_NAME);
    QCoreApplication::setApplicationVersion(BrannoxVersion::VERSION);
    GuiSetup::prepareApplication();
    const QStringList arguments = QCoreApplication::arguments();
    qInstallMessageHandler(arguments.contains(QStringLiteral("--debuglog")) ? &WindowProgram::debugLogMessageHandler
                                                                             : &WindowProgram::emptyMessageHandler);
    MessageHandler::filterToolkitMessages();
    const QString text = WindowProgram::helpText(arguments);
    if (!text.isEmpty()) {
        showHelpDialog(text, WindowProgram::helpTitle(arguments));
        releaseHub();
        return ExitCode::NoError;
    }
    // From here on SIGINT and SIGTERM end the program as closing the window
    // does, so that the tools it runs end with it.
    SignalClose signalClose;
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::signalReceived, &watcher,
                     [&signalClose](int number) { signalClose.received(number); });
    MainWindow* window = nullptr;
    Brannox::setWindowFactory([&window] { return window = new MainWindow(); });
    auto* brannox = new Brannox();
    applyEarlyLogLevel(arguments);
    if (!brannox->initialize(nullptr, true)) {
        releaseHub();
        return ExitCode::StartupFailed;
    }
    signalClose.attach(window);
    MessageHandler::instance()->logMessage(INFO, QStringLiteral("Brannox initialized successfully"));
    const int code = application.exec();
    std::signal(SIGABRT, SIG_IGN);
    qDebug() << "Deleting Brannox";
    delete brannox;
    qDebug() << "Deleting hash manager";
    hashManager.reset();
    qDebug() << "Deleting message handler";
    releaseHub();
    qDebug() << "Delete done";
    qDebug() << "Exit with code " << code;
    return code;
}

} // namespace

namespace {

void releaseHub()
{
    hubReleased.store(true);
    MessageHandler::destroy();
}

} // namespace

void WindowProgram::prepareHelpDialog(QDialog& dialog, const QString& text, const QString& title)
{
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(&dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setPlainText(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    layout->addWidget(view);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // The frame the window system adds, measured on the shown dialog.
    dialog.show();
    QCoreApplication::processEvents();
    const QSize frameExtra = dialog.frameGeometry().size() - dialog.size();
    dialog.hide();
    QCoreApplication::processEvents();

    const QRect area = dialog.screen() ? dialog.screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize textSize = helpTextSize(*view);
    const QMargins margins = layout->contentsMargins();
    const int width = qMin(textSize.width() + view->verticalScrollBar()->sizeHint().width() + margins.left()
                               + margins.right() + 2,
                           area.width() - frameExtra.width());
    const int height = qMin(textSize.height() + view->horizontalScrollBar()->sizeHint().height()
                                + buttons->sizeHint().height() + layout->spacing() + margins.top() + margins.bottom(),
                            area.height() - frameExtra.height());
    dialog.resize(width, height);
    dialog.move(area.left() + (area.width() - width - frameExtra.width()) / 2,
                area.top() + (area.height() - height - frameExtra.height()) / 2);
}

bool WindowProgram::hasCliOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cli") == 0)
            return true;
    }
    return false;
}

QString WindowProgram::cliRefusalText()
{
    return QStringLiteral("Brannox V %1-%2 %3 (build on %4) \n")
               .arg(BrannoxVersion::VERSION, BrannoxVersion::BUILD_NUMBER, BrannoxVersion::PLATFORM,
                    BrannoxVersion::BUILD_DATE)
        + QStringLiteral("\"--cli\" option is not activated on Linux, use directly the kadrel executable");
}

QString WindowProgram::helpText(const QStringList& arguments)
{
    QString text;
    if (arguments.contains(QStringLiteral("--version")))
        text = BrannoxVersion::versionLine();
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h")))
        text = UsageText;
    return text;
}

QString WindowProgram::helpTitle(const QStringList& arguments)
{
    const bool help = arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"));
    return BrannoxVersion::APPLICATION_NAME + (help ? QStringLiteral(" - Command Line Help") : QString());
}

int WindowProgram::run(int argc, char** argv)
{
    // Refused before any display is needed.
    if (hasCliOption(argc, argv)) {
        std::fputs(cliRefusalText().toLatin1().constData(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        MessageHandler::destroy();
        return ExitCode::InvalidOptions;
    }
    return runGuardedProgram([&argc, argv] { return runWindowProgram(argc, argv); });
}

QString WindowProgram::debugLogText(QtMsgType type, const QString& message)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Bnx Debug: %1").arg(message);
    case QtWarningMsg:
        return QStringLiteral("Bnx Warning: %1").arg(message);
    case QtCriticalMsg:
        return QStringLiteral("Bnx Critical: %1").arg(message);
    case QtFatalMsg:
        return QStringLiteral("Bnx Fatal: %1").arg(message);
    default:
        return QString();
    }
}

namespace {

// The handler's line on standard output when the logging hub cannot take it.
void writeDebugLineToStdout(QtMsgType type, const QString& message)
{
    static const char* const formats[] = {"Bnx Debug %s : %s\n", "Bnx Warning %s : %s\n", "Bnx Critical %s : %s\n",
                                          "Bnx Fatal %s : %s\n"};
    const int index = type == QtDebugMsg ? 0 : type == QtWarningMsg ? 1 : type == QtCriticalMsg ? 2 : 3;
    const QByteArray time = QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz")).toLocal8Bit();
    std::fprintf(stdout, formats[index], time.constData(), message.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

void WindowProgram::debugLogMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QString text = debugLogText(type, message);
    if (text.isEmpty())
        return;
    if (hubReleased.load()) {
        writeDebugLineToStdout(type, message);
        return;
    }
    try {
        MessageHandler::instance()->logMessage(TRACE, text);
    } catch (const SingletonException&) {
        writeDebugLineToStdout(type, message);
    }
}

void WindowProgram::emptyMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) {}
