/*
 * Load-tests the status server by feeding it flash events from a fake flash manager and checking
 * what TCP clients receive. A producer thread emits progress events in batches, each gated by a
 * semaphore the test releases, then one finished event per device. Each CheckedClient passes every
 * document it receives to a StreamCheck, which enforces the order: a welcome, then consecutive
 * progress steps, then finished events. The first test keeps ten clients for the whole flash and
 * adds short-lived ones that hang up early; the second shows that a client that never reads is
 * dropped with one warning while readers keep complete, ordered streams.
 */
#include "FakeFlashManager.h"
#include "LogCapture.h"
#include "MessageHandler.h"
#include "StatusClient.h"
#include "StatusServer.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

constexpr int DEVICE_COUNT = 16;

// 16 USB devices on ports 1/1 .. 1/16 of root hub 0.
void addDevices(FakeFlashManager& manager, std::vector<FlashDevicePtr>& devices)
{
    for (int i = 0; i < DEVICE_COUNT; ++i) {
        FlashDevice::DeviceProp prop;
        prop.port = FlashDevice::PortNumber(quint32(0x1000 + i), 0x01000000u, 2);
        // Zero-padded to four digits, so i = 3 gives "SOC0003".
        prop.serial = QStringLiteral("SOC%1").arg(i, 4, 10, QLatin1Char('0'));
        FlashDevicePtr device(new FlashDevice(prop, i));
        device->setOsSerial(QStringLiteral("ANDROID%1").arg(i));
        device->setStatus(FlashDevice::POS_STATUS);
        device->setFlashState(FlashDevice::OS_FLASHING);
        device->setBattery(50 + i);
        devices.push_back(device);
        manager.addDevice(device);
    }
}

// Checks the documents one client received: a welcome, then flashProgress
// events with consecutive step numbers (no gap, no repeat, no reordering),
// then optionally the flashFinished events.
struct StreamCheck
{
    int firstStep = -1;
    int lastStep = -1;
    int finished = 0;
    QString error;

    // Only the document flagged first may be the welcome. Any progress event after a flashFinished
    // is an error, and only the first step gap is kept as the error.
    void add(const QByteArray& document, bool first)
    {
        const QString id = StatusClient::eventId(document);
        if (first) {
            if (id != QLatin1String("connectionSucceed"))
                error = QStringLiteral("first document is ") + id;
            return;
        }
        if (id == QLatin1String("flashFinished")) {
            ++finished;
            return;
        }
        if (id != QLatin1String("flashProgress") || finished > 0) {
            error = QStringLiteral("unexpected ") + id;
            return;
        }
        // The step number is read from the event's "done" value. A client that joins mid-flash
        // starts at whatever step it first sees.
        const int step = StatusClient::eventValue(document, QStringLiteral("done")).toInt();
        if (firstStep < 0)
            firstStep = step;
        else if (step != lastStep + 1 && error.isEmpty())
            error = QStringLiteral("step %1 after %2").arg(step).arg(lastStep);
        lastStep = step;
    }
};

struct CheckedClient
{
    explicit CheckedClient(quint16 port, int closeAfter = -1) : client(port), closeAfter(closeAfter)
    {
        client.onDocument = [this](const QByteArray& document) {
            // A document is treated as the welcome when the client's list holds exactly one
            // document.
            check.add(document, client.documents.size() == 1);
            // closeAfter counts events after the welcome: with closeAfter 3, the socket hangs up
            // once the fourth document has arrived.
            if (this->closeAfter >= 0 && int(client.documents.size()) == this->closeAfter + 1)
                client.socket.disconnectFromHost();
        };
    }
    StatusClient client;
    StreamCheck check;
    int closeAfter;
};

// Emits the flash of 16 devices from its own thread, like the engine: batches
// of progress events, each batch released by the test, then the results.
class Producer : public QThread
{
public:
    Producer(FakeFlashManager& manager, const std::vector<FlashDevicePtr>& devices, int batches, int batchSize)
        : m_manager(manager), m_devices(devices), m_batches(batches), m_batchSize(batchSize)
    {
    }

    // Acquired once per batch and once more before the results, so the test must release it
    // batches + 1 times.
    QSemaphore release;

protected:
    void run() override
    {
        int step = 0;
        const int total = m_batches * m_batchSize;
        for (int batch = 0; batch < m_batches; ++batch) {
            release.acquire();
            for (int i = 0; i < m_batchSize; ++i, ++step)
                emit m_manager.flash_progress(m_devices[size_t(step) % m_devices.size()], step, total,
                                              QStringLiteral("Flashing OS"));
        }
        release.acquire();
        for (const FlashDevicePtr& device : m_devices)
            emit m_manager.flash_finished(device, QStringLiteral("Flash success"), 0);
    }

private:
    FakeFlashManager& m_manager;
    // Holds a reference, so the devices vector must outlive the running thread.
    const std::vector<FlashDevicePtr>& m_devices;
    int m_batches;
    int m_batchSize;
};

// A client that never reads: a plain socket with a small receive buffer.
class SilentClient
{
public:
    explicit SilentClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small receive buffer makes the kernel buffers fill quickly, so the data the server
        // cannot send piles up on the server's side.
        const int size = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_connected; }

private:
    int m_fd = -1;
    bool m_connected = false;
};

} // namespace

class TestStatusServerLoad : public QObject
{
    Q_OBJECT

private slots:
    void fiftyClientsFollowAFlashOfSixteenDevices();
    void clientThatNeverReadsIsDropped();
};

void TestStatusServerLoad::fiftyClientsFollowAFlashOfSixteenDevices()
{
    FakeFlashManager manager;
    std::vector<FlashDevicePtr> devices;
    addDevices(manager, devices);
    StatusServer server(QHostAddress(QHostAddress::LocalHost), 0, 0);
    QVERIFY(server.isListening());
    server.setFlashManager(&manager, manager.tableSource());

    constexpr int steadyCount = 10;
    constexpr int transientCount = 40;
    constexpr int batches = 40;
    constexpr int batchSize = 8;
    constexpr int totalSteps = batches * batchSize;

    std::vector<std::unique_ptr<CheckedClient>> steady;
    for (int i = 0; i < steadyCount; ++i) {
        steady.push_back(std::make_unique<CheckedClient>(server.serverPort()));
        QVERIFY(steady.back()->client.waitForDocuments(1));
    }

    Producer producer(manager, devices, batches, batchSize);
    producer.start();

    // One transient client joins per batch while the flash runs; each leaves
    // again after a few events.
    std::vector<std::unique_ptr<CheckedClient>> transient;
    // Runs batches + 1 times; the last release lets the producer emit the finished events.
    for (int batch = 0; batch <= batches; ++batch) {
        if (int(transient.size()) < transientCount) {
            // closeAfter cycles through 1..6 as the batches advance.
            transient.push_back(std::make_unique<CheckedClient>(server.serverPort(), 1 + batch % 6));
            QVERIFY(transient.back()->client.waitForDocuments(1));
        }
        producer.release.release();
        // Counts the welcome plus all progress released so far, capped at the total: batch 0
        // expects 1 + 8 = 9, and batch 39 and batch 40 both expect 1 + 320 = 321.
        const int expected = 1 + std::min(batch + 1, batches) * batchSize;
        QVERIFY(steady.front()->client.waitForDocuments(expected, 60000));
    }
    // The welcome, 320 progress events and 16 finished events add up to 337 documents.
    QVERIFY(steady.front()->client.waitForDocuments(1 + totalSteps + DEVICE_COUNT, 60000));
    producer.wait();

    for (auto& client : steady) {
        QVERIFY(client->client.waitForDocuments(1 + totalSteps + DEVICE_COUNT, 60000));
        QVERIFY2(client->check.error.isEmpty(), qPrintable(client->check.error));
        QCOMPARE(client->check.firstStep, 0);
        QCOMPARE(client->check.lastStep, totalSteps - 1);
        QCOMPARE(client->check.finished, DEVICE_COUNT);
        QVERIFY(!client->client.closed);
    }
    QCOMPARE(int(transient.size()), transientCount);
    for (auto& client : transient) {
        // A transient client may already have hung up, but it must have received its closeAfter +
        // 1 documents without an order error.
        QVERIFY(client->client.waitForDocuments(1 + client->closeAfter, 60000));
        QVERIFY2(client->check.error.isEmpty(), qPrintable(client->check.error));
        QVERIFY(client->check.firstStep >= 0);
    }
    // Once the transient clients' disconnections reach the server, only the ten steady clients
    // remain.
    QVERIFY(QTest::qWaitFor([&] { return server.clientCount() == steadyCount; }, 60000));
}

void TestStatusServerLoad::clientThatNeverReadsIsDropped()
{
    LogCapture log;
    FakeFlashManager manager;
    std::vector<FlashDevicePtr> devices;
    addDevices(manager, devices);
    StatusServer server(QHostAddress(QHostAddress::LocalHost), 0, 0);
    server.setFlashManager(&manager, manager.tableSource());

    std::vector<std::unique_ptr<CheckedClient>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<CheckedClient>(server.serverPort()));
        QVERIFY(readers.back()->client.waitForDocuments(1));
    }
    SilentClient silent(server.serverPort());
    QVERIFY(silent.connected());
    // Four clients in all: the three readers plus the silent one.
    QVERIFY(QTest::qWaitFor([&] { return server.clientCount() == 4; }, 30000));

    // Batches small enough that the readers, who read between batches, stay
    // far below the bound; the silent client's backlog only grows.
    constexpr int batchSize = 40;
    constexpr qint64 giveUpBytes = 64LL * 1024 * 1024;
    const qint64 documentSize = server.document(StatusServer::Event(QStringLiteral("flashProgress"), devices[0])).size();
    // Keeps each reader's per-batch backlog under a quarter of the bound, so only the silent
    // client's unread data can cross it.
    QVERIFY(documentSize * batchSize < StatusServer::MAX_UNSENT_BYTES / 4);
    int step = 0;
    qint64 sent = 0;
    // The 64 MiB cap ends the loop even if the server never drops the silent client, so the
    // assertions below then fail instead of the test hanging.
    while (server.clientCount() == 4 && sent < giveUpBytes) {
        for (int i = 0; i < batchSize; ++i, ++step)
            emit manager.flash_progress(devices[size_t(step) % devices.size()], step, 0, QStringLiteral("Flashing OS"));
        // An estimate, since every progress document is taken to be as large as the sample
        // measured from device 0.
        sent += documentSize * batchSize;
        for (auto& reader : readers)
            QVERIFY(reader->client.waitForDocuments(1 + step, 60000));
    }
    QCOMPARE(server.clientCount(), 3);
    QVERIFY(sent > StatusServer::MAX_UNSENT_BYTES);
    qInfo("silent client dropped after about %lld bytes", sent);
    const QStringList warnings = log.texts(WARNING);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QStringLiteral("Status server client 127.0.0.1:")), qPrintable(warnings.first()));
    // 4194304 is 4 × 1024 × 1024.
    QVERIFY(warnings.first().contains(QStringLiteral("limit 4194304")));

    // The others go on receiving every event in order.
    const int before = step;
    for (int i = 0; i < 10; ++i, ++step)
        emit manager.flash_progress(devices[0], step, 0, QStringLiteral("Flashing OS"));
    for (auto& reader : readers) {
        QVERIFY(reader->client.waitForDocuments(1 + before + 10));
        QVERIFY2(reader->check.error.isEmpty(), qPrintable(reader->check.error));
        QCOMPARE(reader->check.firstStep, 0);
        QCOMPARE(reader->check.lastStep, step - 1);
        QVERIFY(!reader->client.closed);
    }
}

QTEST_GUILESS_MAIN(TestStatusServerLoad)
#include "tst_statusserverload.moc"
