// The local flash-file tab with real files and the real 7z: loading a
// flash.xml or an archive (browse, drop, start-up), the xml and FRU lists,
// refused and failed loads, the watcher's question, reload, activation, and
// closing while 7z unpacks.

#include "FlashBasicWidget.h"
#include "GuiTestMain.h"
#include "LabelIcon.h"
#include "LocalFlashFiles.h"
#include "Screenshots.h"
#include "TabWorker.h"
#include "ScriptedInteraction.h"

#include "AppSettings.h"
#include "AppSettingsFile.h"
#include "Constants.h"
#include "FileManager.h"
#include "GlobalValues.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QToolButton>

#include <atomic>
#include <memory>

namespace {

// Upper bound, in milliseconds, for every wait on windows, signals, files and questions in these
// tests.
constexpr int LONG_WAIT_MS = 30000;
const QString FILTER = QStringLiteral(
    "Flash File (*.xml *.zip);;Flash config file (*.xml);;Flash zip file (*.zip);;All file(*.*)");
// The exact reload question that a change of the watched file raises; the watcher tests compare
// against it.
const QString QUESTION =
    QStringLiteral("Flash file in local tab has changed on disk since it was loaded.\nDo you want to reload it?");

// Finds a child of the tab by type and object name. A missing child stops the whole run with
// qFatal instead of returning null, so callers can use the result directly.
template <typename T>
T* child(const QWidget& tab, const char* name)
{
    auto* found = tab.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no %s in the tab", name);
    return found;
}

QComboBox* xmlCombo(const QWidget& tab) { return child<QComboBox>(tab, "comboXmlFlashFile"); }
QComboBox* fruCombo(const QWidget& tab) { return child<QComboBox>(tab, "comboBoxFruCfgs"); }
QLineEdit* fileLine(const QWidget& tab) { return child<QLineEdit>(tab, "txtArchive"); }
// The busy bar's visibility is what the tests check during unpacking and reloads.
QWidget* busyBar(const QWidget& tab) { return child<QWidget>(tab, "widgetProgressBar"); }
// The row of FRU configurations, checked to show only for an xml that has some.
QWidget* fruRow(const QWidget& tab) { return child<QWidget>(tab, "widgetFruCfg"); }

QString statusIcon(const QWidget& tab)
{
    // LabelIcon::shown gives the icon the status label currently shows; tests compare it with
    // VALID_ICON or INVALID_ICON.
    return LabelIcon::shown(child<QLabel>(tab, "checkArchive"));
}

// All entry texts of a combo in order, so the xml list's order can be compared in one go.
QStringList items(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The first argument of each emission as text, in emission order; for example, the statusText
// messages of one load.
QStringList texts(const QSignalSpy& spy)
{
    QStringList result;
    for (const QList<QVariant>& arguments : spy)
        result << arguments.first().toString();
    return result;
}

bool inputsEnabled(const QWidget& tab)
{
    // True only when browse, the xml list and reload are all enabled; a check of !inputsEnabled
    // passes once any one of them is off.
    return child<QPushButton>(tab, "browseArchive")->isEnabled() && xmlCombo(tab)->isEnabled() &&
           child<QToolButton>(tab, "toolButtonReload")->isEnabled();
}

// Sends a drag-enter, a drag-move or a drop of `path` to the file line;
// returns whether the tab accepted it.
bool drag(QWidget& tab, QEvent::Type type, const QString& path)
{
    // An empty path leaves the mime data without URLs, which the tab is expected to refuse
    // (dragMoveNeverLoads).
    QMimeData data;
    if (!path.isEmpty())
        data.setUrls({QUrl::fromLocalFile(path)});
    QLineEdit* line = fileLine(tab);
    const QPointF at(5, 5);
    // QDragEnterEvent and QDragMoveEvent derive from QDropEvent, so one owner can hold any of the
    // three kinds.
    std::unique_ptr<QDropEvent> event;
    if (type == QEvent::DragEnter)
        event = std::make_unique<QDragEnterEvent>(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    else if (type == QEvent::DragMove)
        event = std::make_unique<QDragMoveEvent>(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    else
        event = std::make_unique<QDropEvent>(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once to the file line, so the event's state can be read on the next
    // line.
    QCoreApplication::sendEvent(line, event.get());
    // It counts as accepted only when the event was accepted and its drop action is not
    // IgnoreAction.
    return event->isAccepted() && event->dropAction() != Qt::IgnoreAction;
}

// The user picks an entry of a combo box.
void pick(QComboBox* combo, int index)
{
    // setCurrentIndex alone does not emit activated, the signal a user's pick emits, so it is
    // emitted here by hand.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// The user's ways to open a file in the tab.
enum class Way { Browse, Drop, Call };

// Browse scripts the file dialog to answer with path and then clicks browse. Drop sends enter,
// move and drop in that order. Call hands the path straight to loadLocalFile.
void openFile(FlashBasicWidget& tab, ScriptedInteraction& user, Way way, const QString& path)
{
    if (way == Way::Browse) {
        user.chooseFiles({path});
        child<QPushButton>(tab, "browseArchive")->click();
    } else if (way == Way::Drop) {
        drag(tab, QEvent::DragEnter, path);
        drag(tab, QEvent::DragMove, path);
        drag(tab, QEvent::Drop, path);
    } else {
        tab.loadLocalFile(path);
    }
}

// A value of the options file as it is on the disk.
QString stored(const QString& key)
{
    // Reads the options file anew from disk, not the in-memory AppSettings values, so tests see
    // whether a write has really reached the file.
    return AppSettings::OptionsFile().text(key);
}

// Holds the thread of `onWorker` inside a job until released (at the
// latest when the hold goes; the job keeps what it runs on and waits on).
// While it lasts, a worker's stop gives up after STOP_LIMIT_MS.
class WorkerHold
{
public:
    // A short limit, so a stop of a held worker gives up quickly instead of waiting the default
    // time.
    static constexpr int STOP_LIMIT_MS = 100;

    explicit WorkerHold(const QSharedPointer<QObject>& onWorker) : state(std::make_shared<State>())
    {
        // The limit is global; the destructor restores DEFAULT_STOP_LIMIT_MS, so a hold only
        // affects the test that made it.
        TabWorker::stopLimitMs = STOP_LIMIT_MS;
        // The job is queued to the thread of onWorker and runs there after every job queued on
        // that thread before it.
        QMetaObject::invokeMethod(
            onWorker.data(),
            [state = state, onWorker] {
                state->entered.release();
                // The job waits at most LONG_WAIT_MS for release, so a forgotten release does not
                // keep the worker blocked for good.
                state->release.tryAcquire(1, LONG_WAIT_MS);
                // ended is atomic because the worker writes it and the test thread reads it.
                state->ended = true;
            },
            Qt::QueuedConnection);
    }
    ~WorkerHold()
    {
        // Releasing here ends the job when the hold goes out of scope, even after a failed check
        // has left the test early.
        release();
        TabWorker::stopLimitMs = TabWorker::DEFAULT_STOP_LIMIT_MS;
    }
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;

    // The job runs: what the worker was asked before it has run.
    bool held() { return state->entered.tryAcquire(1, LONG_WAIT_MS); }
    // The job takes one token, so a second release (explicit, then from the destructor) only
    // leaves a spare token.
    void release() { state->release.release(); }
    bool ended() const { return state->ended; }

private:
    // Shared between the hold and the queued job; the job may outlive the hold.
    struct State
    {
        QSemaphore entered;
        QSemaphore release;
        std::atomic<bool> ended{false};
    };
    std::shared_ptr<State> state;
};

} // namespace

// Lets Way serve as a QTest data column.
Q_DECLARE_METATYPE(Way)

class TestFlashBasicWidget : public QObject
{
    Q_OBJECT

private:
    LocalFlashFiles files;
    // The tab under test. It is owned here so that cleanup and closeDuringUnpack can destroy it at
    // a chosen moment.
    std::unique_ptr<FlashBasicWidget> tab;

    // Each call replaces any earlier tab with a new one, shown at a fixed size that the
    // screenshots also use. A window that never appears stops the run.
    FlashBasicWidget& shownTab()
    {
        tab = std::make_unique<FlashBasicWidget>();
        tab->resize(916, 124);
        tab->show();
        if (!QTest::qWaitForWindowExposed(tab.get(), LONG_WAIT_MS))
            qFatal("the tab was never shown");
        return *tab;
    }

    // Waits for the end of the load in progress; its validity.
    static bool waitForLoad(QSignalSpy& ready)
    {
        // An emission that has already come is used at once; otherwise it waits up to
        // LONG_WAIT_MS, and a timeout stops the run. Returns the bool of the last emission:
        // whether the load was valid.
        if (ready.isEmpty() && !ready.wait(LONG_WAIT_MS))
            qFatal("the load never ended");
        return ready.last().first().toBool();
    }

    // b.xml, flash.xml and a.xml (the latter with three FRU configurations).
    QString threeXmlZip(const QString& name = QStringLiteral("build.zip"))
    {
        // The entries are written as b, flash, a. The order in the tab's list therefore comes from
        // the tab itself, not from the archive.
        return files.writeZip(name, {{QStringLiteral("b.xml"), LocalFlashFiles::xml("adb")},
                                     {QStringLiteral("flash.xml"), LocalFlashFiles::xml("fastboot")},
                                     {QStringLiteral("a.xml"), LocalFlashFiles::xml("fastboot", 3)}});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(files.rememberRealSevenZip(), "7z (p7zip-full) is needed");
        QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
    }

    void init()
    {
        QVERIFY(files.renew());
        // "none" matches no xml name, so orderXmlFiles puts flash.xml first and no earlier choice
        // leaks between tests.
        AppSettings::LatestXmlFileInLocal = QStringLiteral("none");
        AppSettings::LatestZIPFileInLocal = QStringLiteral("none");
        // With auto reload off, reloadSettings loads nothing unless a startUpReload row turns it
        // on.
        AppSettings::AutoReloadLocalTabSettings = false;
        // The folder where browsing first opens, as loadsXml checks.
        AppSettings::StrOptDownloadDir = files.path(QStringLiteral("downloads"));
        ALWAYS_UNZIP_FLAG = true;
    }

    void cleanup()
    {
        // The tab and its worker are destroyed after each test, before the next one renews the
        // files.
        tab.reset();
    }

    void formAsBuilt()
    {
        // Any warning that mentions connectSlotsByName fails this test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("connectSlotsByName")));
        FlashBasicWidget& t = shownTab();
        QCOMPARE(t.objectName(), QStringLiteral("FlashBasicWidget"));
        QCOMPARE(xmlCombo(t)->count(), 0);
        QCOMPARE(fruCombo(t)->count(), 0);
        QVERIFY(fileLine(t)->text().isEmpty());
        QVERIFY(fileLine(t)->isReadOnly());
        QVERIFY(fileLine(t)->acceptDrops());
        QVERIFY(!child<QLabel>(t, "checkArchive")->pixmap().isNull());
        QVERIFY(!busyBar(t)->isVisible());
        QVERIFY(!fruRow(t)->isVisible());
        // A maximum of 0 makes the progress bar a busy indicator with no percentage.
        QCOMPARE(child<QProgressBar>(t, "progressBarLoading")->maximum(), 0);
        QVERIFY(child<QPushButton>(t, "browseArchive")->styleSheet().contains(QStringLiteral("rgb(0, 113, 197)")));
        QVERIFY(t.getFlashFile().isNull());
        // Each named input must have an accessible name; the name is given as the failure message.
        for (const char* name : {"txtArchive", "comboXmlFlashFile", "comboBoxFruCfgs", "checkArchive",
                                 "toolButtonReload", "progressBarLoading"})
            QVERIFY2(!child<QWidget>(t, name)->accessibleName().isEmpty(), name);
    }

    void describesAndOrders()
    {
        // Types 0 and 3 both give the blankphone text. Any number outside the mapped ones, like 6,
        // returns the second argument unchanged, with no newline added.
        QCOMPARE(FlashBasicWidget::describeType(0, "u"), QStringLiteral("Blankphone flash\n"));
        QCOMPARE(FlashBasicWidget::describeType(1, "u"), QStringLiteral("OTA flash\n"));
        QCOMPARE(FlashBasicWidget::describeType(2, "u"), QStringLiteral("Fastboot flash\n"));
        QCOMPARE(FlashBasicWidget::describeType(3, "u"), QStringLiteral("Blankphone flash\n"));
        QCOMPARE(FlashBasicWidget::describeType(4, "u"), QStringLiteral("Fastboot DnX flash\n"));
        QCOMPARE(FlashBasicWidget::describeType(5, "u"), QStringLiteral("ADB flash\n"));
        QCOMPARE(FlashBasicWidget::describeType(6, "u"), QStringLiteral("u"));
        // The remembered name goes first, matched with exact case only, so "B.xml" misses b.xml.
        // With no match, flash.xml goes first and the rest keep their order. A list without
        // flash.xml comes back as given.
        const QStringList listed{"a.xml", "b.xml", "flash.xml"};
        QCOMPARE(FlashBasicWidget::orderXmlFiles(listed, "b.xml"), (QStringList{"b.xml", "a.xml", "flash.xml"}));
        QCOMPARE(FlashBasicWidget::orderXmlFiles(listed, "none"), (QStringList{"flash.xml", "a.xml", "b.xml"}));
        QCOMPARE(FlashBasicWidget::orderXmlFiles(listed, "B.xml"), (QStringList{"flash.xml", "a.xml", "b.xml"}));
        QCOMPARE(FlashBasicWidget::orderXmlFiles({"c.xml", "a.xml"}, "none"), (QStringList{"c.xml", "a.xml"}));
    }

    void loadsXml_data()
    {
        QTest::addColumn<Way>("way");
        QTest::newRow("browse") << Way::Browse;
        QTest::newRow("drop") << Way::Drop;
    }

    void loadsXml()
    {
        QFETCH(Way, way);
        const QString xml = files.writeXml(QStringLiteral("local/flash.xml"));
        FlashBasicWidget& t = shownTab();
        ScriptedInteraction user;
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        QSignalSpy status(&t, &FlashBasicWidget::statusText);
        QSignalSpy changed(&t, &FlashBasicWidget::flashFileChanged);

        openFile(t, user, way, xml);

        // For a plain xml the load has ended by the time openFile returns: ready is counted here
        // without waiting.
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().first().toBool(), true);
        QCOMPARE(texts(status), (QStringList{"Loading flash.xml, please wait ...", "Flash file flash.xml loaded"}));
        // flashFileChanged may come more than once per load, so only at least one is required.
        QVERIFY(changed.size() >= 1);
        QCOMPARE(fileLine(t)->text(), xml);
        QCOMPARE(items(xmlCombo(t)), QStringList{"flash.xml"});
        QCOMPARE(statusIcon(t), FlashBasicWidget::VALID_ICON);
        QVERIFY(!busyBar(t)->isVisible());
        QVERIFY(!fruRow(t)->isVisible());
        QVERIFY(t.getFlashFile()->isValid());
        QCOMPARE(t.getFlashFileName(), xml);
        QCOMPARE(t.getFlashFile()->getDescription(), QStringLiteral("Fastboot flash\nflash.xml"));
        QCOMPARE(QString(AppSettings::LatestXmlFileInLocal), QStringLiteral("flash.xml"));
        // For a plain xml, the slot named for the zip remembers the full path of the xml file
        // itself.
        QCOMPARE(QString(AppSettings::LatestZIPFileInLocal), xml);
        if (way == Way::Browse) {
            // First in the download folder, then at the chosen file.
            QCOMPARE(user.questions().first().text, files.path(QStringLiteral("downloads")));
            // An empty choice stands for the user cancelling the file dialog; the dialog now opens
            // at the file chosen before.
            user.chooseFiles({});
            child<QPushButton>(t, "browseArchive")->click();
            QCOMPARE(user.questions().last().kind, QStringLiteral("open"));
            QCOMPARE(user.questions().last().title, QStringLiteral("Select flash file"));
            QCOMPARE(user.questions().last().text, xml);
            QCOMPARE(ready.size(), 1); // cancelled: nothing loaded
        }
    }

    void dragMoveNeverLoads()
    {
        const QString xml = files.writeXml(QStringLiteral("flash.xml"));
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        // Enter and move of a flash.xml are accepted, yet neither loads anything; an enter with no
        // URL is refused.
        QVERIFY(drag(t, QEvent::DragEnter, xml));
        QVERIFY(drag(t, QEvent::DragMove, xml));
        QVERIFY(!drag(t, QEvent::DragEnter, QString()));
        QCOMPARE(ready.size(), 0);
        QVERIFY(t.getFlashFile().isNull());
    }

    void loadsArchive_data()
    {
        QTest::addColumn<Way>("way");
        QTest::addColumn<QString>("latestXml");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("description");
        QTest::newRow("browse, flash.xml first") << Way::Browse << "none" << QStringList{"flash.xml", "a.xml", "b.xml"}
                                                 << "Fastboot flash\nbuild.zip/flash.xml";
        QTest::newRow("drop, last choice first") << Way::Drop << "b.xml" << QStringList{"b.xml", "a.xml", "flash.xml"}
                                                 << "ADB flash\nbuild.zip/b.xml";
        QTest::newRow("call, FRU file first") << Way::Call << "a.xml" << QStringList{"a.xml", "b.xml", "flash.xml"}
                                              << "Fastboot flash\nbuild.zip/a.xml";
    }

    void loadsArchive()
    {
        QFETCH(Way, way);
        QFETCH(QString, latestXml);
        QFETCH(QStringList, list);
        QFETCH(QString, description);
        const QString zip = threeXmlZip();
        AppSettings::LatestXmlFileInLocal = latestXml;
        FlashBasicWidget& t = shownTab();
        ScriptedInteraction user;
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        QSignalSpy status(&t, &FlashBasicWidget::statusText);

        openFile(t, user, way, zip);

        // Unpacking: busy bar, inputs off, a file that is not valid yet.
        QVERIFY(t.isLoading());
        QVERIFY(busyBar(t)->isVisible());
        QVERIFY(!inputsEnabled(t));
        // While unpacking, getFlashFile already holds a FileManager that is not yet valid, and the
        // file name is still empty.
        QVERIFY(!t.getFlashFile().isNull());
        QVERIFY(!t.getFlashFile()->isValid());
        QVERIFY(t.getFlashFileName().isEmpty());
        // Another drop is refused while this archive unpacks.
        QVERIFY(!t.acceptDroppedFile(zip));
        // The QPointer tracks the unpacking FileManager without keeping it alive, so its deletion
        // can be observed later.
        const QPointer<FileManager> unpacking = t.getFlashFile().data();

        QVERIFY(waitForLoad(ready));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(texts(status), (QStringList{"Loading build.zip, please wait ...", "Flash file build.zip loaded"}));
        QVERIFY(!t.isLoading());
        QVERIFY(!busyBar(t)->isVisible());
        QVERIFY(inputsEnabled(t));
        QCOMPARE(items(xmlCombo(t)), list);
        QCOMPARE(statusIcon(t), FlashBasicWidget::VALID_ICON);
        QCOMPARE(t.getFlashFile()->getDescription(), description);
        // The loaded file is the xml in a folder named after the archive beside it: build/ for
        // build.zip.
        QCOMPARE(t.getFlashFileName(), files.path(QStringLiteral("build/") + list.first()));
        QCOMPARE(QString(AppSettings::LatestZIPFileInLocal), zip);
        QCOMPARE(QString(AppSettings::LatestXmlFileInLocal), list.first());
        // Only a.xml has FRU configurations, so the row shows only when a.xml comes first.
        QCOMPARE(fruRow(t)->isVisible(), list.first() == QStringLiteral("a.xml"));
        // The FileManager that unpacked is deleted on the worker.
        QTRY_VERIFY_WITH_TIMEOUT(unpacking.isNull(), LONG_WAIT_MS);
    }

    void listsFruConfigurations()
    {
        const QString zip = threeXmlZip();
        AppSettings::LatestXmlFileInLocal = QStringLiteral("b.xml");
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        QSignalSpy changed(&t, &FlashBasicWidget::flashFileChanged);
        t.loadLocalFile(zip);
        QVERIFY(waitForLoad(ready));
        QVERIFY(!fruRow(t)->isVisible());

        // The user picks a.xml: loaded with its FRU list, no status, no ready.
        QSignalSpy status(&t, &FlashBasicWidget::statusText);
        const int changes = changed.size();
        // With b.xml remembered the list is b.xml, a.xml, flash.xml, so index 1 is a.xml. This
        // pick emits one change but no status and no new ready.
        pick(xmlCombo(t), 1);
        QCOMPARE(changed.size(), changes + 1);
        QCOMPARE(status.size(), 0);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(QString(AppSettings::LatestXmlFileInLocal), QStringLiteral("a.xml"));
        QVERIFY(fruRow(t)->isVisible());
        QComboBox* fru = fruCombo(t);
        QCOMPARE(items(fru), (QStringList{"CFG1", "CFG2", "CFG3"}));
        // Each FRU entry's tooltip holds the board and its value; CFG2, for example, shows "Board
        // 2 (value=V2)".
        for (int i = 0; i < 3; ++i)
            QCOMPARE(fru->itemData(i, Qt::ToolTipRole).toString(),
                     QStringLiteral("Board %1 (value=V%1)").arg(i + 1));
        QCOMPARE(t.getFlashFile()->getFruConfigName(), QStringLiteral("CFG1"));
        // Setting the FRU combo's index alone changes the chosen configuration; no activated
        // signal is needed.
        fru->setCurrentIndex(2);
        QCOMPARE(t.getFlashFile()->getFruConfigName(), QStringLiteral("CFG3"));
        QCOMPARE(t.getFlashFile()->getFruConfig().value, QStringLiteral("V3"));

        // Back to a file without configurations: the row goes.
        pick(xmlCombo(t), 0);
        QVERIFY(!fruRow(t)->isVisible());
        QCOMPARE(fru->count(), 0);
    }

    void failedLoads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // "zip:" + xml names, or file bytes
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("error");
        // Suffixes match in lower case only: FLASH.XML, BUILD.ZIP and flash.txt fail with an empty
        // list and no expected log line. A broken flash.xml still stays listed.
        QTest::newRow("upper-case XML") << "FLASH.XML" << LocalFlashFiles::xml() << QStringList() << QString();
        QTest::newRow("upper-case ZIP") << "BUILD.ZIP" << QByteArray("zip:flash.xml") << QStringList() << QString();
        QTest::newRow("other suffix") << "flash.txt" << LocalFlashFiles::xml() << QStringList() << QString();
        QTest::newRow("broken xml") << "flash.xml" << QByteArray("<flashfile>") << QStringList{"flash.xml"}
                                    << "Cannot open flash file";
        // An empty archive and bytes that are no real archive end with the same logged error.
        QTest::newRow("zip without xml") << "noxml.zip" << QByteArray("zip:") << QStringList()
                                         << "There is no xml file in the archive";
        QTest::newRow("corrupt zip") << "corrupt.zip" << QByteArray("PK\x03\x04 not really an archive")
                                     << QStringList() << "There is no xml file in the archive";
    }

    void failedLoads()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, list);
        QFETCH(QString, error);
        QString file = files.path(name);
        // "zip:" rows build an archive, and an empty name list gives an archive with no xml file;
        // the other rows write their bytes as the file.
        if (content.startsWith("zip:")) {
            const QString names = QString::fromUtf8(content.mid(4));
            QList<QPair<QString, QByteArray>> xmlFiles;
            if (!names.isEmpty())
                xmlFiles << qMakePair(names, LocalFlashFiles::xml());
            QVERIFY(!files.writeZip(name, xmlFiles).isEmpty());
        } else {
            writeTestFile(file, content);
        }
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        QSignalSpy status(&t, &FlashBasicWidget::statusText);
        LogCapture log;

        t.loadLocalFile(file);

        QVERIFY(!waitForLoad(ready));
        QCOMPARE(ready.size(), 1);
        // The last status message names the file as given, without its folder.
        QCOMPARE(status.last().first().toString(), QStringLiteral("Failed to load ") + name);
        QCOMPARE(statusIcon(t), FlashBasicWidget::INVALID_ICON);
        QVERIFY(!t.getFlashFile().isNull());
        QVERIFY(!t.getFlashFile()->isValid());
        QCOMPARE(items(xmlCombo(t)), list);
        QVERIFY(!busyBar(t)->isVisible());
        QVERIFY(!t.isLoading());
        // Rows with an error text expect that ERROR line in the log; if it is missing, the dump
        // shows what was logged.
        if (!error.isEmpty())
            QVERIFY2(log.has(ERROR, error), qPrintable(log.dump()));
        // After a failed archive load the xml list is left disabled.
        if (name.endsWith(QStringLiteral(".zip")))
            QVERIFY(!xmlCombo(t)->isEnabled());
        // A failed load leaves the remembered file at "none".
        QCOMPARE(QString(AppSettings::LatestZIPFileInLocal), QStringLiteral("none"));
        // A drop of such a name is refused.
        if (name.endsWith(QStringLiteral("XML")) || name.endsWith(QStringLiteral("ZIP")))
            QVERIFY(!drag(t, QEvent::Drop, file));
    }

    void corruptArchiveBesideEarlierFolder()
    {
        // Unpacked before; now the archive itself is damaged.
        const QString zip = files.writeZip(QStringLiteral("build.zip"), {{"flash.xml", LocalFlashFiles::xml()}});
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(zip);
        QVERIFY(waitForLoad(ready));
        // The archive is overwritten with damaged bytes, while the build/ folder from the first
        // unpack stays.
        writeTestFile(zip, "PK\x03\x04 damaged");
        t.loadLocalFile(zip);
        // Cleared after the call: the archive load answers later, through 7z, so its ready has not
        // yet come.
        ready.clear();
        QVERIFY(waitForLoad(ready));
        // The damaged archive still gives a valid load listing flash.xml, found in the folder the
        // first unpack left.
        QCOMPARE(items(xmlCombo(t)), QStringList{"flash.xml"});
    }

    void secondLoadDuringUnpack()
    {
        const QString zip = threeXmlZip();
        const QString xml = files.writeXml(QStringLiteral("other/flash.xml"), LocalFlashFiles::xml("adb"));
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        LogCapture log;
        t.loadLocalFile(zip);
        // The test keeps its own reference to compare with after the refused attempts.
        QSharedPointer<FileManager> unpacking = t.getFlashFile();

        // A second load while unpacking is refused with a warning and changes nothing.
        t.loadLocalFile(xml);
        QVERIFY(log.has(WARNING, QStringLiteral("Another file is already loading. Ignore this new load")));
        // Reload is disabled while loading; it is enabled by hand to reach the tab's own guard
        // against a reload.
        child<QToolButton>(t, "toolButtonReload")->setEnabled(true);
        child<QToolButton>(t, "toolButtonReload")->click();
        QVERIFY(log.has(WARNING, QStringLiteral("File is already loading. Ignoring reload")));
        QVERIFY(!t.acceptDroppedFile(xml));
        QVERIFY(!drag(t, QEvent::Drop, xml));
        // Activation during unpacking leaves the unpacking FileManager in place.
        t.do_flashBasicWidgetActivated();
        QCOMPARE(t.getFlashFile(), unpacking);
        QCOMPARE(fileLine(t)->text(), zip);
        // Dropping the test's reference leaves the tab as its only owner before the load ends.
        unpacking.reset();

        QVERIFY(waitForLoad(ready));
        QCOMPARE(ready.size(), 1);
        // The fastboot type shows the archive's flash.xml was loaded, not the refused adb xml.
        QCOMPARE(t.getFlashFile()->getFlashType(), int(FlashFileType::fastboot));
        QCOMPARE(fileLine(t)->text(), zip);
    }

    void changeOnDiskAsks_data()
    {
        QTest::addColumn<bool>("reload");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void changeOnDiskAsks()
    {
        QFETCH(bool, reload);
        const QString xml = files.writeXml(QStringLiteral("flash.xml"));
        FlashBasicWidget& t = shownTab();
        ScriptedInteraction user;
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        LogCapture log;
        t.loadLocalFile(xml);
        const QSharedPointer<FileManager> first = t.getFlashFile();
        QCOMPARE(first->getFlashType(), int(FlashFileType::fastboot));

        // The answer is scripted before the change, so the question is answered as soon as it
        // appears.
        user.clickButton(reload ? QMessageBox::Yes : QMessageBox::No);
        // New content of another type, so a reload shows as a new flash type.
        writeTestFile(xml, LocalFlashFiles::xml("adb"));
        QTRY_VERIFY_WITH_TIMEOUT(!user.questions().isEmpty(), LONG_WAIT_MS);
        const ScriptedInteraction::Question question = user.questions().first();
        QCOMPARE(question.kind, QStringLiteral("QMessageBox"));
        QCOMPARE(question.title, QStringLiteral("Brannox"));
        QCOMPARE(question.text, QUESTION);
        // The question offers exactly two buttons, yes and no.
        QCOMPARE(question.buttons.size(), 2);
        QVERIFY(log.has(WARNING, QStringLiteral("Flash file %1 has changed on disk since it was loaded").arg(xml)));
        if (reload) {
            QVERIFY(t.getFlashFile() != first);
            QCOMPARE(t.getFlashFile()->getFlashType(), int(FlashFileType::adb));
            QCOMPARE(t.getFlashFile()->getDescription(), QStringLiteral("ADB flash\nflash.xml"));
        } else {
            // Answering no keeps the same FileManager as before.
            QCOMPARE(t.getFlashFile(), first);
        }
        QCOMPARE(ready.size(), 1); // the reload is no load of a new file

        // Still watched: the next change asks again.
        const qsizetype asked = user.questions().size();
        // The next answer is yes; the third content, ota, must then be loaded.
        user.clickButton(QMessageBox::Yes);
        writeTestFile(xml, LocalFlashFiles::xml("ota"));
        QTRY_VERIFY_WITH_TIMEOUT(user.questions().size() > asked, LONG_WAIT_MS);
        QCOMPARE(user.questions().at(asked).text, QUESTION);
        QCOMPARE(t.getFlashFile()->getFlashType(), int(FlashFileType::ota));
    }

    void deletedFileIsReported_data()
    {
        QTest::addColumn<bool>("reload");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }

    void deletedFileIsReported()
    {
        QFETCH(bool, reload);
        const QString xml = files.writeXml(QStringLiteral("flash.xml"));
        FlashBasicWidget& t = shownTab();
        ScriptedInteraction user;
        LogCapture log;
        t.loadLocalFile(xml);
        const QSharedPointer<FileManager> loaded = t.getFlashFile();

        // The first scripted answer goes to the reload question, the Ok to the report that the
        // file is gone.
        user.clickButton(reload ? QMessageBox::Yes : QMessageBox::No);
        user.clickButton(QMessageBox::Ok);
        QVERIFY(QFile::remove(xml));
        const QString gone = QStringLiteral("File %1 does not exist anymore").arg(xml);
        // Both questions come in order: first the reload question, then the report.
        QTRY_VERIFY_WITH_TIMEOUT(user.questions().size() >= 2, LONG_WAIT_MS);
        QCOMPARE(user.questions().at(0).text, QUESTION);
        QCOMPARE(user.questions().at(1).text, gone);
        QCOMPARE(user.questions().at(1).title, QStringLiteral("Brannox"));
        QVERIFY(log.has(ERROR, gone));
        // The loaded file is kept whichever answer was given.
        QCOMPARE(t.getFlashFile(), loaded);
        QVERIFY(!t.isLoading());
        if (!reload) // the watching ends
            QTRY_VERIFY_WITH_TIMEOUT(t.findChildren<QFileSystemWatcher*>().isEmpty(), LONG_WAIT_MS);
    }

    void reloadButton()
    {
        const QString zip = threeXmlZip();
        FlashBasicWidget& t = shownTab();
        ScriptedInteraction user;
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(zip);
        QVERIFY(waitForLoad(ready));
        const QSharedPointer<FileManager> first = t.getFlashFile();

        // An archive is unpacked again and loaded as a new one.
        child<QToolButton>(t, "toolButtonReload")->click();
        QVERIFY(busyBar(t)->isVisible());
        QVERIFY(!inputsEnabled(t));
        // A second, valid ready with a new FileManager shows the reload was a full new load.
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, LONG_WAIT_MS);
        QVERIFY(ready.last().first().toBool());
        QVERIFY(t.getFlashFile() != first);

        // A file gone is reported and the loaded one kept.
        user.clickButton(QMessageBox::Ok);
        QVERIFY(QFile::remove(zip));
        const QSharedPointer<FileManager> kept = t.getFlashFile();
        LogCapture log;
        child<QToolButton>(t, "toolButtonReload")->click();
        // The report comes within the click: the log line and the message box are there right
        // after it.
        QVERIFY(log.has(ERROR, QStringLiteral("File %1 does not exist anymore").arg(zip)));
        QCOMPARE(user.questions().last().kind, QStringLiteral("QMessageBox"));
        QCOMPARE(t.getFlashFile(), kept);
        QVERIFY(!t.isLoading());
    }

    void activationRereads_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("xml") << false;
        QTest::newRow("archive") << true;
    }

    void activationRereads()
    {
        QFETCH(bool, archive);
        const QString file = archive ? threeXmlZip() : files.writeXml(QStringLiteral("flash.xml"));
        // What the activation reads: the xml itself, or the unpacked one.
        const QString xml = archive ? files.path(QStringLiteral("build/flash.xml")) : file;
        FlashBasicWidget& t = shownTab();
        ScriptedInteraction user;
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(file);
        QVERIFY(waitForLoad(ready));
        const QSharedPointer<FileManager> first = t.getFlashFile();

        // Changed while another tab is shown: no question, the watch renewed.
        t.hide();
        LogCapture log;
        writeTestFile(xml, LocalFlashFiles::xml("adb"));
        if (!archive) {
            // Only for a plain xml is the renewed watch awaited through its debug line, with no
            // question asked.
            QTRY_VERIFY_WITH_TIMEOUT(log.has(DEBUG, QStringLiteral("Monitoring %1 ").arg(xml)), LONG_WAIT_MS);
            QVERIFY(user.questions().isEmpty());
        }
        // Nothing is reloaded while the tab is hidden.
        QCOMPARE(t.getFlashFile(), first);

        t.show();
        QSignalSpy changed(&t, &FlashBasicWidget::flashFileChanged);
        QSignalSpy status(&t, &FlashBasicWidget::statusText);
        // Activation rereads the changed file: one flashFileChanged, no status, no new ready, and
        // a new FileManager of the adb type.
        t.do_flashBasicWidgetActivated();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(status.size(), 0);
        QCOMPARE(ready.size(), 1);
        QVERIFY(t.getFlashFile() != first);
        QCOMPARE(t.getFlashFile()->getFlashType(), int(FlashFileType::adb));
        // The description ends with the name of the file loaded through the tab: flash.xml, or
        // build.zip for the archive.
        QCOMPARE(t.getFlashFile()->getDescription(), QStringLiteral("ADB flash\n") + QFileInfo(file).fileName());
        QCOMPARE(statusIcon(t), FlashBasicWidget::VALID_ICON);
    }

    // Only the file named in the tab, changed while the tab is shown and no
    // load runs, raises the question; any other report renews the watch.
    void changesThatAskNothing_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("tab hidden") << "hidden";
        QTest::newRow("during a reload") << "reloading";
        QTest::newRow("unpacked xml of an activated archive") << "activated";
    }

    void changesThatAskNothing()
    {
        QFETCH(QString, when);
        const QString zip = threeXmlZip();
        FlashBasicWidget& t = shownTab();
        ScriptedInteraction user;
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(zip);
        QVERIFY(waitForLoad(ready));
        // By default the archive itself is the file that changes.
        QString changed = zip;
        if (when == QLatin1String("hidden")) {
            t.hide();
        } else if (when == QLatin1String("reloading")) {
            // Unpacking is held and a reload started, so the change lands while a load runs.
            files.holdUnpacking(files.path(QStringLiteral("started")), files.path(QStringLiteral("go")));
            child<QToolButton>(t, "toolButtonReload")->click();
            QVERIFY(t.isLoading());
        } else {
            t.do_flashBasicWidgetActivated();
            // After activation the unpacked xml is changed instead of the archive.
            changed = files.path(QStringLiteral("build/flash.xml"));
        }
        LogCapture log;
        // Rewriting the same bytes still counts as a change for the watcher.
        writeTestFile(changed, readTestFile(changed));
        // The debug line marks the renewed watch; no question may have been asked.
        QTRY_VERIFY_WITH_TIMEOUT(log.has(DEBUG, QStringLiteral("Monitoring %1 ").arg(changed)), LONG_WAIT_MS);
        QVERIFY(user.questions().isEmpty());
        if (when == QLatin1String("reloading")) {
            // 7z is released, so the held reload ends with a second valid ready.
            writeTestFile(files.path(QStringLiteral("go")), "go");
            QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, LONG_WAIT_MS);
            QVERIFY(ready.last().first().toBool());
        }
    }

    // Picking an xml of the archive that is not valid leaves the files the
    // next start-up reloads as they were.
    // The options file is written with its lock file and both are synced,
    // which waits for the disk (half a second once a big archive was
    // unpacked over an earlier one): the tab writes it on its worker. The
    // lock held here stands for that disk: the load ends and the window goes
    // on while the write waits; the file takes the values once it is free.
    void rememberedFilesAreWrittenOnTheWorker_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("xml") << false;
        QTest::newRow("archive") << true;
    }

    void rememberedFilesAreWrittenOnTheWorker()
    {
        QFETCH(bool, archive);
        const QString path = archive ? threeXmlZip() : files.writeXml(QStringLiteral("local/flash.xml"));
        const QString options = AppSettings::OptionsFile().fileName();
        QVERIFY(QDir().mkpath(QFileInfo(options).absolutePath()));
        // Holding the options file's lock stands for the slow disk: the tab's write waits for it.
        QLockFile disk(options + QStringLiteral(".lock"));
        QVERIFY(disk.tryLock(0));
        // The guard unlocks even when a check fails early; a second unlock after the explicit one
        // changes nothing.
        const auto release = qScopeGuard([&disk] { disk.unlock(); });

        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(path);
        QVERIFY(waitForLoad(ready));
        // The in-memory values are set at once, while the file write is still waiting for the
        // lock.
        QCOMPARE(QString(AppSettings::LatestZIPFileInLocal), path);
        QCOMPARE(QString(AppSettings::LatestXmlFileInLocal), QStringLiteral("flash.xml"));
        // Read as bytes: the settings' own reader waits for the writer.
        QFile written(options);
        // The file may not exist yet; either way it must not yet hold the path.
        QVERIFY(!written.open(QIODevice::ReadOnly) || !written.readAll().contains(path.toUtf8()));

        disk.unlock();
        // Once the lock is free, the worker's write reaches the file within the wait.
        QTRY_COMPARE_WITH_TIMEOUT(stored(SettingKey::LatestZIPFileInLocal), path, LONG_WAIT_MS);
        QCOMPARE(stored(SettingKey::LatestXmlFileInLocal), QStringLiteral("flash.xml"));
    }

    void anInvalidChoiceIsNotRemembered()
    {
        // The valid flash.xml is first; broken.xml is at index 1.
        const QString zip = files.writeZip(QStringLiteral("build.zip"),
                                           {{QStringLiteral("flash.xml"), LocalFlashFiles::xml()},
                                            {QStringLiteral("broken.xml"), QByteArray("<flashfile>")}});
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(zip);
        QVERIFY(waitForLoad(ready));
        QCOMPARE(QString(AppSettings::LatestXmlFileInLocal), QStringLiteral("flash.xml"));
        // Picking broken.xml loads it: it is not valid and the icon turns red.
        pick(xmlCombo(t), 1);
        QCOMPARE(xmlCombo(t)->currentText(), QStringLiteral("broken.xml"));
        QVERIFY(!t.getFlashFile()->isValid());
        QCOMPARE(statusIcon(t), FlashBasicWidget::INVALID_ICON);
        // The remembered xml stays flash.xml and the remembered file stays the archive.
        QCOMPARE(QString(AppSettings::LatestXmlFileInLocal), QStringLiteral("flash.xml"));
        QCOMPARE(QString(AppSettings::LatestZIPFileInLocal), zip);
    }

    void activationWithoutFile()
    {
        FlashBasicWidget& t = shownTab();
        QSignalSpy changed(&t, &FlashBasicWidget::flashFileChanged);
        // Activation with nothing loaded creates no file and emits no change; the icon shows
        // invalid.
        t.do_flashBasicWidgetActivated();
        QVERIFY(t.getFlashFile().isNull());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(statusIcon(t), FlashBasicWidget::INVALID_ICON);
    }

    void hiddenWhenUnpackEnds()
    {
        const QString zip = threeXmlZip();
        FlashBasicWidget& t = shownTab();
        // The tab is hidden before the load, so the unpack ends with a load that is not valid,
        // though the list is filled.
        t.hide();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        QSignalSpy status(&t, &FlashBasicWidget::statusText);
        LogCapture log;
        t.loadLocalFile(zip);
        QVERIFY(!waitForLoad(ready));
        QVERIFY(log.has(DEBUG, QStringLiteral("The flash file has not been automatically loaded because the Local "
                                              "tab is not activated")));
        QCOMPARE(items(xmlCombo(t)), (QStringList{"flash.xml", "a.xml", "b.xml"}));
        QCOMPARE(status.last().first().toString(), QStringLiteral("Failed to load build.zip"));

        // Shown again: the first entry is read from the unpacked folder.
        t.show();
        // Once shown and activated, the tab reads the list's first entry, flash.xml, from the
        // unpacked build/ folder.
        t.do_flashBasicWidgetActivated();
        QVERIFY(t.getFlashFile()->isValid());
        QCOMPARE(t.getFlashFileName(), files.path(QStringLiteral("build/flash.xml")));
    }

    void startUpReload_data()
    {
        QTest::addColumn<bool>("autoReload");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("loads");
        // Only with auto reload on and the remembered file present does reloadSettings start a
        // load.
        QTest::newRow("on") << true << true << true;
        QTest::newRow("off (default)") << false << true << false;
        QTest::newRow("file gone") << true << false << false;
    }

    void startUpReload()
    {
        QFETCH(bool, autoReload);
        QFETCH(bool, exists);
        QFETCH(bool, loads);
        const QString zip = threeXmlZip();
        if (!exists)
            QVERIFY(QFile::remove(zip));
        AppSettings::AutoReloadLocalTabSettings = autoReload;
        AppSettings::LatestZIPFileInLocal = zip;
        AppSettings::LatestXmlFileInLocal = QStringLiteral("b.xml");
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        // reloadSettings reads the AppSettings values as at start-up.
        t.reloadSettings();
        // isLoading right after the call shows whether the archive load has started.
        QCOMPARE(t.isLoading(), loads);
        if (!loads) {
            QVERIFY(t.getFlashFile().isNull());
            QVERIFY(fileLine(t)->text().isEmpty());
            return;
        }
        QVERIFY(waitForLoad(ready));
        // The remembered b.xml is chosen and loaded, so the type is adb.
        QCOMPARE(xmlCombo(t)->currentText(), QStringLiteral("b.xml"));
        QCOMPARE(t.getFlashFile()->getFlashType(), int(FlashFileType::adb));
    }

    void compactMode()
    {
        const QString xml = files.writeXml(QStringLiteral("flash.xml"), LocalFlashFiles::xml("fastboot", 2));
        FlashBasicWidget& t = shownTab();
        // Compact mode turns drops off and hides the file group until a file is loaded.
        t.setCompactMode();
        QVERIFY(!fileLine(t)->acceptDrops());
        QVERIFY(!child<QWidget>(t, "groupFlashFile")->isVisible());
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(xml);
        QVERIFY(waitForLoad(ready));
        // After the load the group shows the xml and FRU lists only; the file line, browse and
        // reload stay hidden, and no watcher is made.
        QVERIFY(child<QWidget>(t, "groupFlashFile")->isVisible());
        QVERIFY(xmlCombo(t)->isVisible());
        QVERIFY(fruRow(t)->isVisible());
        QVERIFY(!fileLine(t)->isVisible());
        QVERIFY(!child<QPushButton>(t, "browseArchive")->isVisible());
        QVERIFY(!child<QToolButton>(t, "toolButtonReload")->isVisible());
        QVERIFY(t.findChildren<QFileSystemWatcher*>().isEmpty());
    }

    void closeDuringUnpack_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("onClose") << false;
        QTest::newRow("destructor") << true;
    }

    // The unpack is held inside 7z until the tab closes: closing kills 7z
    // and waits for the worker instead of destroying a running thread.
    void closeDuringUnpack()
    {
        QFETCH(bool, destroy);
        const QString zip = threeXmlZip();
        const QString started = files.path(QStringLiteral("started"));
        files.holdUnpacking(started, files.path(QStringLiteral("go")));
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        LogCapture log;
        t.loadLocalFile(zip);
        // started holds the 7z process id once 7z is inside its unpacking.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(started).size() > 0, LONG_WAIT_MS);
        const QString pid = QString::fromUtf8(readTestFile(started)).trimmed();
        // The /proc entry shows that the process with that id is running.
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/") + pid));
        const QPointer<FileManager> unpacking = t.getFlashFile().data();

        if (destroy) {
            // One row ends through the destructor, the other through onClose, which also resets
            // the inputs.
            tab.reset();
        } else {
            t.onClose();
            QVERIFY(!t.isLoading());
            QVERIFY(!busyBar(t)->isVisible());
            QVERIFY(child<QPushButton>(t, "browseArchive")->isEnabled());
        }
        // Either way 7z no longer runs, and no unpacked folder is left.
        QVERIFY2(!QFileInfo::exists(QStringLiteral("/proc/") + pid), "7z still runs");
        QVERIFY(!QFileInfo::exists(files.path(QStringLiteral("build"))));
        // Processing events lets any queued answer from the worker arrive, so that the count below
        // would include it.
        QCoreApplication::processEvents();
        QCOMPARE(ready.size(), 0); // the abandoned unpack's answer is dropped
        // The unpacking FileManager is gone once the tab is destroyed.
        tab.reset();
        QVERIFY(unpacking.isNull());
    }

    // A worker that does not end (here: held inside a job) does not hold
    // the window's close: the tab gives up after the limit, leaves the
    // thread to end on its own and later loads on a fresh one.
    void closingDoesNotWaitForeverForTheWorker()
    {
        const QString xml = files.writeXml(QStringLiteral("flash.xml"));
        FlashBasicWidget& t = shownTab();
        LogCapture log;
        t.loadLocalFile(xml);
        // The FileManager lives on the worker thread; the QPointer sees when that thread deletes
        // itself.
        QPointer<QThread> worker = t.getFlashFile()->thread();
        QVERIFY(worker && worker->isRunning());
        // The hold is queued after the load's own job on the same worker.
        WorkerHold hold(t.getFlashFile());
        QVERIFY(hold.held());
        // onClose returns after STOP_LIMIT_MS while the job is still held.
        t.onClose();
        // Read before release, since ended turns true as soon as the job is released.
        const bool returnedWhileBusy = !hold.ended();
        hold.release();
        QVERIFY(returnedWhileBusy);
        QVERIFY(log.has(WARNING, QStringLiteral("Worker thread \"Local flash tab worker\" did not end within %1 ms; "
                                                "it is left to end on its own")
                                     .arg(WorkerHold::STOP_LIMIT_MS)));
        // It deletes itself once its job has returned.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), LONG_WAIT_MS);

        const QString zip = threeXmlZip();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        // A load after the close works on a fresh, running worker thread.
        t.loadLocalFile(zip);
        QVERIFY(waitForLoad(ready));
        QVERIFY(t.getFlashFile()->thread()->isRunning());
    }

    // The window closes while the worker is busy with what came before a
    // load: the load's write of the remembered files has not run, and an
    // abandoned worker may never run it. The close writes it.
    void closingWritesTheRememberedFilesTheWorkerHadNot()
    {
        const QString xml = files.writeXml(QStringLiteral("local/b.xml"));
        FlashBasicWidget& t = shownTab();
        // The earlier load gives the worker a thread, and the hold queues behind it; the next
        // load's write then waits behind the hold.
        t.loadLocalFile(files.writeXml(QStringLiteral("earlier/flash.xml")));
        QPointer<QThread> worker = t.getFlashFile()->thread();
        WorkerHold hold(t.getFlashFile());
        QVERIFY(hold.held());
        t.loadLocalFile(xml);
        // onClose writes the remembered files itself while the worker is still held.
        t.onClose();
        QVERIFY(!hold.ended());
        QCOMPARE(stored(SettingKey::LatestZIPFileInLocal), xml);
        QCOMPARE(stored(SettingKey::LatestXmlFileInLocal), QStringLiteral("b.xml"));

        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), LONG_WAIT_MS);
        // Once released, the worker's own pending work leaves the same values in the file.
        QCOMPARE(stored(SettingKey::LatestZIPFileInLocal), xml);
        QCOMPARE(stored(SettingKey::LatestXmlFileInLocal), QStringLiteral("b.xml"));
    }

    void screenshotOfLoadedArchive()
    {
        const QString zip = threeXmlZip(QStringLiteral("tolvex-m1-userdebug-flashfiles.zip"));
        // With a.xml remembered it is loaded first, so the FRU row is in the picture.
        AppSettings::LatestXmlFileInLocal = QStringLiteral("a.xml");
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(zip);
        QVERIFY(waitForLoad(ready));
        QVERIFY(fruRow(t)->isVisible());
        QVERIFY(!saveScreenshot(&t, QStringLiteral("flashbasicwidget_archive")).isEmpty());
    }

    // 7z held inside its unpacking: the busy bar and the inputs switched off.
    void screenshotWhileUnpacking()
    {
        const QString zip = threeXmlZip(QStringLiteral("tolvex-m1-userdebug-flashfiles.zip"));
        const QString started = files.path(QStringLiteral("started"));
        const QString go = files.path(QStringLiteral("go"));
        files.holdUnpacking(started, go);
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(zip);
        // The picture is taken once 7z holds inside its unpacking.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(started).size() > 0, LONG_WAIT_MS);
        QVERIFY(busyBar(t)->isVisible());
        QVERIFY(!inputsEnabled(t));
        QVERIFY(!saveScreenshot(&t, QStringLiteral("flashbasicwidget_unpacking")).isEmpty());
        // 7z is released and the load awaited, so the tab is not destroyed mid-unpack.
        writeTestFile(go, "go");
        QVERIFY(waitForLoad(ready));
    }

    // An archive without xml file: the red icon and an empty, disabled list.
    void screenshotOfFailedLoad()
    {
        // An empty archive, so the load fails for lack of an xml file.
        const QString zip = files.writeZip(QStringLiteral("no-flash-files.zip"), {});
        FlashBasicWidget& t = shownTab();
        QSignalSpy ready(&t, &FlashBasicWidget::flashFileReady);
        t.loadLocalFile(zip);
        QVERIFY(!waitForLoad(ready));
        QCOMPARE(statusIcon(t), FlashBasicWidget::INVALID_ICON);
        QVERIFY(!saveScreenshot(&t, QStringLiteral("flashbasicwidget_failed")).isEmpty());
    }
};

BNX_GUI_TEST_MAIN(TestFlashBasicWidget)
#include "tst_flashbasicwidget.moc"
