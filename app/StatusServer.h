#pragma once

#include "FlashDevice.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTcpServer>
#include <QVariantMap>

#include <functional>

class QAbstractSocket;
class QTcpSocket;

// Pushes one JSON document per device and flash event to TCP clients, each
// followed by one 0x00 byte. Clients only listen: whatever they send is
// discarded, and a client that stops reading is dropped once its unsent data
// passes MAX_UNSENT_BYTES, so it can neither exhaust memory nor hold up the
// others. Lives in the thread that creates it; the engine's signals reach it
// queued.
class StatusServer : public QObject
{
    Q_OBJECT

public:
    // Returns the devices of the flash manager's table (a copy); called from
    // the server's thread, so it must copy under whatever lock guards the
    // table, e.g. [manager] { return manager->devices(); }.
    using DeviceListSource = std::function<QList<FlashDevicePtr>()>;

    class Event
    {
    public:
        explicit Event(const QString& name);
        Event(const QString& name, const FlashDevicePtr& device);
        virtual ~Event() = default;

        // An invalid value removes the key.
        Event& setParameter(const QString& key, const QVariant& value);

        QString name;
        FlashDevicePtr device;
        QVariantMap parameters;
        QDateTime time;
        bool withDevices = true;
    };

    static constexpr qint64 MAX_UNSENT_BYTES = 4 * 1024 * 1024;
    static const QString PROTOCOL_VERSION;

    StatusServer(const QHostAddress& address, quint16 port, quint16 maxClients);
    ~StatusServer() override;

    bool isListening() const;
    QString errorString() const;
    quint16 serverPort() const;
    int clientCount() const;
    int pendingConnectionLimit() const;

    // Connects the manager's device and flash signals (by their signatures)
    // to the status slots; devices supplies the snapshot of every document.
    void setFlashManager(QObject* manager, DeviceListSource devices);

    // Without a socket the document goes to every client.
    virtual void sendEvent(const Event& event, QAbstractSocket* socket = nullptr);
    // The document of an event as written, without the trailing 0x00.
    QByteArray document(const Event& event) const;

    static QString flashTypeText(int flashType);

public slots:
    void flashStarted(QSharedPointer<FlashDevice> device);
    void ifwiFlashStarted(QSharedPointer<FlashDevice> device);
    void ifwiFlashFinished(QSharedPointer<FlashDevice> device, bool success);
    void flashProgress(QSharedPointer<FlashDevice> device, int done, int total, QString deviceStatus);
    void flashFinished(QSharedPointer<FlashDevice> device, QString message, int error);
    void addPhone(QSharedPointer<FlashDevice> device);
    void removePhone(QSharedPointer<FlashDevice> device);
    void updatePhone(QSharedPointer<FlashDevice> device);
    void resetPhone(QSharedPointer<FlashDevice> device);
    void newAndroidDeviceReadyToFlash(QSharedPointer<FlashDevice> device);
    void newSocDeviceReadyToFlash(QSharedPointer<FlashDevice> device);
    void flashStopped();
    void batteryTooLow(QSharedPointer<FlashDevice> device);

private slots:
    void onConnectionStarts();
    void onConnectionClosed();
    void discardClientInput();

private:
    void acceptClient(QTcpSocket* socket);
    void refuseClient(QTcpSocket* socket);
    void writeDocument(QAbstractSocket* socket, const QByteArray& bytes);
    void dropSlowClient(QAbstractSocket* socket);
    QVariantMap devicesSnapshot() const;
    static QVariantMap deviceObject(const FlashDevicePtr& device);
    static QVariantMap flashFileParameters(const FlashDevicePtr& device);

    QPointer<QObject> flashManager; // a manager deleted first leaves empty snapshots
    QTcpServer server;
    QList<QTcpSocket*> clients;
    quint16 maxClients = 0;
    DeviceListSource deviceList;
};
