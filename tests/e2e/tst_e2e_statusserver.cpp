// A status-server client watching a whole kadrel flash: the documents it
// reads, one JSON object each followed by a 0x00 byte, tell the run's story.

#include "E2eSupport.h"
#include "ListeningSockets.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

class TestE2eStatusServer : public QObject
{
    Q_OBJECT

private slots:
    void clientFollowsARun();
};

namespace {
// Splits the bytes received into documents; an unfinished tail stays.
QList<QJsonObject> takeDocuments(QByteArray& received, bool* allValid)
{
    // Each NUL found ends one document: the bytes before it are parsed and then removed along with
    // the NUL. For "{...}\0{"b" one document is returned and {"b" stays for the next read. A
    // document that fails to parse or is not an object clears *allValid but is still appended, as
    // an empty object.
    QList<QJsonObject> documents;
    qsizetype end;
    while ((end = received.indexOf('\0')) >= 0) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(received.left(end), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            *allValid = false;
        documents << document.object();
        received.remove(0, end + 1);
    }
    return documents;
}

QString eventId(const QJsonObject& document)
{
    // An absent "event" or "id" gives an empty string, so such documents match no expected id.
    return document.value("event").toObject().value("id").toString();
}
} // namespace

void TestE2eStatusServer::clientFollowsARun()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", {"fastboot flash system $system_file"});
    // Held until kadrel listens on it.
    const ListeningSockets::PortReservation reserved;
    const quint16 port = reserved.port();
    // Port 0 means no port could be reserved.
    QVERIFY(port != 0);
    KadrelRun run;
    run.start({"--non-interactive", "--status-server", "--status-server-port", QString::number(port), "-f", file});
    // The client connects only after this line, when kadrel is already serving.
    QVERIFY2(run.waitForOutput(QStringLiteral("Waiting for devices")), qPrintable(run.text()));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(30000));

    // Plugged in only once the client listens, so it sees the device arrive.
    run.lab.addDevice(QStringLiteral("phone1"), QStringLiteral("fastboot"), KadrelRun::phone("PHONE1", 2));
    QByteArray received;
    QList<QJsonObject> documents;
    bool allValid = true;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Polls at most 100 ms per round and stops on a flashFinished document or when kadrel
            // exits, whichever comes first.
            client.waitForReadyRead(100);
            received += client.readAll();
            documents += takeDocuments(received, &allValid);
            run.output += run.process.readAll();
            return (!documents.isEmpty() && eventId(documents.last()) == QLatin1String("flashFinished"))
                || run.process.state() == QProcess::NotRunning;
        },
        KadrelRun::RUN_LIMIT_MS));
    QCOMPARE(run.finish(), 0);
    QVERIFY(allValid);

    QStringList ids;
    for (const QJsonObject& document : documents)
        ids << eventId(document);
    const QString story = ids.join(QLatin1Char(' '));
    QVERIFY2(!ids.isEmpty() && ids.first() == QLatin1String("connectionSucceed"), qPrintable(story));
    // Index 0 must be connectionSucceed, so detected > 0 holds only if phoneDetected was found;
    // indexOf gives -1 for a missing id, which fails the chain. progress is searched from started,
    // so a progress event before flashStarted does not count.
    const qsizetype detected = ids.indexOf(QStringLiteral("phoneDetected"));
    const qsizetype started = ids.indexOf(QStringLiteral("flashStarted"));
    const qsizetype progress = ids.indexOf(QStringLiteral("flashProgress"), started);
    const qsizetype finished = ids.indexOf(QStringLiteral("flashFinished"));
    QVERIFY2(detected > 0 && started > detected && progress > started && finished > progress, qPrintable(story));

    // finished is a valid index here because the check above returned early otherwise.
    const QJsonObject end = documents.at(finished).value("event").toObject();
    QCOMPARE(end.value("error").toInt(-1), 0);
    // The finished and started events must name the same device.
    QCOMPARE(end.value("device").toVariant(), documents.at(started).value("event").toObject().value("device").toVariant());
    for (const QJsonObject& document : documents)
        QVERIFY(document.contains("version"));
    // The run's device is in the snapshot of the finished document.
    QVERIFY2(!documents.at(finished).value("devices").toObject().isEmpty(),
             QJsonDocument(documents.at(finished)).toJson().constData());
}

QTEST_GUILESS_MAIN(TestE2eStatusServer)
#include "tst_e2e_statusserver.moc"
