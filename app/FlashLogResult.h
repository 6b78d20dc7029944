#pragma once

#include "LogVariables.h"

#include <QSharedPointer>
#include <QString>

class FlashDevice;

// The variables that describe one finished flash: errno, command_response,
// status, reason and the device's serials.
namespace FlashLogResult {

void addResultVariables(LogVariables::VariableMap& variables, const QSharedPointer<FlashDevice>& device,
                        const QString& latestCommand, int failure);

// "FAIL_MODEM", "FAIL_OS", "FAIL_IFWI", "FAIL_ADB_ENUM", or empty when the
// message names no known step.
QString failureReason(const QString& latestCommand);

} // namespace FlashLogResult
