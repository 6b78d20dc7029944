// The provisioning panel's device actions: Install (one QAPKThread per
// Android device), Reboot and Shut Down (pooled jobs), and stopping the
// install jobs when the window closes.

#include "ProvisionWidget.h"
#include "ui_ProvisionWidget.h"

#include "Constants.h"
#include "QAPKThread.h"
#include "QCustomThread.h"
#include "Utils.h"

#include <QRunnable>

namespace {

// Finish limit of the "adb root" that precedes a shut-down request.
constexpr int ROOT_FINISH_TIMEOUT_MS = 10000;
// How long onClose waits for each stopped install job.
constexpr unsigned long JOB_STOP_WAIT_MS = 1000;

const QStringList SHUTDOWN_ARGUMENTS{QStringLiteral("shell"), QStringLiteral("am"), QStringLiteral("start"),
                                     QStringLiteral("-a"),
                                     QStringLiteral("android.intent.action.ACTION_REQUEST_SHUTDOWN")};

// Restarts adbd as root (its result is not needed: a device already root, or
// one that cannot be, takes the request all the same), then, for a device in
// Android, asks its activity manager to shut down. Runs in the panel's pool,
// so the window never waits for adb.
class ShutdownJob : public QRunnable
{
public:
    ShutdownJob(const QString& serial, bool android) : serial(serial), android(android) {}

    void run() override
    {
        Utils::runAdb(serial, QStringLiteral("root"), ROOT_FINISH_TIMEOUT_MS, false, false);
        if (!android)
            return;
        QCustomThread request(serial, Utils::getAdbPath(), REBOOT_TIMEOUT_MS, SHUTDOWN_ARGUMENTS);
        request.run();
    }

private:
    const QString serial;
    const bool android;
};

} // namespace

void ProvisionWidget::on_installData_clicked(bool)
{
    releaseJobs();
    QStringList apks;
    QStringList sources;
    QStringList destinations;
    getProvisioningLists(apks, sources, destinations);
    if (apks.isEmpty() && sources.isEmpty())
        return;
    for (const DevicePair& device : getSelectedDevices()) {
        if (device.second != DEVICE_STATE_ANDROID)
            continue;
        auto* job = new QAPKThread(device.first, apks, sources, destinations);
        ui->installData->setEnabled(false);
        installJobs.insert(device.first, job);
        job->start(QThread::InheritPriority);
    }
}

void ProvisionWidget::on_pushButtonReboot_clicked(bool)
{
    for (const DevicePair& device : getSelectedDevices()) {
        const QString tool =
            device.second == DEVICE_STATE_ANDROID ? Utils::getAdbPath() : Utils::getFastbootPath();
        jobPool.start(new QCustomThread(device.first, tool, REBOOT_TIMEOUT_MS, QStringList()));
    }
}

void ProvisionWidget::on_pushButtonShutDown_clicked(bool)
{
    for (const DevicePair& device : getSelectedDevices())
        jobPool.start(new ShutdownJob(device.first, device.second == DEVICE_STATE_ANDROID));
}

void ProvisionWidget::onClose()
{
    for (QAPKThread* job : installJobs)
        job->stop();
    for (QAPKThread* job : installJobs) {
        if (job->wait(JOB_STOP_WAIT_MS))
            delete job;
        else
            retiredJobs.append(job);
    }
    installJobs.clear();
}

void ProvisionWidget::releaseJobs()
{
    for (QAPKThread* job : installJobs)
        retiredJobs.append(job);
    installJobs.clear();
    for (auto it = retiredJobs.begin(); it != retiredJobs.end();) {
        if ((*it)->isFinished()) {
            delete *it;
            it = retiredJobs.erase(it);
        } else {
            ++it;
        }
    }
}

void ProvisionWidget::reapAllJobs()
{
    retiredJobs += installJobs.values();
    installJobs.clear();
    for (QAPKThread* job : retiredJobs)
        job->stop();
    // A stopped job kills its adb within a short slice, so this ends.
    for (QAPKThread* job : retiredJobs) {
        job->wait();
        delete job;
    }
    retiredJobs.clear();
}
