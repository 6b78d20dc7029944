#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Writes the status server's documents: one line, objects as
// "{ "key" : value, "key" : value }" with members in ascending key order,
// lists as "[ a, b ]", empty ones as "{}" and "[]". Integers keep every bit
// (a 64-bit port value is written as such, never through a double); strings
// are pure ASCII with control and non-ASCII characters escaped.
class JsonWriter
{
public:
    static QByteArray write(const QVariant& value);
    static QByteArray writeString(const QString& text);

private:
    static void append(QByteArray& out, const QVariant& value);
    static void appendMap(QByteArray& out, const QVariantMap& map);
    static void appendList(QByteArray& out, const QVariantList& list);
    static void appendDouble(QByteArray& out, double value);
    static void appendEscaped(QByteArray& out, const QString& text);
};
