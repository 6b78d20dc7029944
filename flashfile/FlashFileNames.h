#pragma once

// flash.xml names that only the flash-file model uses; the shared ones are
// in Constants.h.

#include "Constants.h"

#include <QString>

inline const QString XML_ROOT = QStringLiteral("flashfile");
inline const QString XML_VERSION = QStringLiteral("version"); // attribute of the root
inline const QString XML_BUILD_PROPERTIES = QStringLiteral("buildproperties");
inline const QString XML_PROPERTY = QStringLiteral("property");
inline const QString XML_PROPERTY_NAME = QStringLiteral("name");   // attribute
inline const QString XML_PROPERTY_VALUE = QStringLiteral("value"); // attribute
