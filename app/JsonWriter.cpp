/*
 * Serialises a QVariant recursively into JSON bytes. append dispatches on the type id and hands
 * containers to appendMap and appendList, which call append again for each value. Every string,
 * keys included, goes through appendEscaped, which keeps the output ASCII.
 */
#include "JsonWriter.h"

#include <QMetaType>
#include <QStringList>
#include <QVariantHash>

#include <cmath>

QByteArray JsonWriter::write(const QVariant& value)
{
    QByteArray out;
    append(out, value);
    return out;
}

QByteArray JsonWriter::writeString(const QString& text)
{
    QByteArray out;
    appendEscaped(out, text);
    return out;
}

void JsonWriter::append(QByteArray& out, const QVariant& value)
{
    // Signed kinds go through toLongLong and unsigned ones through toULongLong, so a value such as
    // 18446744073709551615 keeps every digit.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out += "null";
        return;
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        out += QByteArray::number(value.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        out += QByteArray::number(value.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        appendDouble(out, value.toDouble());
        return;
    case QMetaType::QVariantMap:
        appendMap(out, value.toMap());
        return;
    // Hash members are copied into a QVariantMap, which iterates in ascending key order, so the
    // output does not depend on the hash's order.
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap sorted;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            sorted.insert(it.key(), it.value());
        appendMap(out, sorted);
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        // toList turns a QStringList into a list of string variants, and each is written as a JSON
        // string.
        appendList(out, value.toList());
        return;
    case QMetaType::QByteArray:
        // Bytes are read as UTF-8 and written as an escaped string.
        appendEscaped(out, QString::fromUtf8(value.toByteArray()));
        return;
    default:
        break;
    }
    // Any other type is written as a string when QVariant can convert it, else as null.
    if (value.canConvert<QString>())
        appendEscaped(out, value.toString());
    else
        out += "null";
}

void JsonWriter::appendMap(QByteArray& out, const QVariantMap& map)
{
    if (map.isEmpty()) {
        out += "{}";
        return;
    }
    out += "{ ";
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            out += ", ";
        first = false;
        appendEscaped(out, it.key());
        out += " : ";
        append(out, it.value());
    }
    out += " }";
}

void JsonWriter::appendList(QByteArray& out, const QVariantList& list)
{
    if (list.isEmpty()) {
        out += "[]";
        return;
    }
    out += "[ ";
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ", ";
        append(out, list.at(i));
    }
    out += " ]";
}

void JsonWriter::appendDouble(QByteArray& out, double value)
{
    // JSON has no infinities or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // With 'g' and 20 significant digits the text reads back as the same double. Some values show
    // extra digits, e.g. 0.1 becomes 0.10000000000000000555, while 1.0 becomes "1".
    out += QByteArray::number(value, 'g', 20);
}

void JsonWriter::appendEscaped(QByteArray& out, const QString& text)
{
    out += '"';
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (unit >= 0x20 && unit < 0x7F) {
                out += char(unit);
            } else {
                // UTF-16 units one by one: a surrogate pair becomes two
                // escapes, which JSON readers join again.
                char escaped[8];
                // Gives four lowercase hex digits. The escape is six characters, so it fits the
                // 8-byte buffer with its terminator.
                qsnprintf(escaped, sizeof escaped, "\\u%04x", unsigned(unit));
                out += escaped;
            }
        }
    }
    out += '"';
}
