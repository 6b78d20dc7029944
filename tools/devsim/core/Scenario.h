#pragma once

#include <QJsonObject>
#include <QString>

class DevsimState;

// A scenario file: {"config": {...}, "adbServer": true, "devices": [{...}, ...]}.
// Malformed input throws DevsimError 126.
namespace Scenario {
QJsonObject load(const QString& file);
void validate(const QJsonObject& scenario);
void validateDevice(const QJsonObject& device);
// Creates (or resets) the state folder from the scenario.
void create(const DevsimState& state, const QJsonObject& scenario);
}
