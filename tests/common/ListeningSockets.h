#pragma once

// The TCP sockets a process listens on, read from /proc as `ss -ltp` shows
// them: the process's open sockets (by inode) matched with the listening
// entries of /proc/net/tcp and tcp6.

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ListeningSockets {

namespace Detail {

// The inodes of the sockets the process has open ("socket:[12345]").
inline QSet<QByteArray> socketInodes(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t length = ::readlink(qPrintable(fds.filePath(fd)), target, sizeof target - 1);
        const QByteArray text(target, length > 0 ? length : 0);
        if (text.startsWith("socket:[") && text.endsWith(']'))
            inodes.insert(text.mid(8, text.size() - 9));
    }
    return inodes;
}

// /proc/net/tcp writes the address bytes as 32-bit words in the machine's
// byte order: "0100007F" is 127.0.0.1 on a little-endian machine.
inline QHostAddress address(const QByteArray& hex)
{
    Q_IPV6ADDR bytes = {};
    const int words = int(hex.size() / 8);
    for (int word = 0; word < words && word < 4; ++word) {
        const quint32 value = hex.mid(word * 8, 8).toUInt(nullptr, 16);
        memcpy(bytes.c + word * 4, &value, 4);
    }
    if (words == 1)
        return QHostAddress(qFromBigEndian<quint32>(bytes.c));
    return QHostAddress(bytes);
}

} // namespace Detail

// "address:port" of each TCP socket the process listens on ("[::]:54321"
// for IPv6), in the order of the kernel's tables.
inline QStringList of(qint64 pid)
{
    const QSet<QByteArray> inodes = Detail::socketInodes(pid);
    QStringList found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heads
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            if (fields.size() < 10 || fields.at(3) != "0A" || !inodes.contains(fields.at(9)))
                continue;
            const QList<QByteArray> local = fields.at(1).split(':');
            const QHostAddress host = Detail::address(local.value(0));
            const QString text = host.protocol() == QAbstractSocket::IPv6Protocol
                ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                : host.toString();
            found << text + QLatin1Char(':') + QString::number(local.value(1).toUInt(nullptr, 16));
        }
    }
    return found;
}

// A TCP port on 127.0.0.1 held for a server that another process starts
// later. A port that was merely free a moment ago may meanwhile go to any
// socket of the machine (a connection takes a free port as its own end);
// this one is bound, address reusable, and not listening: the kernel gives
// it to no other socket, while a server that reuses addresses (as the
// toolkit's servers do) can still listen on it. Held until the object goes.
class PortReservation
{
public:
    PortReservation()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const int on = 1;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            return;
        }
        m_fd = fd;
        m_port = ntohs(address.sin_port);
    }
    ~PortReservation()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;

    // 0 when no port could be held.
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace ListeningSockets
