#include "MessageHandler.h"

#include "AddressText.h"
#include "DebugCapture.h"
#include "Exceptions.h"
#include "StdRedirect.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QUrl>

#include <unistd.h>

#include <cstdio>

namespace {

const QString kDate = QStringLiteral("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}");

// Captures what the process writes to standard output while it lives.
class StdoutCapture
{
public:
    explicit StdoutCapture(const QString& path) : m_path(path), m_file(openForWriting(path)), m_redirect(STDOUT_FILENO, m_file) {}
    ~StdoutCapture() { finish(); }
    QStringList finish()
    {
        m_redirect.restore();
        if (m_file >= 0)
            ::close(m_file);
        m_file = -1;
        return readTestLines(m_path);
    }

private:
    static int openForWriting(const QString& path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            qFatal("cannot write %s", qPrintable(path));
        return fd;
    }

    QString m_path;
    int m_file;
    StdRedirect m_redirect;
};

struct Message
{
    int level;
    QString date;
    QString text;
};

} // namespace

class TestMessageHandler : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<Message> m_messages;
    QMutex m_messagesLock;

    MessageHandler* hub() { return MessageHandler::instance(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void init()
    {
        MessageHandler::destroy();
        m_messages.clear();
        connect(hub(), &MessageHandler::newLog, hub(),
                [this](LOGLEVEL level, const QString& date, const QString& text) {
                    QMutexLocker locker(&m_messagesLock);
                    m_messages.append({int(level), date, text});
                },
                Qt::DirectConnection);
    }

    void cleanupTestCase() { MessageHandler::destroy(); }

    void defaultsAfterConstruction()
    {
        QCOMPARE(hub()->logLevel(), 3);
        QVERIFY(!hub()->consoleOutput());
        QCOMPARE(hub()->levelNames(), QStringList({"FATAL", "ERROR", "WARNING", "INFO", "DEBUG",
                                                   "TRACE"}));
        QVERIFY(QMetaType::fromName("LOGLEVEL").isValid());
    }

    void levelTags_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("name");
        QTest::newRow("fatal") << 0 << "  FATAL  " << "FATAL";
        QTest::newRow("error") << 1 << "  ERROR  " << "ERROR";
        QTest::newRow("warning") << 2 << "  WARNING" << "WARNING";
        QTest::newRow("info") << 3 << "  INFO   " << "INFO";
        QTest::newRow("debug") << 4 << "  DEBUG  " << "DEBUG";
        QTest::newRow("trace") << 5 << "  TRACE  " << "TRACE";
    }

    void levelTags()
    {
        QFETCH(int, level);
        QFETCH(QString, tag);
        QFETCH(QString, name);
        QCOMPARE(MessageHandler::levelTag(LOGLEVEL(level)), tag);
        QCOMPARE(MessageHandler::levelToString(LOGLEVEL(level)), name);
        hub()->setLevel(5);
        hub()->setLogFile(path("tags.log"));
        hub()->logMessage(LOGLEVEL(level), QStringLiteral("Start"));
        hub()->setLogFile(QString());
        const QStringList lines = readTestLines(path("tags.log"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression("^" + kDate + QRegularExpression::escape(tag) + ": Start$")
                     .match(lines.first())
                     .hasMatch(),
                 qPrintable(lines.first()));
    }

    void levelToStringOfUndefinedIsNull()
    {
        QVERIFY(MessageHandler::levelToString(LOGLEVEL(6)).isNull());
        QVERIFY(MessageHandler::levelToString(LOGLEVEL(-1)).isNull());
    }

    void lineCarriesCurrentDateAndNewLogTheBareText()
    {
        hub()->setLogFile(path("shape.log"));
        const QDateTime before = QDateTime::currentDateTime();
        hub()->logMessage(INFO, QStringLiteral("Start"));
        hub()->setLogFile(QString());
        QCOMPARE(m_messages.size(), 1);
        const Message& m = m_messages.first();
        QCOMPARE(m.level, 3);
        QCOMPARE(m.text, QStringLiteral("Start"));
        QCOMPARE(readTestLines(path("shape.log")), QStringList{m.date + "  INFO   : Start"});
        // The date text is "MM/dd/yy hh:mm:ss.zzz" of the local clock.
        QCOMPARE(m.date.left(8), before.toString("MM/dd/yy"));
        QVERIFY(QRegularExpression("^" + kDate + "$").match(m.date).hasMatch());
    }

    void emptyTextEndsWithColonBlank()
    {
        hub()->setLogFile(path("empty.log"));
        hub()->logMessage(INFO, QString());
        hub()->setLogFile(QString());
        const QStringList lines = readTestLines(path("empty.log"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith("  INFO   : "));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages.first().text.isEmpty());
    }

    void constCharFormIsUtf8()
    {
        hub()->setLogFile(path("utf8.log"));
        hub()->logMessage(INFO, "Gerät ✓");
        hub()->setLogFile(QString());
        QVERIFY(readTestLines(path("utf8.log")).first().endsWith(QStringLiteral(": Gerät ✓")));
        QCOMPARE(m_messages.first().text, QStringLiteral("Gerät ✓"));
    }

    // File: every line. Console and text view: up to the level. newLog: every message.
    void sinksFilterByLevel()
    {
        QTextEdit view;
        hub()->setTextEdit(&view);
        hub()->setConsoleOutput(true);
        hub()->setLogFile(path("filter.log"));
        StdoutCapture capture(path("stdout.txt"));
        for (int level = 0; level <= 5; ++level)
            hub()->logMessage(LOGLEVEL(level), QStringLiteral("message %1").arg(level));
        const QStringList console = capture.finish();
        hub()->setLogFile(QString());
        QCoreApplication::processEvents();

        QCOMPARE(readTestLines(path("filter.log")).size(), 6);
        QCOMPARE(m_messages.size(), 6);
        QCOMPARE(console.size(), 4);
        QVERIFY(console.last().endsWith("  INFO   : message 3"));
        const QString shown = view.toPlainText();
        QVERIFY(shown.contains("message 3"));
        QVERIFY(!shown.contains("message 4"));
        QVERIFY(!shown.contains("message 5"));
        QCOMPARE(shown.split('\n').size(), 4);
        hub()->setTextEdit(nullptr);
    }

    void consoleOffWritesNothing()
    {
        StdoutCapture capture(path("quiet.txt"));
        hub()->logMessage(ERROR, QStringLiteral("not on the console"));
        QVERIFY(capture.finish().isEmpty());
    }

    void textViewLinesAreColoured()
    {
        QTextEdit view;
        hub()->setTextEdit(&view);
        hub()->setLevel(5);
        hub()->logMessage(ERROR, QStringLiteral("red line"));
        hub()->logMessage(TRACE, QStringLiteral("gray line"));
        QCoreApplication::processEvents();
        const QString html = view.toHtml();
        QVERIFY2(html.contains("#ff0000"), qPrintable(html));
        QVERIFY2(html.contains(QColor(Qt::gray).name()), qPrintable(html));
        hub()->setTextEdit(nullptr);
    }

    // A line is shown as it was logged, markup and blanks included.
    void htmlInALineShowsAsText()
    {
        QTextEdit view;
        hub()->setTextEdit(&view);
        const QString text = QStringLiteral("<b>bold</b> &amp; <a href=\"x\">link</a>  two blanks");
        hub()->logMessage(INFO, text); // into the empty view
        hub()->logMessage(WARNING, text);
        QCoreApplication::processEvents();
        const QStringList lines = view.toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).endsWith(QStringLiteral("  INFO   : ") + text), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("  WARNING: ") + text), qPrintable(lines.at(1)));
        QVERIFY(view.toHtml().contains(QColor(255, 140, 0).name()));
        hub()->setTextEdit(nullptr);
    }

    void viewLevelIsCheckedWhenTheLineArrives()
    {
        QTextEdit view;
        hub()->setTextEdit(&view);
        hub()->setLevel(5);
        hub()->logMessage(DEBUG, QStringLiteral("queued debug"));
        hub()->setLevel(3);
        QCoreApplication::processEvents();
        QVERIFY(view.toPlainText().isEmpty());
        hub()->setTextEdit(nullptr);
    }

    // Lines, clears and lines again queued together reach the view in the
    // order they were asked for: only what came after the last clear stays.
    void queuedClearKeepsItsPlaceAmongLines()
    {
        QTextEdit view;
        hub()->setTextEdit(&view);
        hub()->logMessage(INFO, QStringLiteral("before"));
        hub()->clear();
        hub()->logMessage(INFO, QStringLiteral("after 1"));
        hub()->logMessage(WARNING, QStringLiteral("after 2"));
        QCoreApplication::processEvents();
        const QStringList lines = view.toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).endsWith(QStringLiteral("INFO   : after 1")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("WARNING: after 2")), qPrintable(lines.at(1)));
        QVERIFY(view.toHtml().contains(QColor(255, 140, 0).name()));
        hub()->setTextEdit(nullptr);
    }

    // A worker that logs before anyone else does not take the hub along:
    // its lines still reach the view in the application's thread.
    void hubFirstUsedInAWorkerServesTheApplicationThread()
    {
        MessageHandler::destroy();
        QThread worker;
        QObject::connect(
            &worker, &QThread::started, &worker,
            [&worker] {
                MessageHandler::instance()->logMessage(INFO, QStringLiteral("from a worker"));
                worker.quit();
            },
            Qt::DirectConnection);
        worker.start();
        QVERIFY(worker.wait(30000));
        QCOMPARE(hub()->thread(), QCoreApplication::instance()->thread());
        QTextEdit view;
        hub()->setTextEdit(&view);
        hub()->logMessage(INFO, QStringLiteral("shown"));
        QCoreApplication::processEvents();
        QVERIFY2(view.toPlainText().endsWith(QStringLiteral("INFO   : shown")), qPrintable(view.toPlainText()));
        hub()->setTextEdit(nullptr);
    }

    void clearEmptiesTheView()
    {
        QTextEdit view;
        hub()->setTextEdit(&view);
        hub()->logMessage(INFO, QStringLiteral("to be cleared"));
        QCoreApplication::processEvents();
        QVERIFY(!view.toPlainText().isEmpty());
        QSignalSpy cleared(hub(), &MessageHandler::clearTextEdit);
        hub()->clear();
        QCoreApplication::processEvents();
        QCOMPARE(cleared.count(), 1);
        QVERIFY(view.toPlainText().isEmpty());
        hub()->setTextEdit(nullptr);
        hub()->clear();
        QCOMPARE(cleared.count(), 1);
    }

    // A slot connected to the view's own signals may log while the line is appended.
    void loggingFromAViewSignalDoesNotDeadlock()
    {
        QTextEdit view;
        hub()->setTextEdit(&view);
        bool inside = false;
        connect(&view, &QTextEdit::textChanged, this, [&] {
            if (inside)
                return;
            inside = true;
            hub()->logMessage(DEBUG, QStringLiteral("view changed"));
            inside = false;
        });
        hub()->logMessage(INFO, QStringLiteral("first"));
        QCoreApplication::processEvents();
        hub()->clear();
        QCoreApplication::processEvents();
        QVERIFY(m_messages.size() >= 2);
        QCOMPARE(m_messages.at(1).text, QStringLiteral("view changed"));
        hub()->setTextEdit(nullptr);
    }

    void deletedViewIsForgotten()
    {
        auto* view = new QTextEdit;
        hub()->setTextEdit(view);
        hub()->logMessage(INFO, QStringLiteral("view goes away"));
        delete view;
        QCoreApplication::processEvents(); // must not touch the deleted view
        hub()->scrollToBottom();
    }

    void scrollToBottomMovesTheBarAndSignals()
    {
        QTextEdit view;
        view.resize(200, 60);
        view.show();
        hub()->setTextEdit(&view);
        for (int i = 0; i < 50; ++i)
            view.append(QStringLiteral("line %1").arg(i));
        view.verticalScrollBar()->setValue(0);
        QVERIFY(view.verticalScrollBar()->maximum() > 0);
        QSignalSpy scrolled(hub(), &MessageHandler::scrolledToBottom);
        hub()->scrollToBottom();
        QCOMPARE(scrolled.count(), 1);
        QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
        hub()->setTextEdit(nullptr);
        hub()->scrollToBottom();
        QCOMPARE(scrolled.count(), 1);
    }

    void logMessageWithDateRebuildsTheViewLine()
    {
        QSignalSpy updates(hub(), &MessageHandler::updateTextEdit);
        hub()->setLogFile(path("replay.log"));
        hub()->logMessageWithDate(WARNING, QStringLiteral("03/05/14 14:03:07.250"), QString());
        QCOMPARE(updates.count(), 0);
        hub()->logMessageWithDate(WARNING, QStringLiteral("03/05/14 14:03:07.250"),
                                  QStringLiteral("again"));
        hub()->setLogFile(QString());
        QCOMPARE(updates.count(), 1);
        QCOMPARE(updates.first().at(1).toString(),
                 QStringLiteral("03/05/14 14:03:07.250  WARNING: again"));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(readTestLines(path("replay.log")).isEmpty());
    }

    void setLogLevel_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("warned");
        QTest::newRow("0") << 0 << 0 << false;
        QTest::newRow("5") << 5 << 5 << false;
        QTest::newRow("7") << 7 << 5 << true;
        QTest::newRow("-1") << -1 << 5 << true;
    }

    void setLogLevel()
    {
        QFETCH(int, requested);
        QFETCH(int, expected);
        QFETCH(bool, warned);
        hub()->setLogLevel(requested);
        QCOMPARE(hub()->logLevel(), expected);
        QCOMPARE(m_messages.size(), warned ? 1 : 0);
        if (warned) {
            QCOMPARE(m_messages.first().level, 2);
            QCOMPARE(m_messages.first().text,
                     QStringLiteral("setLogLevel(): Undefined log level - Setting to max"));
        }
    }

    void undefinedMessageLevelIsTrace()
    {
        hub()->setLogFile(path("undefined.log"));
        QSignalSpy updates(hub(), &MessageHandler::updateTextEdit);
        hub()->logMessage(LOGLEVEL(9), QStringLiteral("odd"));
        hub()->setLogFile(QString());
        const QStringList lines = readTestLines(path("undefined.log"));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith(
            "  WARNING: logMessage(...): Undefined log level - Setting to max"));
        QVERIFY(lines.at(1).endsWith("  TRACE  : odd"));
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages.at(1).level, 5);
        QCOMPARE(updates.at(1).at(0).value<LOGLEVEL>(), TRACE);
    }

    void logFileInMissingFolder()
    {
        hub()->setLogFile(path("first.log"));
        hub()->logMessage(INFO, QStringLiteral("before"));
        const QString missing = path("no/such/folder/app.log");
        hub()->setLogFile(missing);
        hub()->logMessage(INFO, QStringLiteral("after"));
        QCOMPARE(readTestLines(path("first.log")).size(), 1);
        QVERIFY(!QFile::exists(missing));
        QCOMPARE(m_messages.size(), 3);
        QCOMPARE(m_messages.at(1).level, 2);
        QCOMPARE(m_messages.at(1).text, "messageHandler(): Can't open log file \"" + missing +
                                            "\". Disabling log-file creation!");
    }

    void setLogFileTruncatesAndEmptyNameCloses()
    {
        QFile old(path("trunc.log"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale line\n");
        old.close();
        hub()->setLogFile(path("trunc.log"));
        hub()->logMessage(INFO, QStringLiteral("fresh"));
        hub()->setLogFile(QString());
        hub()->logMessage(INFO, QStringLiteral("no file"));
        const QStringList lines = readTestLines(path("trunc.log"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(": fresh"));
    }

    void destroyThenInstanceGivesFreshHub()
    {
        MessageHandler* first = hub();
        QCOMPARE(MessageHandler::instance(), first);
        first->setLevel(5);
        first->setConsoleOutput(true);
        first->setLogFile(path("destroyed.log"));
        MessageHandler::destroy();
        MessageHandler::destroy(); // a second release is harmless
        MessageHandler* second = MessageHandler::instance();
        QCOMPARE(second->logLevel(), 3);
        QVERIFY(!second->consoleOutput());
        second->logMessage(INFO, QStringLiteral("goes to no file"));
        QVERIFY(readTestLines(path("destroyed.log")).isEmpty());
    }

    // Eight threads log while the main thread keeps swapping the log file:
    // every line lands whole, in exactly one file.
    void concurrentLoggingWhileSwappingFiles()
    {
        constexpr int threads = 8;
        constexpr int linesPerThread = 1500;
        hub()->setLevel(3);
        QStringList files;
        files << path("swap-0.log");
        hub()->setLogFile(files.last());
        QList<QThread*> workers;
        for (int t = 0; t < threads; ++t) {
            workers << QThread::create([t] {
                for (int i = 0; i < linesPerThread; ++i)
                    MessageHandler::instance()->logMessage(
                        DEBUG, QStringLiteral("worker %1 line %2 %3").arg(t).arg(i).arg(
                                   QString(40, QLatin1Char('x'))));
            });
            workers.last()->start();
        }
        auto running = [&] {
            for (QThread* w : workers)
                if (!w->isFinished())
                    return true;
            return false;
        };
        while (running()) {
            files << path(QStringLiteral("swap-%1.log").arg(files.size()));
            hub()->setLogFile(files.last());
            QThread::msleep(1);
        }
        for (QThread* w : workers) {
            w->wait();
            delete w;
        }
        hub()->setLogFile(QString());

        const QRegularExpression shape("^" + kDate + "  DEBUG  : worker (\\d) line (\\d+) x{40}$");
        QSet<QString> seen;
        int total = 0;
        for (const QString& file : files) {
            for (const QString& line : readTestLines(file)) {
                const QRegularExpressionMatch m = shape.match(line);
                QVERIFY2(m.hasMatch(), qPrintable(line));
                seen.insert(m.captured(1) + ':' + m.captured(2));
                ++total;
            }
        }
        QVERIFY(files.size() > 1);
        QCOMPARE(total, threads * linesPerThread);
        QCOMPARE(seen.size(), threads * linesPerThread);
        QCOMPARE(m_messages.size(), threads * linesPerThread);
    }

    // A login given to the program reaches no output, whatever line prints
    // its address and however it is written there: the log file, the
    // console, newLog (the log table), the text view, the toolkit's
    // messages and an outcome message show the address without it, the
    // rest of the line as it was.
    void aRegisteredLoginReachesNoOutput_data()
    {
        QTest::addColumn<QString>("address"); // as typed, ending in "@h.example/x"
        QTest::newRow("a raw blank") << "http://alice:my pass1@h.example/x";
        QTest::newRow("a blank as %20") << "http://alice:q%20r2@h.example/x";
        QTest::newRow("an encoded @ and /") << "http://alice:p%40ss%2Fw3@h.example/x";
        QTest::newRow("a letter outside ASCII") << "https://alice:p\u00e4ssw4@h.example/x";
        QTest::newRow("the same, encoded in lower case") << "https://alice:p%c3%a4ss5@h.example/x";
        QTest::newRow("a colon") << "http://alice:a:b6@h.example/x";
        // As typed, not as the toolkit writes it back ("pass~7").
        QTest::newRow("letters needlessly encoded") << "http://alice:p%61ss%7E7@h.example/x";
    }

    void aRegisteredLoginReachesNoOutput()
    {
        QFETCH(QString, address);
        const QUrl url(address);
        QVERIFY(url.isValid());
        const QString bare = address.left(address.indexOf(QLatin1String("://")) + 3) + QStringLiteral("h.example/x");
        const QString decoded = bare.left(bare.indexOf(QLatin1String("://")) + 3) + url.userName(QUrl::FullyDecoded)
            + QLatin1Char(':') + url.password(QUrl::FullyDecoded) + QStringLiteral("@h.example/x");
        const QStringList notations{address, url.toString(), url.toString(QUrl::FullyEncoded),
                                    url.toString(QUrl::EncodeSpaces), decoded};
        AddressText::registerLogin(address);

        QTextEdit view;
        hub()->setTextEdit(&view);
        hub()->setConsoleOutput(true);
        hub()->setLevel(TRACE);
        hub()->setLogFile(path("login.log"));
        StdoutCapture console(path("login-stdout.txt"));
        DebugCapture toolkit;
        MessageHandler::filterToolkitMessages();
        QStringList outcomes;
        for (const QString& notation : notations) {
            hub()->logMessage(ERROR, QStringLiteral("from ") + notation + QStringLiteral(" now"));
            hub()->logMessage(TRACE, notation);
            qDebug().noquote() << "debug" << notation;
            outcomes << QString::fromStdString(MyException(notation.toStdString(), 1).what());
        }
        const QStringList printed = console.finish();
        hub()->setLogFile(QString());
        QCoreApplication::processEvents();
        hub()->setTextEdit(nullptr);
        hub()->setConsoleOutput(false);
        hub()->setLevel(INFO);

        QStringList texts;
        for (const Message& message : std::as_const(m_messages))
            texts << message.text;
        QStringList expected;
        for (int i = 0; i < notations.size(); ++i)
            expected << QStringLiteral("from ") + bare + QStringLiteral(" now") << bare;
        QCOMPARE(texts, expected);
        QCOMPARE(outcomes, QStringList(notations.size(), bare));
        QVERIFY(toolkit.lines().contains(QStringLiteral("debug ") + bare));
        const QStringList secrets{url.password(QUrl::FullyDecoded), url.password(QUrl::FullyEncoded),
                                  address.mid(address.indexOf(QLatin1Char(':'), 6) + 1).section(QLatin1Char('@'), 0, 0)};
        const QStringList outputs = readTestLines(path("login.log")) + printed + view.toPlainText().split('\n')
            + toolkit.lines() + outcomes;
        QCOMPARE(readTestLines(path("login.log")).size(), 2 * notations.size());
        for (const QString& line : outputs)
            for (const QString& secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(line));
    }
};

QTEST_MAIN(TestMessageHandler)
#include "tst_messagehandler.moc"
