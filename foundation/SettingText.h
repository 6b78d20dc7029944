#pragma once

#include <QMetaType>
#include <QStringList>
#include <QVariant>

// A value read from an INI settings file, as text. The INI reader splits an
// unquoted text that holds commas (a hand-edited "a, b") into a list; it is
// joined again so that the value reads as written.
inline QString settingText(const QVariant& stored)
{
    if (stored.metaType().id() == QMetaType::QStringList)
        return stored.toStringList().join(QStringLiteral(", "));
    return stored.toString();
}
