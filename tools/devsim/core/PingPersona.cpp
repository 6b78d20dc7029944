/*
 * Imitates iputils ping against the simulated world. It parses the common options and rejects a
 * missing or non-numeric host with exit 2. Reachability comes from loopback or from the first
 * device whose IP matches, which must be pingable and present. PingRun prints the header, paced
 * per-echo lines and the statistics, honouring -i, -W and -w scaled by the world's time scale.
 * Faults can replace the output, force loss, print unreachable replies with exit 0, or override
 * the exit code.
 */
#include "Call.h"
#include "Console.h"
#include "Faults.h"
#include "Persona.h"
#include "SimDevice.h"
#include "World.h"

#include <QElapsedTimer>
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
    qint64 intervalMs = 1000;   // -i
    qint64 waitMs = 10000;      // -W: how long ping waits for an answer that never comes
    qint64 deadlineMs = -1;     // -w
};

qint64 secondsToMs(const QString& text, qint64 def)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Reads seconds as a decimal and rounds to milliseconds, e.g. "0.2" gives 200; negative or
    // unparsable text keeps def.
    return ok && seconds >= 0 ? qint64(seconds * 1000.0 + 0.5) : def;
}

// Value options consume the next argument even when unused (-s, -t, -I). The last non-option word
// becomes the host, and "--" makes the next argument the host and stops parsing. -c below 1,
// including 0 or text, becomes 1.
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
            const QString value = args.at(i + 1);
            if (a == QLatin1String("-c"))
                p.count = qMax(1, value.toInt());
            else if (a == QLatin1String("-i"))
                p.intervalMs = secondsToMs(value, p.intervalMs);
            else if (a == QLatin1String("-W"))
                p.waitMs = secondsToMs(value, p.waitMs);
            else if (a == QLatin1String("-w"))
                p.deadlineMs = secondsToMs(value, -1);
            ++i;
        } else if (!a.startsWith(QLatin1Char('-'))) {
            p.host = a;
        }
    }
    return p;
}

// The Linux kernel answers every address of 127.0.0.0/8 on the loopback device.
bool loopback(const QString& host)
{
    return host.startsWith(QLatin1String("127.")) && isAddress(host);
}

// Prints as iputils ping does while it runs: the header at once, each reply
// when it arrives (one per interval), the statistics at the end.
class PingRun
{
public:
    // The clock starts here, so the -w deadline and the reported time both count from
    // construction.
    PingRun(Call& call, const PingArgs& p, double scale) : call(call), p(p), scale(scale) { clock.start(); }

    // Each reply after the first waits one interval; the reported time is when the last echo went
    // out, e.g. -c 3 -i 0.5 at scale 1 reports about 1000ms.
    int replies()
    {
        header();
        for (int i = 1; i <= p.count; ++i) {
            if (i > 1 && !pause(p.intervalMs))
                break;
            Console::out(QStringLiteral("64 bytes from %1: icmp_seq=%2 ttl=64 time=0.045 ms\n").arg(p.host).arg(i).toUtf8());
            ++sent;
            lastSentMs = clock.elapsed();
        }
        Console::out(QStringLiteral("\n--- %1 ping statistics ---\n%2 packets transmitted, %2 received, 0% packet loss, time %3ms\n"
                                    "rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms\n")
                         .arg(p.host)
                         .arg(sent)
                         .arg(lastSentMs)
                         .toUtf8());
        return 0;
    }

    // No answer at all: every echo is sent, then ping waits -W for the last.
    // unreachable: a router answers each echo at once (exit 0 is the fault).
    int loss(bool unreachable)
    {
        header();
        for (int i = 1; i <= p.count; ++i) {
            if (i > 1 && !pause(p.intervalMs))
                break;
            ++sent;
            lastSentMs = clock.elapsed();
            if (unreachable)
                Console::out(QStringLiteral("From %1 icmp_seq=%2 Destination Host Unreachable\n").arg(p.host).arg(i).toUtf8());
        }
        // The -W wait for the last echo happens only when every echo was sent; if -w cut the run
        // short it is skipped.
        if (!unreachable && sent == p.count)
            pause(p.waitMs);
        QString text = QStringLiteral("\n--- %1 ping statistics ---\n%2 packets transmitted, 0 received, ").arg(p.host).arg(sent);
        if (unreachable)
            text += QStringLiteral("+%1 errors, ").arg(sent);
        text += QStringLiteral("100% packet loss, time %1ms\n\n").arg(lastSentMs);
        Console::out(text.toUtf8());
        return unreachable ? 0 : 1;
    }

private:
    void header() { Console::out(QStringLiteral("PING %1 (%1) 56(84) bytes of data.\n").arg(p.host).toUtf8()); }

    // Waits ms of ping's time; false when the -w deadline ends the run first.
    bool pause(qint64 ms)
    {
        const qint64 wanted = qint64(double(ms) * scale + 0.5);
        if (p.deadlineMs >= 0) {
            const qint64 left = qint64(double(p.deadlineMs) * scale + 0.5) - clock.elapsed();
            if (left < wanted) {
                call.sleep(qMax<qint64>(0, left));
                return false;
            }
        }
        call.sleep(wanted);
        return true;
    }

    Call& call;
    const PingArgs p;
    const double scale;
    QElapsedTimer clock;
    int sent = 0;
    qint64 lastSentMs = 0;
};
}

int Persona::ping(const DevsimState& state, const QStringList& args)
{
    const PingArgs p = parse(args);
    Call call(state, QStringLiteral("ping"), args);
    // Both a missing host and a name that is not an address end with exit 2 and nothing started on
    // a device.
    if (p.host.isEmpty() || !isAddress(p.host)) {
        World::transact(state, [&](World& w) { call.once(w, {}, {}, 2); });
        Console::err(p.host.isEmpty() ? QByteArray("ping: usage error: Destination address required\n")
                                      : QStringLiteral("ping: %1: Name or service not known\n").arg(p.host).toUtf8());
        return 2;
    }
    bool reachable = false;
    double scale = 1.0;
    World::transact(state, [&](World& w) {
        scale = w.timeScale();
        // A loopback address answers unless a device there is unreachable.
        reachable = loopback(p.host);
        QString id;
        for (QJsonObject* dev : w.byLocation()) {
            if (SimDevice::ip(*dev) != p.host)
                continue;
            id = SimDevice::id(*dev);
            reachable = SimDevice::ethFlag(*dev, QStringLiteral("pingable"), true) && SimDevice::present(*dev);
            break;
        }
        // The fault is looked up by device id, which stays empty when no device matched.
        call.start(w, id, Faults::take(w, id, Faults::commandText(QStringLiteral("ping"), args, false)));
    });
    const QString action = call.applyCommonFault();
    PingRun run(call, p, scale);
    int code = 0;
    if (action == QLatin1String("output")) {
        Console::out(call.fault.value(QLatin1String("stdout")).toString().toUtf8());
        Console::err(call.fault.value(QLatin1String("stderr")).toString().toUtf8());
        code = call.fault.value(QLatin1String("exit")).toInt();
    } else if (action == QLatin1String("unreachable-exit0")) {
        code = run.loss(true);
    } else if (reachable && action != QLatin1String("fail")) {
        code = run.replies();
    } else {
        code = run.loss(false);
    }
    // The exit fault overrides every other code, including the one set by an output fault.
    if (action == QLatin1String("exit"))
        code = call.fault.value(QLatin1String("code")).toInt(1);
    call.finish(code);
    return code;
}
