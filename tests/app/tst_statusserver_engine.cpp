// The status server following a real FlashManager that flashes sixteen
// simulated boards from one blank-phone flash file, while clients come and
// go, and one client never reads.

#include "../engine/FlashManagerLab.h"

#include "LogCapture.h"
#include "StatusClient.h"
#include "StatusServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace FlashManagerTest;

namespace {

constexpr int DEVICES = 16;
constexpr int STEADY_CLIENTS = 10;
constexpr int TRANSIENT_CLIENTS = 40;
constexpr int FLASH_TIMEOUT_MS = 120000;
// A board's reboot after its firmware lands only when the test lets it
// (DeviceLab::fastForward), so the flashes go on while clients come and go.
constexpr int HELD_REBOOT_MS = 600000;
// 16 simulated flashes at once on a loaded 2-core machine: far above the delay.
constexpr int COMMAND_TIMEOUT_MS = 60000;

// Buses 1 and 3, ports 1 to 8, waiting in SoC mode for their firmware.
QJsonObject board(int i)
{
    return {{"id", QStringLiteral("d%1").arg(i)},
            {"serial", QStringLiteral("SRV%1").arg(i, 2, 10, QLatin1Char('0'))},
            {"socSerial", QStringLiteral("SOCSRV%1").arg(i, 2, 10, QLatin1Char('0'))},
            {"mode", "soc"},
            {"afterFirmware", "fastboot"},
            {"usb", QJsonObject{{"bus", 1 + 2 * (i / 8)}, {"ports", QJsonArray{1 + i % 8}}}},
            {"timing", QJsonObject{{"rebootMs", HELD_REBOOT_MS}, {"firmwareMs", 500}, {"cmdMs", 200}}}};
}

// A client that never reads: a plain socket with a small receive buffer.
class SilentClient
{
public:
    explicit SilentClient(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int size = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SilentClient(const SilentClient&) = delete;
    SilentClient& operator=(const SilentClient&) = delete;

    int fd = -1;
    bool connected = false;
};

// A client that leaves after a few documents, or when the test sends it away.
struct TransientClient
{
    TransientClient(quint16 port, int leaveAfter) : client(port)
    {
        client.onDocument = [this, leaveAfter](const QByteArray&) {
            if (int(client.documents.size()) == 1 + leaveAfter)
                leave();
        };
    }
    void leave()
    {
        if (client.socket.state() != QAbstractSocket::UnconnectedState)
            client.socket.disconnectFromHost();
    }
    StatusClient client;
};

QString deviceOf(const QByteArray& document)
{
    return StatusClient::eventValue(document, QStringLiteral("device"));
}

// Whether every document is one whole JSON object with an event (an empty
// one would be a doubled 0x00).
QString documentError(const StatusClient& client)
{
    for (const QByteArray& document : client.documents) {
        QJsonParseError error{};
        const QJsonDocument json = QJsonDocument::fromJson(document, &error);
        if (error.error != QJsonParseError::NoError || !json.isObject())
            return QStringLiteral("garbled document: ") + QString::fromUtf8(document.left(200));
        if (!json.object().value(QStringLiteral("event")).toObject().contains(QStringLiteral("id")))
            return QStringLiteral("document without event id");
    }
    return QString();
}

// Whole documents, each ended by exactly one 0x00 byte, nothing left over.
QString framingError(const StatusClient& client)
{
    const QString error = documentError(client);
    if (!error.isEmpty())
        return error;
    qsizetype framed = 0;
    for (const QByteArray& document : client.documents)
        framed += document.size() + 1;
    if (framed != client.raw.size() || !client.raw.endsWith('\0'))
        return QStringLiteral("%1 bytes read, %2 framed").arg(client.raw.size()).arg(framed);
    return QString();
}

// Whether the documents after the welcome are one unbroken stretch of the
// reference stream (the same bytes, nothing missing, nothing reordered).
bool isStretchOf(const QList<QByteArray>& documents, const QList<QByteArray>& reference)
{
    const QList<QByteArray> events = documents.mid(1);
    if (events.isEmpty())
        return true;
    for (qsizetype start = reference.indexOf(events.first()); start >= 0;
         start = reference.indexOf(events.first(), start + 1)) {
        if (reference.mid(start, events.size()) == events)
            return true;
    }
    return false;
}

// Per device: flashStarted, then its progress (and firmware events), then
// flashFinished, each flash once. Returns an empty text when so.
QString deviceOrderError(const QList<QByteArray>& documents, QMap<QString, int>& progressPerDevice)
{
    enum Phase { IDLE, FLASHING, FINISHED };
    QMap<QString, Phase> phase;
    for (const QByteArray& document : documents) {
        const QString id = StatusClient::eventId(document);
        const QString device = deviceOf(document);
        const Phase now = phase.value(device, IDLE);
        if (id == QLatin1String("flashStarted")) {
            if (now != IDLE)
                return QStringLiteral("second flashStarted for ") + device;
            phase[device] = FLASHING;
        } else if (id == QLatin1String("flashProgress") || id.startsWith(QLatin1String("ifwiFlash"))) {
            if (now != FLASHING)
                return id + QStringLiteral(" outside the flash of ") + device;
            progressPerDevice[device] += id == QLatin1String("flashProgress") ? 1 : 0;
        } else if (id == QLatin1String("flashFinished")) {
            if (now != FLASHING)
                return QStringLiteral("flashFinished without flashStarted for ") + device;
            if (StatusClient::eventValue(document, QStringLiteral("error")) != QLatin1String("0"))
                return QStringLiteral("failed flash: ") + QString::fromUtf8(StatusClient::eventPart(document));
            phase[device] = FINISHED;
        }
    }
    for (auto it = phase.cbegin(); it != phase.cend(); ++it) {
        if (it.value() != FINISHED)
            return QStringLiteral("flash of %1 not finished").arg(it.key());
    }
    if (phase.size() != DEVICES)
        return QStringLiteral("%1 devices flashed").arg(phase.size());
    return QString();
}

int countOf(const QList<QByteArray>& documents, const QString& id)
{
    int n = 0;
    for (const QByteArray& document : documents)
        n += StatusClient::eventId(document) == id ? 1 : 0;
    return n;
}

} // namespace

class TestStatusServerEngine : public QObject
{
    Q_OBJECT

private slots:
    void clientsFollowSixteenRealFlashes();
};

void TestStatusServerEngine::clientsFollowSixteenRealFlashes()
{
    LogCapture log;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FlashManagerLab rig;
    rig.runInThread();
    FlashManager* manager = rig.manager.get();

    StatusServer server(QHostAddress(QHostAddress::LocalHost), 0, 64);
    QVERIFY(server.isListening());
    server.setFlashManager(manager, [manager] { return manager->devices(); });

    for (int i = 0; i < DEVICES; ++i)
        rig.lab.addDevice(board(i));
    QList<FlashDevicePtr> devices;
    QVERIFY(QTest::qWaitFor(
        [&] {
            devices = manager->devices();
            return devices.size() == DEVICES;
        },
        30000));

    std::vector<std::unique_ptr<StatusClient>> steady;
    for (int i = 0; i < STEADY_CLIENTS; ++i) {
        steady.push_back(std::make_unique<StatusClient>(server.serverPort()));
        QVERIFY(steady.back()->waitForDocuments(1));
    }
    SilentClient silent(server.serverPort());
    QVERIFY(silent.connected);
    QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), STEADY_CLIENTS + 1, 30000);

    const auto file = flashFile(dir.path() + QStringLiteral("/blank"), FlashFileType::blankphone,
                                {QStringLiteral("fastboot flash system $system_file"), QStringLiteral("fastboot reboot")},
                                COMMAND_TIMEOUT_MS);
    for (const FlashDevicePtr& device : devices) {
        device->setFlashFile(file);
        manager->do_start_flash(device);
    }

    // Every board has its firmware and waits for its reboot to land.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(devices.cbegin(), devices.cend(),
                                         [](const FlashDevicePtr& d) { return d->getFlashState() == FlashDevice::IFWI_FLASHED; }),
                             FLASH_TIMEOUT_MS);

    // Clients come and go while the flashes run, the boards coming back one
    // every other arrival: each client leaves after a few documents, or a few
    // arrivals later at the latest. The last board comes back afterwards.
    std::vector<std::unique_ptr<TransientClient>> transient;
    for (int i = 0; i < TRANSIENT_CLIENTS; ++i) {
        transient.push_back(std::make_unique<TransientClient>(server.serverPort(), 1 + i % 7));
        QVERIFY(transient.back()->client.waitForDocuments(1));
        if (i >= 3)
            transient[size_t(i - 3)]->leave();
        if (i % 2 == 0 && i / 2 < DEVICES - 1)
            rig.lab.fastForward(QStringLiteral("d%1").arg(i / 2));
    }
    const int finishedWhileTransient = countOf(steady.front()->documents, QStringLiteral("flashFinished"));
    for (auto& client : transient)
        client->leave();
    QVERIFY2(finishedWhileTransient < DEVICES, "the flashes ended before the clients came and went");
    rig.lab.fastForward(QStringLiteral("d%1").arg(DEVICES - 1));

    QTRY_COMPARE_WITH_TIMEOUT(rig.events->count(QStringLiteral("finished")), DEVICES, FLASH_TIMEOUT_MS);
    QCOMPARE(rig.events->starting(QStringLiteral("finished")).filter(QStringLiteral(" 0 Flash success")).size(), DEVICES);
    const int progressSent = rig.events->count(QStringLiteral("progress "));
    QVERIFY(progressSent >= DEVICES);

    for (auto& client : steady)
        QTRY_COMPARE_WITH_TIMEOUT(countOf(client->documents, QStringLiteral("flashFinished")), DEVICES, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(framingError(*steady.front()).isEmpty(), 30000);

    // The first client's stream is the reference: it was there before any
    // other, so every event the server sent is in it.
    const QList<QByteArray>& reference = steady.front()->documents;
    QCOMPARE(StatusClient::eventId(reference.first()), QStringLiteral("connectionSucceed"));
    QMap<QString, int> progressPerDevice;
    const QString orderError = deviceOrderError(reference, progressPerDevice);
    QVERIFY2(orderError.isEmpty(), qPrintable(orderError));
    QCOMPARE(countOf(reference, QStringLiteral("flashStarted")), DEVICES);
    QCOMPARE(countOf(reference, QStringLiteral("flashProgress")), progressSent);
    QCOMPARE(progressPerDevice.size(), DEVICES);

    for (auto& client : steady) {
        QVERIFY(!client->closed);
        QTRY_VERIFY_WITH_TIMEOUT(framingError(*client).isEmpty(), 30000);
        QCOMPARE(StatusClient::eventId(client->documents.first()), QStringLiteral("connectionSucceed"));
        QTRY_VERIFY_WITH_TIMEOUT(isStretchOf(client->documents, reference), 30000);
        QCOMPARE(countOf(client->documents, QStringLiteral("flashStarted")), DEVICES);
        QCOMPARE(countOf(client->documents, QStringLiteral("flashProgress")), progressSent);
    }
    int eventsSeenByTransient = 0;
    for (auto& client : transient) {
        // It may have left in the middle of a document: only whole ones count.
        const QString error = documentError(client->client);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(StatusClient::eventId(client->client.documents.first()), QStringLiteral("connectionSucceed"));
        QTRY_VERIFY_WITH_TIMEOUT(isStretchOf(client->client.documents, reference), 30000);
        eventsSeenByTransient += int(client->client.documents.size()) - 1;
    }
    QVERIFY(eventsSeenByTransient > 0);

    // The silent client either still sits harmlessly in the list, or was
    // dropped once its backlog passed the bound, with one warning.
    auto dropWarnings = [&] { return log.texts(WARNING).filter(QStringLiteral("Status server client")); };
    QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), STEADY_CLIENTS + (dropWarnings().isEmpty() ? 1 : 0), 30000);
    const QStringList warnings = dropWarnings();
    QVERIFY(warnings.size() <= 1);
    if (!warnings.isEmpty()) {
        QVERIFY2(warnings.first().startsWith(QStringLiteral("Status server client 127.0.0.1:")),
                 qPrintable(warnings.first()));
        QVERIFY(warnings.first().contains(QStringLiteral("limit 4194304")));
    }
    qInfo("%d progress events; transient clients saw %d events; silent client %s", progressSent,
          eventsSeenByTransient, warnings.isEmpty() ? "kept" : "dropped");
}

QTEST_GUILESS_MAIN(TestStatusServerEngine)
#include "tst_statusserver_engine.moc"
