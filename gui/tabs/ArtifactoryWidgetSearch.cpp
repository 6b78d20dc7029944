// The repository tab's build search and the cascade from a build to a
// flash-file type: board, variant, type, with the remembered selections.

#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactoryWidget.h"
#include "DialogXml.h"
#include "DownloadDialog.h"
#include "FileManager.h"
#include "MessageHandler.h"
#include "Utils.h"
#include "ui_ArtifactoryWidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

// Where a search answer goes: the tab, or nobody once the tab is gone.
// The search thread posts under the lock; the tab's destructor clears it.
struct ArtifactorySearchMailbox
{
    // Held while the callback reads tab and posts, and while the tab clears it. A clear therefore
    // waits for an answer that is being posted, and no later answer reaches the tab.
    QMutex lock;
    // Set to this tab by connectSearchAndDownload and set back to null by forgetSearches.
    ArtifactoryWidget* tab = nullptr;
};

namespace {

// A search job that knows where its answer goes and which search it is.
class TabSearch : public Artifactory::Search
{
public:
    // Passes null as the callback's user data. The callback reaches the tab through the shared
    // mailbox, and generation tells this search apart from earlier ones.
    TabSearch(const QVariant& criteria, const QVariant& options, const QString& query,
              Artifactory::SearchCallback callback, const QSharedPointer<ArtifactorySearchMailbox>& mailbox,
              quint64 generation)
        : Search(criteria, options, query, callback, nullptr), mailbox(mailbox), generation(generation)
    {
    }

    // Shared with the tab and with every other job, so the mailbox outlives the tab for as long as
    // any job holds it.
    const QSharedPointer<ArtifactorySearchMailbox> mailbox;
    const quint64 generation;
};

} // namespace

// Must run before the first search, because each job copies m_searchMailbox and the callback reads
// the mailbox of every job.
void ArtifactoryWidget::connectSearchAndDownload()
{
    m_searchMailbox = QSharedPointer<ArtifactorySearchMailbox>::create();
    m_searchMailbox->tab = this;
    connect(m_pkDownloadDialog, &DownloadDialog::visibleStateChanged, this,
            &ArtifactoryWidget::onDownloadWidgetVisibilityChanged);
    connect(ui->pushButtonStopSearch, &QPushButton::clicked, this, &ArtifactoryWidget::stopSearch);
    connect(ui->pushButtonDownload, &QPushButton::clicked, this, &ArtifactoryWidget::startDownload);
}

// Detaches the tab from answers, then cancels the pending search. The mailbox is cleared under its
// lock, so an answer being posted finishes first. When no client exists any more, the cancel is
// skipped but the pointer is still dropped. A second call changes nothing more.
void ArtifactoryWidget::forgetSearches()
{
    if (m_searchMailbox) {
        QMutexLocker locker(&m_searchMailbox->lock);
        m_searchMailbox->tab = nullptr;
    }
    if (m_pkSearch) {
        if (Artifactory* client = Artifactory::instanceIfAny())
            client->cancelSearch(m_pkSearch);
        m_pkSearch = nullptr;
    }
}

void ArtifactoryWidget::startSearchAfterLogin()
{
    // Takes the same path as the Search button, so the current selection is also saved to the
    // settings.
    on_pushButtonSearch_clicked();
}

void ArtifactoryWidget::on_pushButtonSearch_clicked()
{
    // The build type's tooltip follows its current item before the branch, build type and
    // custom-property texts are stored and saved.
    ui->comboBoxBuildType->setToolTip(ui->comboBoxBuildType->currentData(Qt::ToolTipRole).toString());
    AppSettings::LatestArtifactoryBranch.store(ui->comboBoxBranch->currentText());
    AppSettings::LatestArtifactoryBuildType.store(ui->comboBoxBuildType->currentText());
    AppSettings::LatestArtifactoryCustomProp.store(ui->comboBoxCustomProp->currentText());
    AppSettings::saveLatestArtifactorySelection();
    getBuildsFromArtifactory();
}

// Clears the view, builds the search job and queues it on the client. The answer comes back
// through onSearchDoneCallback.
void ArtifactoryWidget::getBuildsFromArtifactory()
{
    setCursor(Qt::BusyCursor);
    repaint();
    ui->widgetBuildSelection->hide();
    showBusyPanel(QStringLiteral("Searching..."), true);
    ui->pushButtonStopSearch->setEnabled(false);
    {
        // Signals are blocked so that clearing the builds does not run the build change handler.
        const QSignalBlocker blocker(ui->comboBuilds);
        clearBuilds();
        setBrowsingEnabled(false);
        setBuildSelectionEnabled(false);
    }
    const QVariant criteria = ui->comboBoxBranch->currentData();
    QVariant options;
    QString query;
    // Custom-property text turns the search into a "prop=value" query: prop "x" and text "42" give
    // "x=42", and the build type options are left out. The branch criteria are sent either way.
    if (!ui->lineEditCustomProp->text().isEmpty()) {
        query = QStringLiteral("%1=%2").arg(
            ui->comboBoxCustomProp->currentData().toMap().value(QStringLiteral("prop")).toString(),
            ui->lineEditCustomProp->text());
    } else {
        options = ui->comboBoxBuildType->currentData();
    }
    ui->pushButtonStopSearch->setEnabled(true);
    ui->widgetSearch->setEnabled(true);
    Artifactory* client = Artifactory::instance();
    // The previous search is cancelled before the new job replaces it in m_pkSearch.
    if (m_pkSearch)
        client->cancelSearch(m_pkSearch);
    // The pre-increment gives the new job the newest generation, so answers of older jobs fail the
    // check in onSearchDone.
    auto* search = new TabSearch(criteria, options, query, &ArtifactoryWidget::onSearchDoneCallback,
                                 m_searchMailbox, ++m_searchGeneration);
    m_pkSearch = search;
    // Queued, so launchSearch runs from the client's event loop after this method returns.
    QMetaObject::invokeMethod(client, "launchSearch", Qt::QueuedConnection,
                              Q_ARG(Artifactory::Search*, m_pkSearch));
}

// Static callback. Under the mailbox lock it copies the results and queues onSearchDone on the
// tab. When the tab has detached, the answer is dropped without touching it.
void ArtifactoryWidget::onSearchDoneCallback(Artifactory::Search* search, Artifactory::BuildsList* builds,
                                             bool success, bool canceled, void*)
{
    auto* job = static_cast<TabSearch*>(search);
    ArtifactorySearchMailbox* mailbox = job->mailbox.data();
    QMutexLocker locker(&mailbox->lock);
    ArtifactoryWidget* tab = mailbox->tab;
    if (!tab)
        return;
    // Copied by value, so the queued call does not rely on builds after this callback returns.
    const Artifactory::BuildsList list = *builds;
    const quint64 generation = job->generation;
    QMetaObject::invokeMethod(
        tab, [tab, search, list, success, canceled, generation] {
            tab->onSearchDone(search, list, success, canceled, generation);
        },
        Qt::QueuedConnection);
}

// Applies a result only when both the job pointer and the generation match the current search;
// anything else is dropped.
void ArtifactoryWidget::onSearchDone(const Artifactory::Search* search, Artifactory::BuildsList builds,
                                     bool success, bool canceled, quint64 generation)
{
    if (search != m_pkSearch || generation != m_searchGeneration)
        return;
    m_pkSearch = nullptr;
    ui->pushButtonStopSearch->setEnabled(false);
    const QSize size = ui->comboBuilds->size();
    {
        const QSignalBlocker blocker(ui->comboBuilds);
        ui->comboBuilds->clear();
        if (success && !canceled) {
            // Filled in reverse and then sorted descending by name, so the sort alone sets the
            // final order.
            for (auto it = builds.crbegin(); it != builds.crend(); ++it)
                ui->comboBuilds->addItem(it->name, it->data);
            ui->comboBuilds->model()->sort(0, Qt::DescendingOrder);
        }
        const int count = ui->comboBuilds->count();
        // Header row at index 0 counting the builds. In an English locale 1 gives "None selected
        // (1 build found)" and 1234 gives "(1,234 builds found)".
        ui->comboBuilds->insertItem(0, QStringLiteral("None selected (%L1 build%2 found)")
                                           .arg(count)
                                           .arg(count >= 2 ? QStringLiteral("s") : QString()));
        ui->comboBuilds->setCurrentIndex(0);
        tidyAfterSearch(success);
        // The combo's width from before the refill is restored.
        ui->comboBuilds->resize(size);
    }
    unsetCursor();
    hideBusyPanel();
    repaint();
    QCoreApplication::processEvents();
    // With exactly one build found (header plus one row), that build is selected. The signals are
    // no longer blocked here, so the build change handler runs.
    if (ui->comboBuilds->count() == 2)
        ui->comboBuilds->setCurrentIndex(1);
}

void ArtifactoryWidget::tidyAfterSearch(bool success)
{
    // Browsing comes back after any search; build selection and the success log only follow a
    // successful one.
    setBrowsingEnabled(true);
    if (success) {
        setBuildSelectionEnabled(true);
        logLine(INFO, QStringLiteral("Artifactory search OK"));
    }
}

void ArtifactoryWidget::stopSearch()
{
    if (!m_pkSearch)
        return;
    // A queued job is dropped without an answer and a running one answers
    // "cancelled": either way the tab is tidied now and a late answer of
    // that job is ignored.
    Artifactory::Search* stopped = m_pkSearch;
    Artifactory::instance()->cancelSearch(stopped);
    ++m_searchGeneration;
    onSearchDone(stopped, {}, false, true, m_searchGeneration);
}

void ArtifactoryWidget::on_lineEditCustomProp_textChanged(QString text)
{
    // While custom-property text is present, the build type and branch combos are locked; empty
    // text unlocks them.
    ui->comboBoxBuildType->setEnabled(text.isEmpty());
    ui->comboBoxBranch->setEnabled(text.isEmpty());
}

void ArtifactoryWidget::clearBuilds()
{
    ui->comboBuilds->clear();
    m_pkBuildInfoDialog->setText(QString());
    clearFlashFileSelection();
}

// Empties the four cascade combos without running their handlers, clears the archive manager, and
// emits flashFileChanged once.
void ArtifactoryWidget::clearFlashFileSelection()
{
    {
        const QSignalBlocker hardwares(ui->comboBoxHardwares);
        const QSignalBlocker variants(ui->comboBoxBuildVariant);
        const QSignalBlocker types(ui->comboBoxFlashFileType);
        const QSignalBlocker xmls(ui->comboBoxXmlFlashFile);
        ui->comboBoxHardwares->clear();
        ui->comboBoxBuildVariant->clear();
        ui->comboBoxFlashFileType->clear();
        ui->comboBoxXmlFlashFile->clear();
    }
    m_kArchiveManager->clear();
    emit flashFileChanged();
}

QString ArtifactoryWidget::hardwareKey() const
{
    const QString key = Artifactory::instance()->getRemoteConfig().flashInfoProperty;
    // Key of the board map inside the build info: the remote config's property, or "hardwares"
    // when that property is empty.
    return key.isEmpty() ? QStringLiteral("hardwares") : key;
}

void ArtifactoryWidget::endBuildChange()
{
    unsetCursor();
    QCoreApplication::processEvents();
    ui->comboBuilds->setEnabled(true);
    ui->widgetSearch->setEnabled(true);
}

// text must contain %1 and %2, which receive the download server's host and its first resolved
// address.
void ArtifactoryWidget::reportFailedDownload(const QString& text)
{
    const QString host = QUrl(Artifactory::instance()->getDownloadServerUrl()).host();
    const QList<QHostAddress> addresses = Utils::resolveHost(host);
    logLine(ERROR, text.arg(host, addresses.isEmpty() ? QStringLiteral("unknown address")
                                                      : addresses.first().toString()));
}

// Loads the chosen build. It shows the build's entry, downloads the build's info JSON, fills the
// boards, then runs the board, variant and type cascade.
void ArtifactoryWidget::on_comboBuilds_currentIndexChanged(int index)
{
    // A build change is still being handled (its download runs in a local loop).
    if (testAttribute(Qt::WA_SetCursor) && cursor().shape() == Qt::WaitCursor)
        return;
    setCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    ui->comboBuilds->setEnabled(false);
    ui->widgetSearch->setEnabled(false);
    const QVariant data = ui->comboBuilds->itemData(index);
    QString json = QString::fromUtf8(QJsonDocument::fromVariant(data).toJson(QJsonDocument::Indented));
    // Cuts the text at the first NUL character if there is one: "ab\0cd" becomes "ab".
    json.truncate(json.indexOf(QChar(0)) < 0 ? json.size() : json.indexOf(QChar(0)));
    // The entry comes from the server: shown as text inside the markup.
    m_pkBuildInfoDialog->setRichText(QStringLiteral("<pre>") + json.toHtmlEscaped() + QStringLiteral("</pre>"));
    clearFlashFileSelection();
    setFlashFileSelectionEnabled(false);
    // The header row has no data, so choosing it hides the selection panel.
    if (data.isNull() || !data.isValid()) {
        endBuildChange();
        ui->widgetBuildSelection->hide();
        return;
    }
    ui->widgetBuildSelection->show();
    const QString uri = data.toMap().value(QStringLiteral("downloadUri")).toString();
    logLine(DEBUG, QStringLiteral("URI of the selected build ") + uri);
    QString target = AppSettings::StrOptDownloadDir.load() + QStringLiteral("/build_info.json");
    QFile::remove(target);
    Artifactory* client = Artifactory::instance();
    const Artifactory::DownloadResult result = client->downloadFile(uri, target, AlwaysDownload, true, true, true);
    if (result.status != DownloadManager::Succeeded) {
        reportFailedDownload(QStringLiteral("Artifactory download failed case ArtifactoryJsonType (server %1 @ %2)"));
        endBuildChange();
        // A download that failed for lack of authentication also offers the way back to login.
        if (client->getLastError() == Artifactory::AuthenticationRequired)
            onAuthenticationError();
        return;
    }
    QVariantMap info;
    Artifactory::loadJsonFile(target, info);
    // A build info without that key gives an empty map and an empty board combo.
    const QVariantMap hardwares = info.value(hardwareKey()).toMap();
    {
        const QSignalBlocker blocker(ui->comboBoxHardwares);
        ui->comboBoxHardwares->clear();
        for (auto it = hardwares.constBegin(); it != hardwares.constEnd(); ++it)
            ui->comboBoxHardwares->addItem(it.key(), it.value());
        ui->comboBoxHardwares->model()->sort(0, Qt::AscendingOrder);
        const QString board = AppSettings::LatestArtifactoryBoard.load();
        // The remembered board is selected again only when this build has it.
        if (hardwares.contains(board))
            ui->comboBoxHardwares->setCurrentIndex(
                ui->comboBoxHardwares->findText(board, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    // Called directly because the combo's signals were blocked while it was filled.
    on_comboBoxHardwares_currentIndexChanged(ui->comboBoxHardwares->currentIndex());
    setFlashFileSelectionEnabled(true);
    unsetCursor();
    layout()->invalidate();
    QCoreApplication::processEvents();
    ui->comboBuilds->setEnabled(true);
    ui->widgetSearch->setEnabled(true);
}

// Fills the variants from the board's "variants" map and remembers the board. It then picks the
// first variant whose name matches the default wildcard pattern, ignoring case (a pattern like
// "*user*" matches "userdebug"), and cascades to the variant handler.
void ArtifactoryWidget::on_comboBoxHardwares_currentIndexChanged(int index)
{
    const QVariantMap hardware = ui->comboBoxHardwares->itemData(index).toMap();
    const QString text = ui->comboBoxHardwares->itemText(index);
    {
        const QSignalBlocker blocker(ui->comboBoxBuildVariant);
        ui->comboBoxBuildVariant->clear();
        // An empty board text is not stored, so the remembered board survives a build without
        // boards.
        if (!text.isEmpty()) {
            AppSettings::LatestArtifactoryBoard.store(text);
            AppSettings::saveLatestArtifactorySelection();
        }
        const QVariantMap variants = hardware.value(QStringLiteral("variants")).toMap();
        for (auto it = variants.constBegin(); it != variants.constEnd(); ++it)
            ui->comboBoxBuildVariant->addItem(it.key(), it.value());
        ui->comboBoxBuildVariant->model()->sort(0, Qt::AscendingOrder);
        const QRegularExpression pattern =
            QRegularExpression::fromWildcard(AppSettings::defaultVariantSelection(), Qt::CaseInsensitive);
        for (int i = 0; i < ui->comboBoxBuildVariant->count(); ++i) {
            if (pattern.match(ui->comboBoxBuildVariant->itemText(i)).hasMatch()) {
                ui->comboBoxBuildVariant->setCurrentIndex(i);
                break;
            }
        }
    }
    // Called directly because the variant combo's signals were blocked while it was filled.
    on_comboBoxBuildVariant_currentIndexChanged(ui->comboBoxBuildVariant->currentIndex());
}

// Fills the flash-file types from the variant's "flashfiles" map, selects the first one, then runs
// the type handler and updates the cache status.
void ArtifactoryWidget::on_comboBoxBuildVariant_currentIndexChanged(int index)
{
    const QVariantMap variant = ui->comboBoxBuildVariant->itemData(index).toMap();
    const QString text = ui->comboBoxBuildVariant->itemText(index);
    {
        const QSignalBlocker blocker(ui->comboBoxFlashFileType);
        ui->comboBoxFlashFileType->clear();
        if (!text.isEmpty()) {
            AppSettings::LatestArtifactoryBuildVariant.store(text);
            AppSettings::saveLatestArtifactorySelection();
        }
        const QVariantMap types = variant.value(QStringLiteral("flashfiles")).toMap();
        for (auto it = types.constBegin(); it != types.constEnd(); ++it)
            ui->comboBoxFlashFileType->addItem(it.key(), it.value());
        ui->comboBoxFlashFileType->model()->sort(0, Qt::AscendingOrder);
        // Index -1 when there are no types, so the type handler sees no selection.
        ui->comboBoxFlashFileType->setCurrentIndex(ui->comboBoxFlashFileType->count() > 0 ? 0 : -1);
    }
    on_comboBoxFlashFileType_currentIndexChanged(ui->comboBoxFlashFileType->currentIndex());
    updateCacheStatus();
}
