#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

// Variables of the result-file and log-file name templates: "$name",
// "${name}" and "$$". The result-file writer forwards to these functions.
namespace LogVariables {

using VariableMap = QMap<QString, QString>;

// Puts the default variables ("$", serial placeholders, the date and time of
// one clock reading, product name and version) into variables, replacing
// entries of the same names.
void defaultVariables(VariableMap& variables);
void defaultVariables(VariableMap& variables, const QDateTime& now);

// Replaces each variable found in the map (names are case-sensitive); unknown
// ones stay as written. An inserted value is never expanded again.
QString expand(const QString& text, const VariableMap& variables);

// The text trimmed, expanded with the default variables only.
QString expandVariables(const QString& text);

} // namespace LogVariables
