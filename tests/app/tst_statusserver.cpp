/*
 * Tests the status server, which pushes JSON event documents to TCP clients, each document ended
 * by one 0x00 byte. A fake flash manager emits signals, the server turns them into events, and
 * StatusClient reads the stream back and splits it into documents. Every test starts from init's
 * fake manager holding one example device. startServer then binds to loopback on a port the system
 * picks and connects the server to the manager. Some tests compare whole documents byte for byte
 * against fixed examples; others parse them as JSON. A RecordingServer subclass observes events
 * sent while no client is connected.
 */
#include "AppSettings.h"
#include "FakeFlashManager.h"
#include "FileManager.h"
#include "LogCapture.h"
#include "MessageHandler.h"
#include "StatusClient.h"
#include "StatusServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Port value of the example device; it is both the device's key in the devices object and the
// numeric device member of its events.
const quint64 EXAMPLE_PORT = 144115188075864081ULL;
// Fixed UTC time the examples carry; live documents have their real time swapped for it before
// comparison.
const QByteArray EXAMPLE_TIME = "2014-04-23T12:39:53Z";

// Exact bytes expected for a flashFinished event on the example device: top-level and device
// members in key order, spaces around colons, and software and version last.
const QByteArray WORKED_EXAMPLE =
    "{ \"devices\" : { \"144115188075864081\" : { \"battery\" : 87, \"flashStatus\" : \"Board successfully "
    "flashed\", \"flashing\" : false, \"hardware\" : \"\", \"hardware_id\" : \"\", \"osSerial\" : \"SN0042\", "
    "\"osStatus\" : \"MOS_STATUS\", \"platform_family\" : \"\", \"platform_family_id\" : \"\", \"product_line\" "
    ": \"\", \"product_line_id\" : \"\", \"socSerial\" : \"\", \"usbPath\" : \"1/2/3\", \"vendor\" : \"\", "
    "\"vendor_id\" : \"\" } }, \"event\" : { \"device\" : 144115188075864081, \"error\" : 0, \"id\" : "
    "\"flashFinished\", \"message\" : \"Flash success\", \"time\" : \"2014-04-23T12:39:53Z\" }, \"software\" "
    ": \"4.4.4-0\", \"version\" : \"1.1\" }";

// A refused client's document has no devices member because its event is built with withDevices
// false.
const QByteArray REFUSED_EXAMPLE =
    "{ \"event\" : { \"id\" : \"connectionFailed\", \"message\" : \"Too many connections\", \"time\" : "
    "\"2014-04-23T12:39:53Z\" }, \"software\" : \"4.4.4-0\", \"version\" : \"1.1\" }";

// Only the start of a connectionClosed document is fixed, because its time varies; the full
// expected text is assembled in destructionClosesEveryClient.
const QByteArray CLOSED_EXAMPLE_PREFIX = "{ \"event\" : { \"id\" : \"connectionClosed\", \"time\" : \"";

QDateTime exampleTime()
{
    // Parsing the trailing Z gives a UTC QDateTime, so documents built from it print the same text
    // back.
    return QDateTime::fromString(QString::fromLatin1(EXAMPLE_TIME), Qt::ISODate);
}

// The document with its event time replaced by the example's, after checking
// that the time is a UTC ISO text within [before, after].
QByteArray withExampleTime(const QByteArray& document, const QDateTime& before, const QDateTime& after)
{
    // Only whole seconds followed by Z match, so a time with milliseconds or an offset yields the
    // "no time in" text and the comparison fails with the document in its message.
    static const QRegularExpression time(QStringLiteral("\"time\" : \"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\""));
    const QString text = QString::fromLatin1(document);
    const QRegularExpressionMatch match = time.match(text);
    if (!match.hasMatch())
        return "no time in " + document;
    const QDateTime sent = QDateTime::fromString(match.captured(1), Qt::ISODate);
    const qint64 secs = sent.toSecsSinceEpoch();
    // Compares whole seconds because the sent time carries no fraction. For example, before at
    // 12:00:00.900 and a sent time of 12:00:00 both give the same second count, so the time
    // passes.
    if (secs < before.toSecsSinceEpoch() || secs > after.toSecsSinceEpoch())
        return "time out of range in " + document;
    QString replaced = text;
    // Only the captured time text is replaced, so every other byte of the document is still
    // compared.
    replaced.replace(match.capturedStart(1), match.capturedLength(1), QString::fromLatin1(EXAMPLE_TIME));
    return replaced.toLatin1();
}

FlashDevicePtr exampleDevice()
{
    // The device's port, serial, status, battery and flash state are what WORKED_EXAMPLE shows
    // under its device key.
    FlashDevicePtr device =
        FakeFlashManager::makeDevice(FakeFlashManager::portFromValue(EXAMPLE_PORT), QString(), QStringLiteral("SN0042"));
    device->setStatus(FlashDevice::MOS_STATUS);
    device->setBattery(87);
    device->setFlashState(FlashDevice::BOARD_FLASHED);
    return device;
}

QJsonObject parse(const QByteArray& document)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    // On a parse error json.object() is empty, so the checks that follow fail with the warning
    // logged instead of crashing.
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << error.errorString() << document;
    return json.object();
}

// Every document is one line and is followed by exactly one 0x00.
bool framedExactly(const StatusClient& client)
{
    // Rebuilds the exact bytes the client should have received. For example, documents "{a}" and
    // "{b}" must have arrived as "{a}\0{b}\0". An empty document would show up as a doubled 0x00
    // and is rejected.
    QByteArray expected;
    for (const QByteArray& document : client.documents) {
        if (document.contains('\n') || document.contains('\r') || document.isEmpty())
            return false;
        expected += document + '\0';
    }
    return expected == client.raw;
}

} // namespace

// A server that records the events it is asked to send.
class RecordingServer : public StatusServer
{
public:
    using StatusServer::StatusServer;
    // Records each event's name and its rendered document before the base class sends it, so
    // noClientsNoWrites can see events that reach no socket.
    void sendEvent(const Event& event, QAbstractSocket* socket = nullptr) override
    {
        names.append(event.name);
        // The document is rendered here separately from the base call; both use the same event, so
        // they describe the same state.
        documents.append(document(event));
        StatusServer::sendEvent(event, socket);
    }
    QStringList names;
    QList<QByteArray> documents;
};

class TestStatusServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultAddressIsLoopback();
    void workedExampleOverTcp();
    void workedExampleDocument();
    void refusedClientExample();
    void events_data();
    void events();
    void flashStartedCarriesFlashFile_data();
    void flashStartedCarriesFlashFile();
    void flashStartedWithoutFlashFileSendsNothing();
    void connectionLimitOne();
    void unlimitedClients();
    void backlog_data();
    void backlog();
    void destructionClosesEveryClient();
    void unsetPortDevice();
    void devicesSortAsText();
    void noClientsNoWrites();
    void clientInputIsDiscarded();
    void controlCharactersEscaped();
    void listenFailureIsReported();
    void eventParameters();
    void managerWithoutSignalsIsReported();
    void managerDeletedFirst();

private:
    // Created in init and added to the fake manager, so it appears in every devices snapshot
    // unless a test replaces the manager.
    FlashDevicePtr m_device;
    std::unique_ptr<FakeFlashManager> m_manager;
    // Replaced on each startServer call; cleanup destroys it before the manager.
    std::unique_ptr<StatusServer> m_server;

    // maxClients is the connection limit; 0 means no limit, as unlimitedClients shows.
    StatusServer& startServer(quint16 maxClients = 1);
    std::unique_ptr<StatusClient> connectClient(int expectedDocuments = 1);
};

void TestStatusServer::init()
{
    // A fresh manager and device for every test, so no test sees another test's signals or
    // devices.
    m_manager = std::make_unique<FakeFlashManager>();
    m_device = exampleDevice();
    m_manager->addDevice(m_device);
}

void TestStatusServer::cleanup()
{
    // The server goes before the manager it follows; managerDeletedFirst covers the reverse order
    // on purpose.
    m_server.reset();
    m_manager.reset();
    m_device.reset();
}

StatusServer& TestStatusServer::startServer(quint16 maxClients)
{
    // Port 0 lets the system choose a free port; tests read it back with serverPort().
    m_server = std::make_unique<StatusServer>(QHostAddress(QHostAddress::LocalHost), 0, maxClients);
    // The table source supplies the devices snapshot that goes into each event.
    m_server->setFlashManager(m_manager.get(), m_manager->tableSource());
    return *m_server;
}

std::unique_ptr<StatusClient> TestStatusServer::connectClient(int expectedDocuments)
{
    // One document is the welcome every accepted client gets on connecting.
    auto client = std::make_unique<StatusClient>(m_server->serverPort());
    // Returns null when the documents don't arrive, so callers check it with QVERIFY before using
    // it.
    if (!client->waitForDocuments(expectedDocuments))
        return nullptr;
    return client;
}

void TestStatusServer::defaultAddressIsLoopback()
{
    // Pins the defaults: loopback only, a fixed port, and room for one client.
    QCOMPARE(AppSettings::DEFAULT_STATUS_SERVER_ADDRESS, QStringLiteral("127.0.0.1"));
    QCOMPARE(AppSettings::DEFAULT_STATUS_SERVER_PORT, quint16(54321));
    QCOMPARE(AppSettings::DEFAULT_STATUS_SERVER_MAX_CLIENT, quint16(1));
}

void TestStatusServer::workedExampleOverTcp()
{
    StatusServer& server = startServer();
    QVERIFY(server.isListening());
    auto client = connectClient();
    QVERIFY(client);
    // The welcome comes before any event, so the flash document is always the second one.
    QCOMPARE(StatusClient::eventId(client->documents.first()), QStringLiteral("connectionSucceed"));

    // before and after bracket the emit, so the document's time must fall between them.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    emit m_manager->flash_finished(m_device, QStringLiteral("Flash success"), 0);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(client->waitForDocuments(2));
    QCOMPARE(withExampleTime(client->documents.at(1), before, after), WORKED_EXAMPLE);
    QVERIFY(framedExactly(*client));
    // Exactly two terminators: one after the welcome and one after the flash document, with
    // nothing after the last.
    QCOMPARE(client->raw.count('\0'), 2);
    QVERIFY(client->raw.endsWith(QByteArray("}") + '\0'));
}

void TestStatusServer::workedExampleDocument()
{
    StatusServer& server = startServer();
    // Builds the same event directly, without TCP, and fixes its time so the whole document can be
    // compared.
    StatusServer::Event event(QStringLiteral("flashFinished"), m_device);
    event.setParameter(QStringLiteral("error"), 0).setParameter(QStringLiteral("message"), QStringLiteral("Flash success"));
    event.time = exampleTime();
    QCOMPARE(server.document(event), WORKED_EXAMPLE);
}

void TestStatusServer::refusedClientExample()
{
    StatusServer& server = startServer();
    StatusServer::Event event(QStringLiteral("connectionFailed"));
    event.setParameter(QStringLiteral("message"), QStringLiteral("Too many connections"));
    event.withDevices = false;
    // A local-time value still prints as the UTC text with Z, which shows the server converts
    // times to UTC before writing them.
    event.time = exampleTime().toLocalTime();
    QCOMPARE(server.document(event), REFUSED_EXAMPLE);
}

void TestStatusServer::events_data()
{
    // signal picks which fake signal events() emits; parameters lists the event members expected
    // besides id, time and device.
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::newRow("add_phone") << 0 << "phoneDetected" << true << QVariantMap();
    QTest::newRow("remove_phone") << 1 << "phoneRemoved" << true << QVariantMap();
    QTest::newRow("update_phone") << 2 << "phoneUpdated" << true << QVariantMap();
    QTest::newRow("reset_phone") << 3 << "phoneReset" << true << QVariantMap();
    QTest::newRow("new android") << 4 << "newAndroidDeviceReady" << true << QVariantMap();
    QTest::newRow("new soc") << 5 << "newSocDeviceReady" << true << QVariantMap();
    QTest::newRow("ifwi started") << 6 << "ifwiFlashStarted" << true << QVariantMap();
    QTest::newRow("ifwi finished ok") << 7 << "ifwiFlashFinished" << true << QVariantMap{{"success", true}};
    QTest::newRow("ifwi finished failed") << 8 << "ifwiFlashFinished" << true << QVariantMap{{"success", false}};
    QTest::newRow("progress") << 9 << "flashProgress" << true
                              << QVariantMap{{"done", 3}, {"total", 12}, {"deviceStatus", "Flashing OS"}};
    QTest::newRow("finished failed") << 10 << "flashFinished" << true
                                     << QVariantMap{{"error", 2}, {"message", "fastboot flash system failed"}};
    // flash_stopped carries no device, so the event has no device member, although the devices
    // snapshot is still sent.
    QTest::newRow("stopped") << 11 << "flashStopped" << false << QVariantMap();
    QTest::newRow("battery") << 12 << "batteryTooLow" << true << QVariantMap();
}

void TestStatusServer::events()
{
    QFETCH(int, signal);
    QFETCH(QString, id);
    QFETCH(bool, withDevice);
    QFETCH(QVariantMap, parameters);

    startServer();
    auto client = connectClient();
    QVERIFY(client);
    FakeFlashManager& m = *m_manager;
    const FlashDevicePtr& d = m_device;
    // The case numbers match the signal column of events_data row by row.
    switch (signal) {
    case 0: emit m.add_phone(d); break;
    case 1: emit m.remove_phone(d); break;
    case 2: emit m.update_phone(d); break;
    case 3: emit m.reset_phone(d); break;
    case 4: emit m.new_android_device_ready_to_flash(d); break;
    case 5: emit m.new_soc_device_ready_to_flash(d); break;
    case 6: emit m.ifwi_flash_started(d); break;
    case 7: emit m.ifwi_flash_finished(d, true); break;
    case 8: emit m.ifwi_flash_finished(d, false); break;
    case 9: emit m.flash_progress(d, 3, 12, QStringLiteral("Flashing OS")); break;
    case 10: emit m.flash_finished(d, QStringLiteral("fastboot flash system failed"), 2); break;
    case 11: emit m.flash_stopped(); break;
    case 12: emit m.battery_too_low(d); break;
    }
    QVERIFY(client->waitForDocuments(2));
    QCOMPARE(client->documents.size(), 2);
    const QByteArray document = client->documents.at(1);
    const QJsonObject top = parse(document);
    // QJsonObject keys come back sorted, so this also shows there are no other top-level members.
    QCOMPARE(top.keys(), (QStringList{"devices", "event", "software", "version"}));
    QCOMPARE(top.value("software").toString(), QStringLiteral("4.4.4-0"));
    QCOMPARE(top.value("version").toString(), QStringLiteral("1.1"));
    QCOMPARE(top.value("devices").toObject().keys(), QStringList{QString::number(EXAMPLE_PORT)});

    // After id, time and device are taken out, what remains must equal the row's parameters
    // exactly, so an extra or missing member fails the test.
    QVariantMap event = top.value("event").toObject().toVariantMap();
    QCOMPARE(event.take("id").toString(), id);
    QVERIFY(event.take("time").toString().endsWith(QLatin1Char('Z')));
    QCOMPARE(event.contains("device"), withDevice);
    if (withDevice) {
        // Read as text: a JSON reader's double cannot hold the 64-bit value.
        event.remove("device");
        QCOMPARE(StatusClient::eventValue(document, "device"), QString::number(EXAMPLE_PORT));
    }
    QCOMPARE(QJsonObject::fromVariantMap(event), QJsonObject::fromVariantMap(parameters));
    QVERIFY(framedExactly(*client));
}

void TestStatusServer::flashStartedCarriesFlashFile_data()
{
    QTest::addColumn<int>("flashType");
    QTest::addColumn<QString>("typeText");
    // Both system and blankphone flash types are expected to be reported as "Blankphone".
    QTest::newRow("system") << int(FlashFileType::system) << "Blankphone";
    QTest::newRow("ota") << int(FlashFileType::ota) << "OTA";
    QTest::newRow("fastboot") << int(FlashFileType::fastboot) << "Fastboot";
    QTest::newRow("blankphone") << int(FlashFileType::blankphone) << "Blankphone";
    QTest::newRow("fastboot_dnx") << int(FlashFileType::fastboot_dnx) << "Fastboot DnX";
    QTest::newRow("adb") << int(FlashFileType::adb) << "ADB";
}

void TestStatusServer::flashStartedCarriesFlashFile()
{
    QFETCH(int, flashType);
    QFETCH(QString, typeText);

    // The temporary folder holds the two image files the XML names, so loading can find them.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QDir(folder.path()).mkpath("images");
    for (const char* name : {"images/kernel.img", "images/system.img"}) {
        QFile image(folder.filePath(name));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("img");
    }
    QFile xml(folder.filePath("flash.xml"));
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write("<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\"><id>fastboot</id><platform>p</platform>"
              "<file TYPE=\"KERNEL\"><name>images/kernel.img</name></file>"
              "<file TYPE=\"SYSTEM\"><name>images/system.img</name></file>"
              "<command><string>fastboot flash boot $kernel_file</string><timeout>1000</timeout>"
              "<description>boot</description><retry>1</retry><mandatory>1</mandatory></command>"
              "<buildproperties><property name=\"ro.build.id\" value=\"BRX.42\"/>"
              "<property name=\"ro.build.type\" value=\"userdebug\"/></buildproperties></flashfile>");
    xml.close();
    QSharedPointer<FileManager> flashFile(new FileManager());
    // The flash file is set on the device before the server starts; flash_started reads it from
    // the device.
    QVERIFY(flashFile->loadFlashFile(xml.fileName(), false));
    flashFile->setFlashType(flashType);
    m_device->setFlashFile(flashFile);

    startServer();
    auto client = connectClient();
    QVERIFY(client);
    emit m_manager->flash_started(m_device);
    QVERIFY(client->waitForDocuments(2));
    const QJsonObject event = parse(client->documents.at(1)).value("event").toObject();
    QCOMPARE(event.value("id").toString(), QStringLiteral("flashStarted"));
    QCOMPARE(event.value("type").toString(), typeText);
    const QJsonObject images = event.value("parameters").toObject();
    // The images appear keyed by their XML TYPE, both paths being given as absolute ones.
    QCOMPARE(images.keys(), (QStringList{"KERNEL", "SYSTEM"}));
    QCOMPARE(images.value("KERNEL").toString(), flashFile->getFiles().value("KERNEL"));
    QVERIFY(QDir::isAbsolutePath(images.value("SYSTEM").toString()));
    const QJsonObject properties = event.value("buildProperties").toObject();
    QCOMPARE(properties.value("ro.build.id").toString(), QStringLiteral("BRX.42"));
    QCOMPARE(properties.value("ro.build.type").toString(), QStringLiteral("userdebug"));
    // Exactly the two build properties from the XML, with nothing added.
    QCOMPARE(properties.size(), 2);
}

void TestStatusServer::flashStartedWithoutFlashFileSendsNothing()
{
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    // The example device has no flash file and the second call passes a null device; neither may
    // produce a document.
    emit m_manager->flash_started(m_device);
    emit m_manager->flash_started(FlashDevicePtr());
    emit m_manager->flash_stopped();
    // Documents go out in order: the stop coming second proves nothing went before it.
    QVERIFY(client->waitForDocuments(2));
    QCOMPARE(StatusClient::eventId(client->documents.at(1)), QStringLiteral("flashStopped"));
}

void TestStatusServer::connectionLimitOne()
{
    LogCapture log;
    // LogCapture records log lines from here on, so the connection messages below can be checked.
    StatusServer& server = startServer(1);
    auto first = connectClient();
    QVERIFY(first);
    QCOMPARE(StatusClient::eventId(first->documents.first()), QStringLiteral("connectionSucceed"));
    QVERIFY(parse(first->documents.first()).contains("devices"));
    QVERIFY(log.hasStart(INFO, "Client connection successful (1 active connections)"));

    const QDateTime before = QDateTime::currentDateTimeUtc();
    // A second client over the limit of one still gets exactly one document before the server
    // closes it.
    StatusClient second(server.serverPort());
    QVERIFY(second.waitForDocuments(1));
    QVERIFY(second.waitForClose());
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QCOMPARE(second.documents.size(), 1);
    QCOMPARE(withExampleTime(second.documents.first(), before, after), REFUSED_EXAMPLE);
    // The refused client receives nothing but the refusal document and its terminator.
    QCOMPARE(second.raw, second.documents.first() + '\0');
    QVERIFY(log.hasStart(ERROR, "Client connection to status server refused due to connection limit."));
    // Refused connections are not counted as clients.
    QCOMPARE(server.clientCount(), 1);

    // The refused socket does not stay behind.
    QVERIFY(QTest::qWaitFor([&] { return server.findChildren<QTcpSocket*>().size() == 1; }, 30000));

    // The first client still gets events.
    emit m_manager->update_phone(m_device);
    QVERIFY(first->waitForDocuments(2));
    QVERIFY(!first->closed);

    // Closing the first client frees its slot, so a third client is accepted once the count is
    // back at zero.
    first->socket.disconnectFromHost();
    QVERIFY(QTest::qWaitFor([&] { return server.clientCount() == 0; }, 30000));
    QVERIFY(QTest::qWaitFor([&] { return log.hasStart(INFO, "Client disconnected (0 active connections)"); }, 30000));
    auto third = connectClient();
    QVERIFY(third);
    QCOMPARE(StatusClient::eventId(third->documents.first()), QStringLiteral("connectionSucceed"));
    QCOMPARE(server.clientCount(), 1);
}

void TestStatusServer::unlimitedClients()
{
    // 0 means no connection limit; twenty clients are all accepted and each gets every event.
    StatusServer& server = startServer(0);
    std::vector<std::unique_ptr<StatusClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
        QCOMPARE(StatusClient::eventId(clients.back()->documents.first()), QStringLiteral("connectionSucceed"));
    }
    QCOMPARE(server.clientCount(), 20);
    emit m_manager->add_phone(m_device);
    for (auto& client : clients) {
        QVERIFY(client->waitForDocuments(2));
        QCOMPARE(StatusClient::eventId(client->documents.at(1)), QStringLiteral("phoneDetected"));
    }
}

void TestStatusServer::backlog_data()
{
    QTest::addColumn<int>("maxClients");
    QTest::addColumn<int>("backlog");
    // The pending-connection limit is at least 256 and grows to maxClients above that. For
    // example, 255 gives 256 and 1000 gives 1000.
    QTest::newRow("no limit") << 0 << 256;
    QTest::newRow("one") << 1 << 256;
    QTest::newRow("255") << 255 << 256;
    QTest::newRow("256") << 256 << 256;
    QTest::newRow("1000") << 1000 << 1000;
}

void TestStatusServer::backlog()
{
    QFETCH(int, maxClients);
    QFETCH(int, backlog);
    QCOMPARE(startServer(quint16(maxClients)).pendingConnectionLimit(), backlog);
}

void TestStatusServer::destructionClosesEveryClient()
{
    startServer(0);
    std::vector<std::unique_ptr<StatusClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
    }
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // Destroying the server has to send every connected client a connectionClosed document before
    // closing its socket.
    m_server.reset();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    for (auto& client : clients) {
        QVERIFY(client->waitForDocuments(2));
        QVERIFY(client->waitForClose());
        QCOMPARE(client->documents.size(), 2);
        const QByteArray closing = client->documents.at(1);
        QVERIFY2(closing.startsWith(CLOSED_EXAMPLE_PREFIX), closing.constData());
        QCOMPARE(withExampleTime(closing, before, after),
                 CLOSED_EXAMPLE_PREFIX + EXAMPLE_TIME + "\" }, \"software\" : \"4.4.4-0\", \"version\" : \"1.1\" }");
        QVERIFY(framedExactly(*client));
    }
}

void TestStatusServer::unsetPortDevice()
{
    // A device whose port is null is left out of the devices object, yet its events still carry a
    // device member.
    FlashDevicePtr unset = FakeFlashManager::makeDevice(FlashDevice::PortNumber(), QStringLiteral("SOC1"));
    QVERIFY(unset->getPortNumber().isNull());
    m_manager->addDevice(unset);
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    emit m_manager->add_phone(unset);
    QVERIFY(client->waitForDocuments(2));
    const QByteArray document = client->documents.at(1);
    QCOMPARE(parse(document).value("devices").toObject().keys(), QStringList{QString::number(EXAMPLE_PORT)});
    // The device member is compared as text: the null port is expected to print as this exact
    // number.
    QCOMPARE(StatusClient::eventValue(document, "device"), QStringLiteral("18446744073709551615"));
}

void TestStatusServer::devicesSortAsText()
{
    m_manager = std::make_unique<FakeFlashManager>();
    // Ports 2, 10 and 1 are added out of order to show the keys are sorted as text.
    for (quint64 value : {2ULL, 10ULL, 1ULL})
        m_manager->addDevice(FakeFlashManager::makeDevice(FakeFlashManager::portFromValue(value)));
    const FlashDevicePtr ip = FakeFlashManager::makeDevice(FlashDevice::PortNumber(127, 0, 0, 5));
    m_manager->addDevice(ip);
    StatusServer& server = startServer();
    StatusServer::Event event(QStringLiteral("phoneDetected"), ip);
    const QByteArray document = server.document(event);
    const qsizetype one = document.indexOf("\"1\" : {");
    const qsizetype ten = document.indexOf("\"10\" : {");
    const qsizetype two = document.indexOf("\"2\" : {");
    // Text order puts "1" before "10" before "2", so the positions must rise in that order.
    QVERIFY(one > 0 && ten > one && two > ten);
    const QJsonObject devices = parse(document).value("devices").toObject();
    // The IP device's key is its port's 64-bit value printed in decimal; that device carries an ip
    // member and no usbPath.
    const QString ipKey = QString::number(ip->getPortNumber().toUInt64());
    QCOMPARE(devices.value(ipKey).toObject().value("ip").toString(), QStringLiteral("127.0.0.5"));
    QVERIFY(!devices.value(ipKey).toObject().contains("usbPath"));
    // A port that is neither a USB path nor an address has neither member.
    const QJsonObject plain = devices.value("1").toObject();
    QVERIFY(!plain.isEmpty());
    // The check only applies when the fake turns the value 1 into a malformed port.
    if (FakeFlashManager::portFromValue(1).kind() == FlashDevice::PortNumber::MALFORMED) {
        QVERIFY(!plain.contains("ip"));
        QVERIFY(!plain.contains("usbPath"));
    }
    // A device with nothing set reports battery -1 and flashing false; toBool(true) makes a
    // missing member fail.
    QCOMPARE(plain.value("battery").toInt(), -1);
    QCOMPARE(plain.value("flashing").toBool(true), false);
}

void TestStatusServer::noClientsNoWrites()
{
    // With no client connected, every event is still built and handed to sendEvent.
    RecordingServer server(QHostAddress(QHostAddress::LocalHost), 0, 1);
    server.setFlashManager(m_manager.get(), m_manager->tableSource());
    emit m_manager->add_phone(m_device);
    emit m_manager->flash_progress(m_device, 1, 2, QStringLiteral("x"));
    emit m_manager->flash_stopped();
    QCOMPARE(server.names, (QStringList{"phoneDetected", "flashProgress", "flashStopped"}));
    QCOMPARE(server.clientCount(), 0);
    // The third document, flashStopped, still leads with the devices snapshot, though the event
    // itself has no device.
    QVERIFY(server.documents.at(2).startsWith("{ \"devices\" : { \"144115188075864081\" : {"));

    // Without a flash manager the snapshot is empty.
    RecordingServer alone(QHostAddress(QHostAddress::LocalHost), 0, 1);
    // flashStopped is called directly because no manager is attached to emit a signal.
    alone.flashStopped();
    QVERIFY(alone.documents.first().startsWith("{ \"devices\" : {}, \"event\" : {"));
}

void TestStatusServer::clientInputIsDiscarded()
{
    StatusServer& server = startServer();
    auto client = connectClient();
    QVERIFY(client);
    // 256 KiB of client input, more than a small buffer would hold, to show the server reads it
    // and drops it.
    const QByteArray junk(256 * 1024, 'x');
    QCOMPARE(client->socket.write(junk), qint64(junk.size()));
    QVERIFY(QTest::qWaitFor([&] { return client->socket.bytesToWrite() == 0; }, 30000));
    QTcpSocket* peer = nullptr;
    // Waits until the server-side socket has nothing left to read, meaning the input was consumed.
    QVERIFY(QTest::qWaitFor([&] {
        const auto sockets = server.findChildren<QTcpSocket*>();
        peer = sockets.isEmpty() ? nullptr : sockets.first();
        return peer && peer->bytesAvailable() == 0;
    }, 30000));
    emit m_manager->flash_stopped();
    QVERIFY(client->waitForDocuments(2));
    QCOMPARE(StatusClient::eventId(client->documents.at(1)), QStringLiteral("flashStopped"));
    // The input neither closes the connection nor gets into the outgoing framing.
    QVERIFY(!client->closed);
    QVERIFY(framedExactly(*client));
}

void TestStatusServer::controlCharactersEscaped()
{
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    // Covers the JSON escapes: newline, tab, quote, backslash, two control characters and a
    // non-ASCII letter.
    QString text = QStringLiteral("line1\nline2\t\"quoted\" back\\slash ");
    text += QChar(1);
    text += QChar(0);
    text += QStringLiteral("\u00e9");
    emit m_manager->flash_progress(m_device, 1, 2, text);
    QVERIFY(client->waitForDocuments(2));
    const QByteArray document = client->documents.at(1);
    QVERIFY(document.contains("\"deviceStatus\" : \"line1\\nline2\\t\\\"quoted\\\" back\\\\slash \\u0001\\u0000\\u00e9\""));
    // Parsing the escaped text gives back the original string unchanged.
    QCOMPARE(parse(document).value("event").toObject().value("deviceStatus").toString(), text);
    QVERIFY(framedExactly(*client));
}

void TestStatusServer::listenFailureIsReported()
{
    StatusServer& first = startServer();
    QVERIFY(first.isListening());
    LogCapture log;
    // Binding to the port the first server already holds fails, but construction still completes.
    StatusServer second(QHostAddress(QHostAddress::LocalHost), first.serverPort(), 1);
    QVERIFY(!second.isListening());
    QVERIFY(!second.errorString().isEmpty());
    // The log line names the address and port, followed by the reason in parentheses.
    QVERIFY(log.hasStart(ERROR, QStringLiteral("Status server failed to start on 127.0.0.1:%1 (")
                               .arg(first.serverPort())));
    // Still usable: events are built, nothing is written.
    second.setFlashManager(m_manager.get(), m_manager->tableSource());
    emit m_manager->flash_stopped();
    // Events are still built after the failed listen, and there are no clients to write them to.
    QCOMPARE(second.clientCount(), 0);
}

void TestStatusServer::eventParameters()
{
    StatusServer::Event event(QStringLiteral("x"));
    QVERIFY(event.withDevices);
    QVERIFY(!event.device);
    // A new event has a valid time, includes the devices snapshot, and has no device.
    QVERIFY(event.time.isValid());
    event.setParameter("a", 1).setParameter("b", QStringLiteral("two"));
    QCOMPARE(event.parameters.size(), 2);
    event.setParameter("a", 3);
    QCOMPARE(event.parameters.value("a").toInt(), 3);
    // Setting a null QVariant removes the parameter instead of storing an empty value.
    event.setParameter("a", QVariant());
    QCOMPARE(event.parameters.keys(), QStringList{"b"});
}

void TestStatusServer::managerWithoutSignalsIsReported()
{
    LogCapture log;
    startServer();
    // The fake manager has every signal the server connects to, so attaching it produces no
    // warning.
    QVERIFY(log.texts(WARNING).isEmpty());
    QObject plain;
    m_server->setFlashManager(&plain, {});
    const QStringList warnings = log.texts(WARNING);
    // The plain QObject has none of those signals, so the server logs one warning per signal it
    // cannot connect. The test expects thirteen, the first for flash_started.
    QCOMPARE(warnings.size(), 13);
    QCOMPARE(warnings.first(), QStringLiteral("Status server cannot follow flash_started(QSharedPointer<FlashDevice>) of QObject"));
    // The fake no longer feeds the server.
    auto client = connectClient();
    QVERIFY(client);
    // This emit reaches no server, so the only event document comes from the direct flashStopped
    // call.
    emit m_manager->flash_stopped();
    m_server->flashStopped();
    QVERIFY(client->waitForDocuments(2));
    QCOMPARE(client->documents.size(), 2);
    // The empty table source gives an empty devices object.
    QVERIFY(client->documents.at(1).startsWith("{ \"devices\" : {}, "));
}

void TestStatusServer::managerDeletedFirst()
{
    startServer();
    // The manager is destroyed while the server is still attached to it. The welcome that follows
    // must still be sent, with an empty devices object.
    m_manager.reset();
    auto client = connectClient();
    QVERIFY(client);
    QVERIFY(client->documents.first().startsWith("{ \"devices\" : {}, \"event\" : { \"id\" : \"connectionSucceed\""));
}

QTEST_GUILESS_MAIN(TestStatusServer)
#include "tst_statusserver.moc"
