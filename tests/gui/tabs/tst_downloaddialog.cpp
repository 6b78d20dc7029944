// The download window and its rows against a real download manager and the
// fake Artifactory server: size and remaining-time texts, row states,
// nesting of a flash file's files, Cancel All, Clean, and a screenshot.

#include "../../repository/DownloadTestKit.h"
#include "AppSettings.h"
#include "ArtifactorySim.h"
#include "DownloadDialog.h"
#include "DownloadItemWidget.h"
#include "GuiTestMain.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <memory>

namespace {

// Drives DownloadItemWidget and DownloadDialog against a real DownloadManager that fetches from an
// ArtifactorySim server started once for the whole run. The private helpers add files to the
// simulated repository, hold their responses back, and start simple or flash-file downloads into a
// cache folder under the temporary directory. init gives every slot a fresh manager and an emptied
// cache. Rows are inspected through child widgets looked up by object name, and every asynchronous
// change is awaited with QTRY macros or waitStatus, bounded by WAIT_MS. REPO names files inside
// the repository, and URL_FOLDER is the same folder as the server path used by requests.
const QString REPO = QStringLiteral("builds/r1/dl/");
const QString URL_FOLDER = QStringLiteral("/artifactory/builds/r1/dl/");
// Upper bound in milliseconds for every wait; the 60000 ms stall is longer, so a stalled download
// cannot finish within one wait.
constexpr int WAIT_MS = 30000;

} // namespace

class TestDownloadDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ArtifactorySim m_server;
    // Recreated in init and destroyed in cleanup, so no download or row signal carries over from
    // one slot to the next.
    std::unique_ptr<DownloadManager> m_manager;

    QUrl url(const QString& name) const { return m_server.url(URL_FOLDER + name); }
    // Called with no name, it gives the cache folder path ending in "/", which the open-location
    // check strips with chopped(1).
    QString cache(const QString& name = QString()) const { return m_dir.filePath(QStringLiteral("cache/") + name); }
    void serve(const QString& name, const QByteArray& bytes) { m_server.repository().addFile(REPO + name, bytes); }
    // The server waits 60 seconds before answering that path, longer than WAIT_MS, so the download
    // stays unfinished for the rest of the slot unless it is aborted.
    void stall(const QString& name)
    {
        SimBehavior behavior;
        behavior.stallBeforeMs = 60000;
        m_server.repository().setBehavior(URL_FOLDER + name, behavior);
    }
    // Returns a null pointer if the manager refuses the download or fails to start it, so callers
    // can simply QVERIFY the result.
    DownloadItemPtr startFile(const QString& name)
    {
        QFile destination(cache(name));
        const DownloadItemPtr item = m_manager->downloadSimpleFile(url(name), m_server.address(), destination,
                                                                   AlwaysDownload);
        return item && m_manager->startDownload(item) ? item : DownloadItemPtr();
    }
    // The flash file lands in the cache folder, and the manager then gives the item child
    // downloads for the files it names, as flashFileRowsNestTheirFiles checks.
    DownloadItemPtr startFlashFile(const QString& name)
    {
        const DownloadItemPtr item =
            m_manager->downloadFlashFile(url(name), m_server.address(), QDir(cache()), AlwaysDownload);
        return item && m_manager->startDownload(item) ? item : DownloadItemPtr();
    }
    static QString statusText(DownloadItemWidget* row)
    {
        return row->findChild<QLabel*>(QStringLiteral("m_pkStatus"))->text();
    }
    // Page 1 holds the stop button and page 0 the retry button, as the checks below expect.
    static int page(DownloadItemWidget* row)
    {
        return row->findChild<QStackedWidget*>(QStringLiteral("m_pkButtonsStack"))->currentIndex();
    }
    // Polls the item's status under its lock until it matches or WAIT_MS passes; a null item never
    // matches, so a failed start gives false.
    static bool waitStatus(const DownloadItemPtr& item, DownloadManager::DownloadStatus status)
    {
        return QTest::qWaitFor([&] { return item && item->getLockedStatus() == status; }, WAIT_MS);
    }

private slots:
    void initTestCase()
    {
        // The directory and server last for the whole run; a failed start reports the server's own
        // error text.
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // About the dialog, not logins: the server lets anonymous requests read.
        m_server.repository().setAnonymousAccess(true);
    }

    // Clearing behaviours and recreating an empty cache keeps one slot's stalls and downloaded
    // files from affecting the next.
    void init()
    {
        m_manager = std::make_unique<DownloadManager>(4);
        m_server.repository().clearBehaviors();
        QDir(cache()).removeRecursively();
        QDir().mkpath(cache());
    }

    void cleanup() { m_manager.reset(); }

    // Units step by 1024, and a value moves to the next unit once it reaches 1000. So 999 stays in
    // bytes, 1000 shows as 0.98 kB (1000/1024), and 1023 rounds to 1.00 kB. The largest 64-bit
    // value is 2^64/1024^5 = 16384 PB, so PB is the top unit.
    void sizeTexts_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << quint64(0) << "0.00 B";
        QTest::newRow("999") << quint64(999) << "999.00 B";
        QTest::newRow("1000") << quint64(1000) << "0.98 kB";
        QTest::newRow("1023") << quint64(1023) << "1.00 kB";
        QTest::newRow("1 MiB") << quint64(1048576) << "1.00 MB";
        QTest::newRow("1000 KiB") << quint64(1000 * 1024) << "0.98 MB";
        QTest::newRow("1536 KiB") << quint64(1536 * 1024) << "1.50 MB";
        QTest::newRow("max") << ~quint64(0) << "16384.00 PB";
    }
    void sizeTexts()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(DownloadItemWidget::formatSize(bytes), text);
    }

    // remainingSeconds takes elapsed milliseconds, bytes received and total bytes. Receiving 1 MiB
    // in 10 s leaves 3 MiB, which takes 30 s at that rate. Larger units are left out while they
    // are zero, but once hours appear, minutes and seconds follow even when zero; 90000 s is one
    // day and 3600 s.
    void remainingTimes_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("parts");
        QTest::newRow("10 s for 1 of 4 MiB")
            << DownloadItemWidget::remainingSeconds(10000, 1048576, 4 * 1048576) << "30 sec.";
        QTest::newRow("59 s") << qint64(59) << "59 sec.";
        QTest::newRow("3600 s") << qint64(3600) << "1 hours 0 min. 0 sec.";
        QTest::newRow("3725 s") << qint64(3725) << "1 hours 2 min. 5 sec.";
        QTest::newRow("90000 s") << qint64(90000) << "1 days 1 hours 0 min. 0 sec.";
    }
    void remainingTimes()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, parts);
        QCOMPARE(DownloadItemWidget::formatRemaining(seconds), parts);
    }

    // build_info.json files, an upper-case ".HTM" page, storage API folders and paths ending in a
    // slash count as metadata, which Cancel All leaves running; images and archives do not.
    void cancelAllKeepsMetadata_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("kept");
        QTest::newRow("build_info") << "/a/build_info.json" << true;
        QTest::newRow("html upper") << "/a/index.HTM" << true;
        QTest::newRow("storage folder") << "/artifactory/api/storage/repo/folder" << true;
        QTest::newRow("slash") << "/a/b/" << true;
        QTest::newRow("image") << "/a/images/system.img" << false;
        QTest::newRow("archive") << "/a/flash.zip" << false;
    }
    void cancelAllKeepsMetadata()
    {
        QFETCH(QString, path);
        QFETCH(bool, kept);
        QCOMPARE(DownloadDialog::isMetadataPath(path), kept);
    }

    // The stalled download stays at "Download requested", so the row shows the stop page and hides
    // its progress bar. After abortDownload, the row must switch to the retry page with an orange
    // status and a tooltip containing no "@".
    void rowFollowsItsDownload()
    {
        serve("wait.bin", QByteArray(5000, 'w'));
        stall("wait.bin");
        const DownloadItemPtr item = startFile("wait.bin");
        QVERIFY(item);
        DownloadItemWidget row(item);
        QTRY_VERIFY_WITH_TIMEOUT(statusText(&row).startsWith(QStringLiteral("Download requested <span")), WAIT_MS);
        QCOMPARE(page(&row), 1); // stop
        QVERIFY(!row.findChild<QProgressBar*>(QStringLiteral("m_pkDownload"))->isVisibleTo(&row));
        QCOMPARE(row.findChild<QPushButton*>(QStringLiteral("m_pkIcon"))->property("iconPath").toString(),
                 QStringLiteral(":/icons/icons/bin_file.png"));

        row.abortDownload();
        QVERIFY(waitStatus(item, DownloadManager::Canceled));
        QTRY_COMPARE_WITH_TIMEOUT(statusText(&row), QStringLiteral("Download canceled"), WAIT_MS);
        QCOMPARE(page(&row), 0); // retry
        QVERIFY(row.findChild<QLabel*>(QStringLiteral("m_pkStatus"))->styleSheet().contains("darkorange"));
        QVERIFY(row.toolTip().contains(QStringLiteral("Status: Download canceled")));
        QVERIFY(!row.toolTip().contains(QStringLiteral("@")));
    }

    // A finished JSON file gets a green status, with the stop and open-location buttons hidden.
    // Invoking the slot anyway must open the cache folder, whose path has its trailing slash
    // removed.
    void finishedRowIsGreenAndJsonHasNoButtons()
    {
        serve("build_info.json", "{}");
        const DownloadItemPtr item = startFile("build_info.json");
        QVERIFY(item);
        QVERIFY(waitStatus(item, DownloadManager::Succeeded));
        DownloadItemWidget row(item);
        QTRY_COMPARE_WITH_TIMEOUT(page(&row), 0, WAIT_MS);
        QVERIFY(row.findChild<QLabel*>(QStringLiteral("m_pkStatus"))->styleSheet().contains("darkgreen"));
        QVERIFY(row.findChild<QPushButton*>(QStringLiteral("m_pkStopButton"))->isHidden());
        QVERIFY(row.findChild<QPushButton*>(QStringLiteral("m_pkOpenLocationButton"))->isHidden());
        QCOMPARE(row.findChild<QPushButton*>(QStringLiteral("m_pkIcon"))->property("iconPath").toString(),
                 QStringLiteral(":/icons/icons/json_file.png"));

        ScriptedInteraction user;
        QMetaObject::invokeMethod(&row, "on_m_pkOpenLocationButton_clicked");
        QCOMPARE(user.openedUrls(), QList<QUrl>{QUrl::fromLocalFile(cache().chopped(1))});
    }

    // A notice that arrives the moment the row starts listening (from a
    // download thread, at any time) still gets the row painted, then and
    // later.
    void aNoticeAtTheFirstMomentStillPaintsTheRow()
    {
        serve("early.bin", "x");
        const DownloadItemPtr item = startFile("early.bin");
        QVERIFY(waitStatus(item, DownloadManager::Succeeded));
        int notices = 0;
        // The hook runs while the row is being constructed, at the point where it starts
        // listening, and emits a status change right then. notices confirms that it ran exactly
        // once.
        DownloadItemWidget::listeningHook = [&notices](DownloadItem* download) {
            ++notices;
            emit download->statusChanged(download->getId(), DownloadManager::Succeeded, DownloadManager::Succeeded);
        };
        const auto noHook = qScopeGuard([] { DownloadItemWidget::listeningHook = nullptr; });
        DownloadItemWidget row(item);
        // Cleared right after construction so later rows are unaffected; the scope guard also
        // clears it if a check fails before this line.
        DownloadItemWidget::listeningHook = nullptr;
        QCOMPARE(notices, 1);
        QTRY_VERIFY_WITH_TIMEOUT(row.toolTip().startsWith(QStringLiteral("Source: ")), WAIT_MS);
        QVERIFY(row.findChild<QLabel*>(QStringLiteral("m_pkStatus"))->styleSheet().contains("darkgreen"));
        QCOMPARE(row.findChild<QLabel*>(QStringLiteral("m_pkInfo"))->text(), QStringLiteral("early.bin"));
        // Blanking the tooltip and emitting again proves that a later notice repaints the row too.
        row.setToolTip(QString());
        emit item->statusChanged(item->getId(), DownloadManager::Succeeded, DownloadManager::Succeeded);
        QTRY_VERIFY_WITH_TIMEOUT(row.toolTip().startsWith(QStringLiteral("Source: ")), WAIT_MS);
    }

    // Releasing the item from the manager deletes its row: the QPointer turns null, and
    // aboutToDelete must have been emitted exactly once.
    void rowGoesWithItsDownload()
    {
        serve("gone.bin", "x");
        const DownloadItemPtr item = startFile("gone.bin");
        QVERIFY(waitStatus(item, DownloadManager::Succeeded));
        QPointer<DownloadItemWidget> row = new DownloadItemWidget(item);
        QSignalSpy aboutToDelete(row.data(), &DownloadItemWidget::aboutToDelete);
        m_manager->releaseDownload(item->getId());
        QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), WAIT_MS);
        QCOMPARE(aboutToDelete.size(), 1);
    }

    // The flash file's two images become children of its item. The dialog shows one row for the
    // flash file and puts each child's row inside that row's m_pkChildren container.
    void flashFileRowsNestTheirFiles()
    {
        serve("flash.xml", flashXmlNaming({"boot.img", "system.img"}));
        serve("boot.img", QByteArray(3000, 'b'));
        serve("system.img", QByteArray(3000, 's'));
        const DownloadItemPtr flash = startFlashFile("flash.xml");
        QVERIFY(flash);
        QVERIFY(waitStatus(flash, DownloadManager::Succeeded));

        DownloadDialog dialog;
        QCOMPARE(dialog.windowTitle(), QCoreApplication::applicationName() + QStringLiteral(" - Download manager"));
        QVERIFY(dialog.findChild<QWidget*>(QStringLiteral("m_pkAlwaysOnTopCheckBox"))->isHidden());
        dialog.setDownloadManager(m_manager.get());
        QTRY_COMPARE_WITH_TIMEOUT(dialog.rowsOf(flash->getId()).size(), 1, WAIT_MS);
        // The children are copied while the item's read lock is held.
        const QList<DownloadItemPtr> children = [&] {
            QReadLocker locker(&flash->lock());
            return flash->getChildren().values();
        }();
        QCOMPARE(children.size(), 2);
        QWidget* container = dialog.rowsOf(flash->getId()).first()->findChild<QWidget*>(QStringLiteral("m_pkChildren"));
        for (const DownloadItemPtr& child : children) {
            QTRY_COMPARE_WITH_TIMEOUT(dialog.rowsOf(child->getId()).size(), 1, WAIT_MS);
            QCOMPARE(dialog.rowsOf(child->getId()).first()->parentWidget(), container);
        }
        // Only the flash file's row sits directly in the download list; the child rows are nested
        // inside it rather than listed beside it.
        QCOMPARE(dialog.findChild<QWidget*>(QStringLiteral("m_pkDownloadList"))->layout()->count(), 1);

        // Clean releases the finished tree; its rows go with it.
        QList<DownloadManager::DownloadId> ids{flash->getId()};
        for (const DownloadItemPtr& child : children)
            ids << child->getId();
        dialog.findChild<QPushButton*>(QStringLiteral("m_pkCleanButton"))->click();
        for (DownloadManager::DownloadId id : ids)
            QTRY_VERIFY_WITH_TIMEOUT(dialog.rowsOf(id).isEmpty(), WAIT_MS);
    }

    // Both downloads stall, so both are still running when Cancel is clicked. Only the image is
    // canceled, because build_info.json counts as metadata.
    void cancelAllStopsFilesButNotMetadata()
    {
        serve("images/system.img", QByteArray(5000, 's'));
        serve("meta/build_info.json", "{}");
        stall("images/system.img");
        stall("meta/build_info.json");
        DownloadDialog dialog;
        dialog.setDownloadManager(m_manager.get());
        const DownloadItemPtr image = startFile("images/system.img");
        const DownloadItemPtr info = startFile("meta/build_info.json");
        QVERIFY(image && info);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.rowsOf(image->getId()).size(), 1, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.rowsOf(info->getId()).size(), 1, WAIT_MS);
        QVERIFY(waitStatus(image, DownloadManager::Running));
        QVERIFY(waitStatus(info, DownloadManager::Running));

        dialog.findChild<QPushButton*>(QStringLiteral("m_pkCancelButton"))->click();
        QVERIFY(waitStatus(image, DownloadManager::Canceled));
        QCOMPARE(info->getLockedStatus(), DownloadManager::Running);
        info->abort(); // the test's own end
    }

    // Showing the dialog and then clicking Close must emit visibleStateChanged twice, first with
    // true and then with false.
    void showAndHideAreAnnounced()
    {
        DownloadDialog dialog;
        QSignalSpy visible(&dialog, &DownloadDialog::visibleStateChanged);
        dialog.show();
        dialog.findChild<QPushButton*>(QStringLiteral("m_pkCloseButton"))->click();
        QCOMPARE(visible.size(), 2);
        QCOMPARE(visible.at(0).at(0).toBool(), true);
        QCOMPARE(visible.at(1).at(0).toBool(), false);
    }

    // Builds one finished flash file with a child and one running, stalled download, then waits
    // for its requested status before saving the window's picture. The running download is aborted
    // last so that it does not outlive the slot.
    void screenshotOfTheWindow()
    {
        serve("flash.xml", flashXmlNaming({"boot.img"}));
        serve("boot.img", QByteArray(3000, 'b'));
        serve("big/system.img", QByteArray(5000, 's'));
        stall("big/system.img");
        const DownloadItemPtr flash = startFlashFile("flash.xml");
        QVERIFY(waitStatus(flash, DownloadManager::Succeeded));
        const DownloadItemPtr running = startFile("big/system.img");
        DownloadDialog dialog;
        dialog.setDownloadManager(m_manager.get());
        QTRY_COMPARE_WITH_TIMEOUT(dialog.rowsOf(running->getId()).size(), 1, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(statusText(dialog.rowsOf(running->getId()).first()).startsWith("Download requested"),
                                 WAIT_MS);
        QVERIFY(!saveScreenshot(&dialog, screenshotName(QStringLiteral("download-window"))).isEmpty());
        running->abort();
    }
};

BNX_GUI_TEST_MAIN(TestDownloadDialog)
#include "tst_downloaddialog.moc"
