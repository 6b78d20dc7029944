/*
 * Checks FlashDevice::PortNumber, a 64-bit location held as low and high 32-bit words, plus a USB
 * version and a port id. The tests cover how a location is classified and printed, the USB version
 * text, that equality, ordering and hashing look only at the location, and that the type crosses
 * threads in a queued signal. fromLocation lets table rows give a location as one hex number.
 */
#include "FlashDevice.h"

#include <QHash>
#include <QMap>
#include <QMetaType>
#include <QtTest>

using PortNumber = FlashDevice::PortNumber;

namespace {

// Low word first, high word second; kindAndText checks that toUInt64 reassembles exactly this
// value.
PortNumber fromLocation(quint64 location, int usbVersion = 0)
{
    return PortNumber(quint32(location & 0xFFFFFFFFu), quint32(location >> 32), usbVersion);
}

} // namespace

class TestPortNumber : public QObject
{
    Q_OBJECT

private slots:
    void defaultIsUnset();
    void ipv4Constructor();
    void ipv4ReducesToLowBytes();
    void kindAndText_data();
    void kindAndText();
    void usbVersionText_data();
    void usbVersionText();
    void identityIgnoresPortIdAndVersion();
    void orderingIsUnsigned();
    void hashIsTheClassicQuint64Hash();
    void travelsInQueuedSignals();
};

void TestPortNumber::defaultIsUnset()
{
    const PortNumber port;
    QCOMPARE(port.kind(), int(PortNumber::UNSET));
    QVERIFY(port.isNull());
    QCOMPARE(port.toString(), QStringLiteral("-1"));
    QCOMPARE(port.usbVersion(), 0);
    QCOMPARE(port.portId(), Q_UINT64_C(0xFFFFFFFFFFFFFFFF));
    QCOMPARE(port.toUInt64(), Q_UINT64_C(0xFFFFFFFFFFFFFFFF));
}

// The octets are packed lowest byte first: 192 lands in the low byte of the low word and 1 in its
// top byte.
void TestPortNumber::ipv4Constructor()
{
    const PortNumber port(192, 168, 42, 1);
    QCOMPARE(port.locationLow() & 0xFF, 192u);
    QCOMPARE(port.locationLow() >> 24, 1u);
    QCOMPARE(port.locationHigh(), 0u);
    QCOMPARE(port.kind(), int(PortNumber::IPV4_ADDRESS));
    QCOMPARE(port.toString(), QStringLiteral("192.168.42.1"));
    QCOMPARE(port.portId(), Q_UINT64_C(0xFFFFFFFFFFFFFFFF));
    QCOMPARE(port.usbVersion(), 0);
    QVERIFY(!port.isNull());
}

// Each octet keeps only its low byte: 266 gives 10, -1 gives 255 and 515 gives 3.
void TestPortNumber::ipv4ReducesToLowBytes()
{
    const PortNumber port(256 + 10, -1, 512 + 3, 4);
    QCOMPARE(port.toString(), QStringLiteral("10.255.3.4"));
}

void TestPortNumber::kindAndText_data()
{
    QTest::addColumn<quint64>("location");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");

    // Kind 1 is a USB path: the top byte's low nibble counts the ports after the root hub, nibble
    // 1 holds the hub, and each port prints one above its stored nibble, so 0x1013 gives hub 1 and
    // ports 3+1 and 1+1, printed 1/4/2.
    QTest::newRow("hub 0, ports 3 and 2") << Q_UINT64_C(0x0200000000001002) << 1 << "0/3/2";
    // One extra set bit, 0x100 here, turns the kind to 0 although the printed path stays the same.
    QTest::newRow("same with nibble 4 set") << Q_UINT64_C(0x0200000000001102) << 0 << "0/3/2";
    QTest::newRow("location 0") << Q_UINT64_C(0) << 1 << "0";
    QTest::newRow("one entry, root hub 5") << Q_UINT64_C(0x50) << 1 << "5";
    QTest::newRow("one entry with stray nibble") << Q_UINT64_C(0x0500) << 0 << "0";
    QTest::newRow("hub 1, ports 4 and 2") << Q_UINT64_C(0x0200000000001013) << 1 << "1/4/2";
    // An address with a zero first or last octet is not kind 2: ending in 0 gives kind 0 and
    // prints as a path with hub 12, while starting with 0 gives kind 0 but still prints dotted.
    QTest::newRow("ipv4 ending in 0") << Q_UINT64_C(0x002AA8C0) << 0 << "12";
    QTest::newRow("ipv4 starting with 0") << Q_UINT64_C(0x012AA800) << 0 << "0.168.42.1";
    QTest::newRow("ipv4 10.0.0.1") << Q_UINT64_C(0x0100000A) << 2 << "10.0.0.1";
    QTest::newRow("both halves set, high word set") << Q_UINT64_C(0x0000000101020304) << 0 << "4.3.2.1";
    QTest::newRow("count 14 is always a path") << Q_UINT64_C(0x0EFFFFFFFFFFFFFF) << 1
                                                << "15/16/16/16/16/16/16/16/16/16/16/16/16/16/1";
    QTest::newRow("fifteen entries, all ports 1") << Q_UINT64_C(0x0E00000000000000) << 1
                                                   << "0/1/1/1/1/1/1/1/1/1/1/1/1/1/1";
    // The top bit alone, with a port count of 0, is not a path and prints 0.
    QTest::newRow("top bit set, count 0") << Q_UINT64_C(0x8000000000000000) << 0 << "0";
    // All ones is the unset value, kind 3 and text -1, the same as a default-built port.
    QTest::newRow("unset") << Q_UINT64_C(0xFFFFFFFFFFFFFFFF) << 3 << "-1";
}

void TestPortNumber::kindAndText()
{
    QFETCH(quint64, location);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const PortNumber port = fromLocation(location);
    QCOMPARE(port.kind(), kind);
    QCOMPARE(port.toString(), text);
    QCOMPARE(port.toUInt64(), location);
}

void TestPortNumber::usbVersionText_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << "USB 1.1";
    QTest::newRow("2") << 2 << "USB 2.0";
    // Version 3 is expected with two blanks after USB; 0 and 4 both give the unknown-version text.
    QTest::newRow("3 has two blanks") << 3 << "USB  3.0";
    QTest::newRow("0") << 0 << "USB Unknown version";
    QTest::newRow("4") << 4 << "USB Unknown version";
}

void TestPortNumber::usbVersionText()
{
    QFETCH(int, version);
    QFETCH(QString, text);
    QCOMPARE(PortNumber(0x1002u, 0x02000000u, version).usbVersionText(), text);
}

// Ports with equal location words are equal, hash alike and share one key even with different USB
// versions and port ids, so inserting b replaces a's value in both containers.
void TestPortNumber::identityIgnoresPortIdAndVersion()
{
    const PortNumber a(0x1002u, 0x02000000u, 2);
    const PortNumber b(0x1002u, 0x02000000u, 3, 0x1002u, 0x02000000u);
    const PortNumber other(0x1003u, 0x02000000u, 2);
    QVERIFY(a == b);
    QVERIFY(!(a != b));
    QVERIFY(a != other);
    QCOMPARE(qHash(a), qHash(b));
    QCOMPARE(b.portId(), Q_UINT64_C(0x0200000000001002));

    QMap<PortNumber, int> map;
    map.insert(a, 1);
    map.insert(b, 2);
    QCOMPARE(map.size(), 1);
    QCOMPARE(map.value(a), 2);

    QHash<PortNumber, int> hash;
    hash.insert(a, 1);
    hash.insert(b, 2);
    hash.insert(other, 3);
    QCOMPARE(hash.size(), 2);
    QCOMPARE(hash.value(a), 2);
}

// Ordering compares the 64-bit location as unsigned, so a top-bit value sorts above
// 0x7FFFFFFFFFFFFFFF and the all-ones unset port sorts last; the QMap lists its values in that
// order.
void TestPortNumber::orderingIsUnsigned()
{
    const PortNumber topBit = fromLocation(Q_UINT64_C(0x8000000000000001));
    const PortNumber large = fromLocation(Q_UINT64_C(0x7FFFFFFFFFFFFFFF));
    const PortNumber ipv4(192, 168, 42, 1);
    const PortNumber unset;
    QVERIFY(large < topBit);
    QVERIFY(!(topBit < large));
    QVERIFY(ipv4 < topBit);
    QVERIFY(topBit < unset);

    QMap<PortNumber, QString> map;
    map.insert(unset, QStringLiteral("unset"));
    map.insert(topBit, QStringLiteral("top"));
    map.insert(ipv4, QStringLiteral("ip"));
    map.insert(large, QStringLiteral("large"));
    QCOMPARE(map.values(), (QStringList{"ip", "large", "top", "unset"}));
}

// The hash is the low 32 bits of (location >> 31) xor location: for 0x0200000000001002 the shift
// gives 0x04000000, and the xor keeps 0x04001002.
void TestPortNumber::hashIsTheClassicQuint64Hash()
{
    const quint64 location = Q_UINT64_C(0x0200000000001002);
    const uint expected = uint((location >> 31) ^ location);
    QCOMPARE(qHash(fromLocation(location)), size_t(expected));
    const quint64 high = Q_UINT64_C(0xF234567890ABCDEF);
    QCOMPARE(qHash(fromLocation(high)), size_t(uint((high >> 31) ^ high)));
}

class PortEmitter : public QObject
{
    Q_OBJECT
signals:
    void lost(FlashDevice::PortNumber port);
};

// The type must be registered by name for a queued connection to copy it; the lambda runs in the
// receiver's thread, and its release store pairs with the acquire load in the wait so that
// received is fully written before it is read.
void TestPortNumber::travelsInQueuedSignals()
{
    QVERIFY(QMetaType::fromName("FlashDevice::PortNumber").isValid());

    PortEmitter emitter;
    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    FlashDevice::PortNumber received;
    QAtomicInt done(0);
    connect(&emitter, &PortEmitter::lost, &receiver, [&](FlashDevice::PortNumber port) {
        received = port;
        done.storeRelease(1);
    }, Qt::QueuedConnection);
    thread.start();
    emit emitter.lost(PortNumber(0x1013u, 0x02000000u, 2));
    QTRY_VERIFY_WITH_TIMEOUT(done.loadAcquire() == 1, 30000);
    thread.quit();
    thread.wait();
    QCOMPARE(received.toString(), QStringLiteral("1/4/2"));
    QCOMPARE(received.usbVersion(), 2);
}

QTEST_GUILESS_MAIN(TestPortNumber)
#include "tst_portnumber.moc"
