#include "Call.h"
#include "Console.h"
#include "Faults.h"
#include "Persona.h"
#include "SimDevice.h"
#include "World.h"

#include <QRegularExpression>

namespace {
bool isAddress(const QString& host)
{
    static const QRegularExpression v4(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = v4.match(host);
    if (!m.hasMatch())
        return host.contains(QLatin1Char(':'));
    for (int i = 1; i <= 4; ++i)
        if (m.captured(i).toInt() > 255)
            return false;
    return true;
}

struct PingArgs
{
    QString host;
    int count = 4;
};

PingArgs parse(const QStringList& args)
{
    static const QStringList withValue{QStringLiteral("-c"), QStringLiteral("-W"), QStringLiteral("-w"), QStringLiteral("-i"),
                                       QStringLiteral("-s"), QStringLiteral("-t"), QStringLiteral("-I")};
    PingArgs p;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--")) {
            p.host = args.value(i + 1);
            break;
        }
        if (withValue.contains(a) && i + 1 < args.size()) {
            if (a == QLatin1String("-c"))
                p.count = qMax(1, args.at(i + 1).toInt());
            ++i;
        } else if (!a.startsWith(QLatin1Char('-'))) {
            p.host = a;
        }
    }
    return p;
}

QByteArray replies(const QString& host, int count)
{
    QString text = QStringLiteral("PING %1 (%1) 56(84) bytes of data.\n").arg(host);
    for (int i = 1; i <= count; ++i)
        text += QStringLiteral("64 bytes from %1: icmp_seq=%2 ttl=64 time=0.045 ms\n").arg(host).arg(i);
    text += QStringLiteral("\n--- %1 ping statistics ---\n%2 packets transmitted, %2 received, 0% packet loss, time 0ms\n"
                           "rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms\n")
                .arg(host)
                .arg(count);
    return text.toUtf8();
}

QByteArray loss(const QString& host, int count, bool unreachable)
{
    QString text = QStringLiteral("PING %1 (%1) 56(84) bytes of data.\n").arg(host);
    if (unreachable)
        for (int i = 1; i <= count; ++i)
            text += QStringLiteral("From %1 icmp_seq=%2 Destination Host Unreachable\n").arg(host).arg(i);
    text += QStringLiteral("\n--- %1 ping statistics ---\n%2 packets transmitted, 0 received, ").arg(host).arg(count);
    if (unreachable)
        text += QStringLiteral("+%1 errors, ").arg(count);
    text += QStringLiteral("100% packet loss, time 0ms\n\n");
    return text.toUtf8();
}
}

int Persona::ping(const DevsimState& state, const QStringList& args)
{
    const PingArgs p = parse(args);
    Call call(state, QStringLiteral("ping"), args);
    if (p.host.isEmpty() || !isAddress(p.host)) {
        state.withLock([&] {
            World w(state);
            call.once(w, {}, {}, 2);
            w.commit();
        });
        Console::err(p.host.isEmpty() ? QByteArray("ping: usage error: Destination address required\n")
                                      : QStringLiteral("ping: %1: Name or service not known\n").arg(p.host).toUtf8());
        return 2;
    }
    bool reachable = false;
    state.withLock([&] {
        World w(state);
        QString id;
        for (QJsonObject* dev : w.byLocation()) {
            if (SimDevice::ip(*dev) != p.host)
                continue;
            id = SimDevice::id(*dev);
            reachable = SimDevice::ethFlag(*dev, QStringLiteral("pingable"), true) && SimDevice::present(*dev);
            break;
        }
        call.start(w, id, Faults::take(w, id, Faults::commandText(QStringLiteral("ping"), args, false)));
        w.commit();
    });
    const QString action = call.applyCommonFault();
    ToolOutput out;
    if (action == QLatin1String("output")) {
        out.out(call.fault.value(QLatin1String("stdout")).toString().toUtf8());
        out.err(call.fault.value(QLatin1String("stderr")).toString().toUtf8());
        out.exitCode = call.fault.value(QLatin1String("exit")).toInt();
    } else if (action == QLatin1String("unreachable-exit0")) {
        out.out(loss(p.host, p.count, true));
    } else if (reachable && action != QLatin1String("fail")) {
        out.out(replies(p.host, p.count));
    } else {
        out.out(loss(p.host, p.count, false));
        out.exitCode = 1;
    }
    if (action == QLatin1String("exit"))
        out.exitCode = call.fault.value(QLatin1String("code")).toInt(1);
    call.finish(out.exitCode);
    out.print();
    return out.exitCode;
}
