#pragma once

#include <QString>

class QLabel;

// Puts a resource picture into a label and remembers its path in the
// label's "iconPath" property, so that code and tests can tell which
// picture a label shows. A path without suffix finds the picture with its
// image suffix (the image reader tries the known suffixes).
namespace LabelIcon {

inline constexpr char PATH_PROPERTY[] = "iconPath";

void show(QLabel* label, const QString& resourcePath);
// The path last given to show(), empty when none.
QString shown(const QLabel* label);

} // namespace LabelIcon
