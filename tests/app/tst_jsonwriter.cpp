/*
 * Checks that JsonWriter turns QVariant values into compact, one-line JSON text, byte for byte.
 * The data-driven slots pair each value with the exact bytes it must produce. The other slots
 * cover objects, arrays, nesting and empty containers. stringsReadBack also parses the output with
 * QJsonDocument to show that the escaping loses nothing.
 */
#include "JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

class TestJsonWriter : public QObject
{
    Q_OBJECT

private slots:
    void scalars_data();
    void scalars();
    void strings_data();
    void strings();
    void stringsReadBack();
    void objectsSortKeysAsText();
    void nestedLayout();
    void emptyContainers();
};

// 64-bit values must come out with all their digits, from qint64 min to quint64 max, which a
// double cannot hold exactly. A whole double such as 3.0 prints as 3. Infinity, NaN and an invalid
// QVariant all become null.
void TestJsonWriter::scalars_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("true") << QVariant(true) << QByteArray("true");
    QTest::newRow("false") << QVariant(false) << QByteArray("false");
    QTest::newRow("int") << QVariant(87) << QByteArray("87");
    QTest::newRow("negative int") << QVariant(-1) << QByteArray("-1");
    QTest::newRow("int min") << QVariant(std::numeric_limits<int>::min()) << QByteArray("-2147483648");
    QTest::newRow("usb port value") << QVariant(quint64(144115188075864081ULL))
                                    << QByteArray("144115188075864081");
    QTest::newRow("unset port value") << QVariant(std::numeric_limits<quint64>::max())
                                      << QByteArray("18446744073709551615");
    QTest::newRow("qint64 min") << QVariant(std::numeric_limits<qint64>::min())
                                << QByteArray("-9223372036854775808");
    QTest::newRow("uint") << QVariant(4294967295u) << QByteArray("4294967295");
    QTest::newRow("double") << QVariant(0.5) << QByteArray("0.5");
    QTest::newRow("whole double") << QVariant(3.0) << QByteArray("3");
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << QByteArray("null");
    QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN()) << QByteArray("null");
    QTest::newRow("invalid") << QVariant() << QByteArray("null");
}

void TestJsonWriter::scalars()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(JsonWriter::write(value), expected);
}

void TestJsonWriter::strings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QStringLiteral("Flash success") << QByteArray("\"Flash success\"");
    QTest::newRow("empty") << QString() << QByteArray("\"\"");
    QTest::newRow("slash kept") << QStringLiteral("1/2/3") << QByteArray("\"1/2/3\"");
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
    QTest::newRow("short escapes") << QStringLiteral("\b\f\n\r\t") << QByteArray("\"\\b\\f\\n\\r\\t\"");
    QTest::newRow("nul and other controls") << QString(QStringLiteral("a") + QChar(0) + QChar(1) + QChar(0x1f))
                                            << QByteArray("\"a\\u0000\\u0001\\u001f\"");
    QTest::newRow("delete") << QString(QChar(0x7f)) << QByteArray("\"\\u007f\"");
    QTest::newRow("non-ascii") << QStringLiteral("caf\u00e9 \u20ac") << QByteArray("\"caf\\u00e9 \\u20ac\"");
    QTest::newRow("surrogate pair") << QString::fromUtf8("\xF0\x9F\x93\xB1") << QByteArray("\"\\ud83d\\udcf1\"");
}

void TestJsonWriter::strings()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(JsonWriter::write(text), expected);
    // writeString must give the same bytes as write does for a QString.
    QCOMPARE(JsonWriter::writeString(text), expected);
}

void TestJsonWriter::stringsReadBack()
{
    QString text = QStringLiteral("line1\nline2\t\"q\" \\ caf\u00e9 ");
    text += QChar(2);
    text += QString::fromUtf8("\xF0\x9F\x93\xB1");
    QVariantMap map;
    map.insert(QStringLiteral("k"), text);
    const QByteArray bytes = JsonWriter::write(map);
    // Every character must be escaped into printable ASCII on a single line, yet parse back to
    // exactly the original text.
    QVERIFY(!bytes.contains('\n'));
    for (const char c : bytes)
        QVERIFY2(uchar(c) >= 0x20 && uchar(c) < 0x7f, bytes.constData());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value(QStringLiteral("k")).toString(), text);
}

// Keys are ordered as text and case-sensitive: "10" comes before "2", and "B" before "a". A
// QVariantHash, which has no order of its own, comes out sorted in the same way.
void TestJsonWriter::objectsSortKeysAsText()
{
    QVariantMap map;
    map.insert(QStringLiteral("2"), 2);
    map.insert(QStringLiteral("10"), 10);
    map.insert(QStringLiteral("1"), 1);
    map.insert(QStringLiteral("B"), 0);
    map.insert(QStringLiteral("a"), 0);
    QCOMPARE(JsonWriter::write(map), QByteArray("{ \"1\" : 1, \"10\" : 10, \"2\" : 2, \"B\" : 0, \"a\" : 0 }"));

    QVariantHash hash;
    hash.insert(QStringLiteral("b"), 1);
    hash.insert(QStringLiteral("a"), 2);
    QCOMPARE(JsonWriter::write(hash), QByteArray("{ \"a\" : 2, \"b\" : 1 }"));
}

// An object is written as "{ key : value, ... }" with spaces inside the braces and around each
// colon. A QStringList is written as an array, just like a QVariantList.
void TestJsonWriter::nestedLayout()
{
    QVariantMap inner;
    inner.insert(QStringLiteral("flashing"), false);
    inner.insert(QStringLiteral("battery"), 87);
    QVariantMap outer;
    outer.insert(QStringLiteral("version"), QStringLiteral("1.1"));
    outer.insert(QStringLiteral("devices"), QVariantMap{{QStringLiteral("7"), inner}});
    outer.insert(QStringLiteral("list"), QVariantList{1, QStringLiteral("x"), true});
    outer.insert(QStringLiteral("names"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(JsonWriter::write(outer),
             QByteArray("{ \"devices\" : { \"7\" : { \"battery\" : 87, \"flashing\" : false } }, "
                        "\"list\" : [ 1, \"x\", true ], \"names\" : [ \"a\", \"b\" ], \"version\" : \"1.1\" }"));
}

// Empty containers have no inner spaces, both nested and at the top level.
void TestJsonWriter::emptyContainers()
{
    QVariantMap outer;
    outer.insert(QStringLiteral("devices"), QVariantMap());
    outer.insert(QStringLiteral("list"), QVariantList());
    QCOMPARE(JsonWriter::write(outer), QByteArray("{ \"devices\" : {}, \"list\" : [] }"));
    QCOMPARE(JsonWriter::write(QVariantMap()), QByteArray("{}"));
}

// Runs the tests with a plain QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_jsonwriter.moc"
