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
#include "UserInteraction.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const QString CLI_OPTION = QStringLiteral("--cli");

// Every "-l <level>" in turn; start-up replaces the level afterwards.
void applyEarlyLogLevel(const QStringList& arguments)
{
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("-l"))
            MessageHandler::instance()->setLogLevel(std::atoi(arguments.at(i + 1).toLocal8Bit().constData()));
    }
}

// A read-only text in a dialog sized to it, at most the screen, centred.
void showHelpDialog(const QString& text, const QString& title)
{
    QDialog dialog;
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
    const QRect area = dialog.screen() ? dialog.screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSizeF document = view->document()->size();
    const QFontMetrics metrics(view->font());
    // The plain-text document measures in lines: turn them into pixels.
    const int docWidth = qRound(document.width()) + 2 * view->document()->documentMargin();
    const int docHeight = qRound(document.height()) * metrics.lineSpacing() + 2 * view->document()->documentMargin();
    const QMargins margins = layout->contentsMargins();
    const int width = qMin(docWidth + view->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right() + 2,
                           area.width());
    const int height = qMin(docHeight + view->horizontalScrollBar()->sizeHint().height()
                                + buttons->sizeHint().height() + margins.top() + margins.bottom(),
                            area.height());
    dialog.resize(width, height);
    dialog.move(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2);
    UserInteraction::current().exec(dialog);
}

int runWindowProgram(int& argc, char** argv)
{
    MessageHandler::instance();
    auto hashManager = std::make_unique<HashManager>();
    UsbPortMap portMap;
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(BrannoxVersion::APPLICATION_NAME);
    QCoreApplication::setApplicationVersion(BrannoxVersion::VERSION);
    GuiSetup::prepareApplication();
    const QStringList arguments = QCoreApplication::arguments();
    qInstallMessageHandler(arguments.contains(QStringLiteral("--debuglog")) ? &WindowProgram::debugLogMessageHandler
                                                                             : &WindowProgram::emptyMessageHandler);
    const QString text = WindowProgram::helpText(arguments);
    if (!text.isEmpty()) {
        showHelpDialog(text, WindowProgram::helpTitle(arguments));
        MessageHandler::destroy();
        return ExitCode::NoError;
    }
    Brannox::setWindowFactory([] { return new MainWindow(); });
    auto* brannox = new Brannox();
    applyEarlyLogLevel(arguments);
    if (!brannox->initialize(nullptr, true)) {
        MessageHandler::destroy();
        return ExitCode::StartupFailed;
    }
    MessageHandler::instance()->logMessage(INFO, QStringLiteral("Brannox initialized successfully"));
    const int code = application.exec();
    std::signal(SIGABRT, SIG_IGN);
    qDebug() << "Deleting Brannox";
    delete brannox;
    qDebug() << "Deleting hash manager";
    hashManager.reset();
    qDebug() << "Deleting message handler";
    qInstallMessageHandler(&WindowProgram::emptyMessageHandler);
    MessageHandler::destroy();
    qDebug() << "Delete done";
    qDebug() << "Exit with code " << code;
    return code;
}

} // namespace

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

void WindowProgram::debugLogMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QString text = debugLogText(type, message);
    if (text.isEmpty())
        return;
    try {
        MessageHandler::instance()->logMessage(TRACE, text);
    } catch (const SingletonException&) {
        static const char* const formats[] = {"Bnx Debug %s : %s\n", "Bnx Warning %s : %s\n", "Bnx Critical %s : %s\n",
                                              "Bnx Fatal %s : %s\n"};
        const int index = type == QtDebugMsg ? 0 : type == QtWarningMsg ? 1 : type == QtCriticalMsg ? 2 : 3;
        const QByteArray time =
            QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz")).toLocal8Bit();
        std::fprintf(stdout, formats[index], time.constData(), message.toLocal8Bit().constData());
    }
}

void WindowProgram::emptyMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) {}
