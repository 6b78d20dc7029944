#pragma once

#include <QStringList>
#include <QVariant>

// Values read from parsed JSON documents, where a field holds either one
// value or a list of them.
namespace VariantLists {

inline bool isList(const QVariant& value)
{
    const int type = value.metaType().id();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

// The items of a list, or the one value, as a list.
inline QVariantList itemsOf(const QVariant& value)
{
    return isList(value) ? value.toList() : QVariantList{value};
}

inline QStringList textsOf(const QVariant& value)
{
    QStringList texts;
    for (const QVariant& item : value.toList())
        texts << item.toString();
    return texts;
}

} // namespace VariantLists
