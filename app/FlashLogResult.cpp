/*
 * Fills in the variables of a finished flash: the raw failure number and last engine message as
 * given, the device's non-empty serials, and a status with its reason. The reason comes from words
 * found in the last message, checked in a fixed order.
 */
#include "FlashLogResult.h"

#include "FlashDevice.h"

namespace FlashLogResult {

QString failureReason(const QString& latestCommand)
{
    // The order settles overlapping cases: a message holding both "flash radio" and "fastboot"
    // gives FAIL_MODEM, because the modem check runs first. All matches are case-sensitive.
    if (latestCommand.contains(QStringLiteral("loadfw_modem.sh"))
        || latestCommand.contains(QStringLiteral("flash radio")))
        return QStringLiteral("FAIL_MODEM");
    if (latestCommand.contains(QStringLiteral("fastboot")))
        return QStringLiteral("FAIL_OS");
    if (latestCommand.contains(QStringLiteral("IFWI")))
        return QStringLiteral("FAIL_IFWI");
    if (latestCommand.contains(QStringLiteral("ADB ENUM")))
        return QStringLiteral("FAIL_ADB_ENUM");
    return QString();
}

static void addDeviceSerials(LogVariables::VariableMap& variables, const QSharedPointer<FlashDevice>& device)
{
    // A null device adds no serial variables.
    if (!device)
        return;
    const QString socSerial = device->getSocSerial();
    if (!socSerial.isEmpty())
        variables.insert(QStringLiteral("soc_serial"), socSerial);
    const QString osSerial = device->getOsSerial();
    if (!osSerial.isEmpty())
        variables.insert(QStringLiteral("android_serial"), osSerial);
}

static void addStatus(LogVariables::VariableMap& variables, const QString& latestCommand, int failure)
{
    QString status = QStringLiteral("PASS");
    QString reason = QStringLiteral("SUCCESS");
    if (failure != 0) {
        status = QStringLiteral("FAIL");
        reason = failureReason(latestCommand);
    } else if (latestCommand.toLower().contains(QStringLiteral("stopped"))) {
        status = QStringLiteral("FAIL");
        reason = QStringLiteral("INTERRUPTED");
    }
    variables.insert(QStringLiteral("status"), status);
    // An unknown failure leaves "${reason}" as written.
    if (!reason.isEmpty())
        variables.insert(QStringLiteral("reason"), reason);
}

void addResultVariables(LogVariables::VariableMap& variables, const QSharedPointer<FlashDevice>& device,
                        const QString& latestCommand, int failure)
{
    // errno holds the raw failure number, e.g. 3, not the exit code mapped from it.
    variables.insert(QStringLiteral("errno"), QString::number(failure));
    variables.insert(QStringLiteral("command_response"), latestCommand);
    addDeviceSerials(variables, device);
    addStatus(variables, latestCommand, failure);
}

} // namespace FlashLogResult
