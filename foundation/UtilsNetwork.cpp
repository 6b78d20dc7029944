// Pings, host look-ups and local addresses.

#include "Utils.h"

#include "Constants.h"
#include "MessageHandler.h"
#include "ProcessWait.h"
#include "ToolProcess.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

namespace {

// The loop also wakes on its own, so a ping whose end was signalled before
// the loop ran is still noticed.
constexpr int PING_POLL_MS = 100;
// Beyond its own count and time-out a ping gets this long before it is killed.
constexpr int PING_GRACE_MS = 5000;
// Time-out of one answer in getFastestHost, where the caller gives none
// (ping's own default when the host stays silent).
constexpr int PING_SILENT_HOST_MS = 10000;

// iputils ping takes the time-out in seconds, fractions allowed.
QString secondsText(quint64 ms)
{
    // A zero time-out is raised to 1 ms so ping is never handed "0". Whole seconds print as
    // integers and anything else with three decimals: 3000 ms gives "3", 2500 ms gives "2.500" and
    // 0 gives "0.001".
    ms = qMax<quint64>(ms, 1);
    if (ms % 1000 == 0)
        return QString::number(ms / 1000);
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

// One running ping of a host.
struct Ping
{
    // Kept exactly as given, so pingHosts and getFastestHost return the caller's own entries
    // rather than the host that was pinged.
    QString target; // what the caller named (host or URL)
    std::unique_ptr<QProcess> process;
    // Set from pingLimitMs just before the process starts; enforceDeadlines kills the process once
    // this has expired.
    QDeadlineTimer deadline;
    // Set from errorOccurred. A process that fails to start never emits finished, and this flag
    // keeps answered() from reading it as a clean exit.
    bool failedToStart = false;

    // A ping killed by stop() is NotRunning too, so a deadline kill counts as an end.
    bool ended() const { return failedToStart || process->state() == QProcess::NotRunning; }

    bool answered() const
    {
        // Only a normal exit with code 0 can count as an answer; a crash, a kill or any other code
        // cannot.
        if (failedToStart || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
            return false;
        // This drains the output buffer, so answered() gives a true verdict only on its first call
        // per ping.
        const QString output = QString::fromLocal8Bit(process->readAllStandardOutput());
        return !output.contains(QLatin1String("unreachable"), Qt::CaseInsensitive);
    }

    void stop() { ProcessWait::killAndReap(*process); }
};

using PingList = std::vector<std::unique_ptr<Ping>>;

// Local event loop that wakes when a ping ends, or at the latest after
// PING_POLL_MS.
class PingLoop
{
public:
    PingLoop()
    {
        // The timer quits the loop every PING_POLL_MS, so waitForAnEnd returns even when no end
        // signal arrives.
        m_timer.setInterval(PING_POLL_MS);
        QObject::connect(&m_timer, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    }

    std::unique_ptr<Ping> start(const QString& target, const QStringList& arguments, int limitMs)
    {
        auto ping = std::make_unique<Ping>();
        ping->target = target;
        ping->process = std::make_unique<QProcess>();
        QProcess* process = ping->process.get();
        Ping* raw = ping.get();
        // Queued, so the quit is delivered from inside a running exec(). A quit that is handled
        // while no exec() runs, for example during processPending, is lost, and the poll timer
        // covers that case.
        QObject::connect(process, &QProcess::finished, &m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        QObject::connect(process, &QProcess::errorOccurred, &m_loop,
                         [raw, this](QProcess::ProcessError error) {
                             // Other errors only wake the loop, so the process state is checked
                             // again.
                             if (error == QProcess::FailedToStart)
                                 raw->failedToStart = true;
                             QMetaObject::invokeMethod(&m_loop, &QEventLoop::quit, Qt::QueuedConnection);
                         });
        ping->deadline = QDeadlineTimer(limitMs);
        ToolProcess::start(*process, PING_TOOL_NAME, arguments);
        return ping;
    }

    // Handles signals that are already posted without blocking, so pingHosts can collect quick
    // answers while it is still starting pings.
    void processPending() { m_loop.processEvents(); }

    void waitForAnEnd()
    {
        // The timer is stopped after each wait so it cannot fire between waits.
        m_timer.start();
        m_loop.exec();
        m_timer.stop();
    }

private:
    QEventLoop m_loop;
    QTimer m_timer;
};

// Kills pings that outlived their deadline; the caller then sees them ended.
void enforceDeadlines(PingList& running)
{
    for (auto& ping : running) {
        // Only pings that are still running and past their deadline are killed.
        if (!ping->ended() && ping->deadline.hasExpired())
            ping->stop();
    }
}

// Moves the ended pings out of the running list, in list order.
PingList takeEnded(PingList& running)
{
    // Deadlines are enforced first, so a ping killed here is moved out in this same pass.
    enforceDeadlines(running);
    PingList ended;
    for (auto it = running.begin(); it != running.end();) {
        if ((*it)->ended()) {
            ended.push_back(std::move(*it));
            // erase returns the next element, and the survivors keep their order. getFastestHost
            // relies on list order to break ties between pings that end in the same wake-up.
            it = running.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

// Adds each ended ping that answered; pings still running stay in the list for a later call.
void reapAnswered(PingList& running, QStringList& reachable)
{
    for (const auto& ping : takeEnded(running)) {
        if (ping->answered())
            reachable << ping->target;
    }
}

QStringList pingArguments(int count)
{
    // "-n" gives numeric output and "-c" sets the number of echo requests.
    return {QStringLiteral("-n"), QStringLiteral("-c"), QString::number(count)};
}

int pingLimitMs(int count, quint64 timeoutMs)
{
    // A count below 1 is treated as 1. For example, count 3 with a 2000 ms time-out gives 3 × 3000
    // + 5000 = 14000 ms. The result is capped at INT_MAX because the deadline takes an int.
    const quint64 limit = quint64(qMax(count, 1)) * (1000 + timeoutMs) + PING_GRACE_MS;
    return int(qMin<quint64>(limit, quint64(INT_MAX)));
}

} // namespace

namespace Utils {

QStringList pingHosts(const QStringList& hosts, int count, quint64 timeoutMs)
{
    if (hosts.isEmpty()) {
        logLine(DEBUG, QStringLiteral("Utils::pingHosts(): Empty host list"));
        return {};
    }
    PingLoop loop;
    PingList running;
    QStringList reachable;
    // Every ping gets the same limit.
    const int limitMs = pingLimitMs(count, timeoutMs);
    // The loop wakes at least every PING_POLL_MS, so a stop is seen soon.
    const std::atomic<bool>& stop = ProcessWait::threadStop();
    for (const QString& host : hosts) {
        // The stop is checked before each start, so hosts after a stop are never pinged.
        if (stop.load())
            break;
        QStringList arguments = pingArguments(count);
        // "--" makes a host that begins with '-' be read as a host, not as an option.
        arguments << QStringLiteral("-W") << secondsText(timeoutMs) << QStringLiteral("--") << host;
        running.push_back(loop.start(host, arguments, limitMs));
        loop.processPending();
        reapAnswered(running, reachable);
        // At most PING_MAX_PARALLEL pings run at once; the next host waits until one of them ends.
        while (running.size() >= size_t(PING_MAX_PARALLEL) && !stop.load()) {
            loop.waitForAnEnd();
            reapAnswered(running, reachable);
        }
    }
    while (!running.empty() && !stop.load()) {
        loop.waitForAnEnd();
        reapAnswered(running, reachable);
    }
    // After a stop, the pings still running are killed and their results dropped.
    if (!running.empty())
        logLine(DEBUG, QStringLiteral("Utils::pingHosts(): stopped; %1 running ping(s) killed").arg(running.size()));
    for (auto& ping : running)
        ping->stop();
    // Hosts are listed in the order their pings ended, not in the order they were given.
    return reachable;
}

// All pings start at once, with no cap on how many run and no check of the thread's stop. The
// first URL whose ping answers wins. If none answers, the first one that ended is returned. For
// example, if B fails first and A answers later, the result is A; if both fail, it is B.
QString getFastestHost(const QStringList& urls, int count)
{
    if (urls.isEmpty()) {
        logLine(DEBUG, QStringLiteral("Utils::getFastestHost(): Empty host list"));
        return QString();
    }
    PingLoop loop;
    PingList running;
    const int limitMs = pingLimitMs(count, PING_SILENT_HOST_MS);
    for (const QString& url : urls) {
        QStringList arguments = pingArguments(count);
        // Only the URL's host is pinged and no "-W" is passed, so PING_SILENT_HOST_MS only shapes
        // the kill deadline.
        arguments << QStringLiteral("--") << QUrl(url).host();
        running.push_back(loop.start(url, arguments, limitMs));
    }
    QString firstEnded;
    QString fastest;
    while (fastest.isNull() && !running.empty()) {
        loop.waitForAnEnd();
        // Several pings can end in one wake-up; the earlier one in list order wins.
        for (const auto& ping : takeEnded(running)) {
            if (firstEnded.isNull())
                firstEnded = ping->target;
            if (fastest.isNull() && ping->answered())
                fastest = ping->target;
        }
    }
    // The slower pings are killed once a winner is found.
    for (auto& ping : running)
        ping->stop();
    return fastest.isNull() ? firstEnded : fastest;
}

QList<QHostAddress> resolveHost(const QString& name)
{
    const QHostInfo info = QHostInfo::fromName(name);
    // Any look-up error gives an empty list, never partial results.
    if (info.error() != QHostInfo::NoError)
        return {};
    return info.addresses();
}

QStringList getLocalAddresses()
{
    QStringList addresses;
    // Every interface is included, loopback and IPv6 as well.
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        addresses << address.toString();
    return addresses;
}

QStringList getLocalTenNetAddresses()
{
    // The set drops addresses that occur on several interfaces, so the order of the result is
    // unspecified.
    QSet<QString> found;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!interface.isValid() || !flags.testFlag(QNetworkInterface::IsUp)
            || !flags.testFlag(QNetworkInterface::IsRunning) || flags.testFlag(QNetworkInterface::IsLoopBack)
            || flags.testFlag(QNetworkInterface::IsPointToPoint))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            bool isIpv4 = false;
            // isIpv4 is also true for IPv4-mapped IPv6 addresses. The address is rebuilt below so
            // its text is always in dotted form.
            ip.toIPv4Address(&isIpv4);
            if (!isIpv4 || ip == QHostAddress(QHostAddress::LocalHost))
                continue;
            const QString text = QHostAddress(ip.toIPv4Address()).toString();
            qDebug() << "NetWorkInterface " << interface.name() << " IP " << text;
            if (text.startsWith(QLatin1String("10.")))
                found.insert(text);
        }
    }
    return found.values();
}

} // namespace Utils
