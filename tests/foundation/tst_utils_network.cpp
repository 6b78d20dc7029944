// Pings run against a fake "ping" first on PATH; no packet leaves the machine.

#include "FakeToolHelpers.h"
#include "Utils.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace FakeTools;

namespace {

// Fake ping whose behaviour depends on the host (its last argument):
// "<host> <exit code> <seconds to sleep> <text to print>" lines in hosts.txt;
// unknown hosts answer at once.
const char* PING_BY_HOST = R"(for a in "$@"; do host="$a"; done
printf '%s\n' "$*" >> "$here/argv.log"
line=$(grep "^$host " "$here/hosts.txt" 2>/dev/null)
set -- $line
code=${2:-0}
pause=${3:-0}
text=${4:-reply}
sleep "$pause"
echo "64 bytes from $host: $text"
exit "$code")";

} // namespace

// Each slot runs against a script named ping in a fresh folder; the tests check what Utils
// returns, the argument lines the script logs, and whether hanging pings were ended.
class TestUtilsNetwork : public QObject
{
    Q_OBJECT

private:
    // m_dir holds one folder per test; m_savedPath restores PATH when the run ends; m_log captures
    // the library's log messages for has() checks.
    QTemporaryDir m_dir;
    QString m_bin;
    QByteArray m_savedPath;
    LogCapture* m_log = nullptr;

    // Truncates the file so rows from an earlier call cannot remain. Each row is "<host> <exit
    // code> <seconds to sleep> <text>", which the default fake looks up by its last argument.
    void setHosts(const QStringList& lines)
    {
        QFile file(QDir(m_bin).filePath("hosts.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((lines.join('\n') + '\n').toUtf8());
    }

    QStringList loggedArgv() const
    {
        // Each ping call appends its whole argument list as one line; SkipEmptyParts drops the
        // empty part after the final newline.
        return readText(QDir(m_bin).filePath("argv.log")).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_log = new LogCapture;
        m_savedPath = qgetenv("PATH");
    }

    void cleanupTestCase()
    {
        qputenv("PATH", m_savedPath);
        delete m_log;
    }

    // Every test gets a fresh folder with the fake ping, and only it on PATH.
    void init()
    {
        // The counter gives every test its own bin folder, so argv.log, counts and pid files from
        // an earlier test are never read.
        static int round = 0;
        m_bin = m_dir.filePath(QStringLiteral("bin%1").arg(++round));
        QVERIFY(QDir().mkpath(m_bin));
        QVERIFY(!writeScript(m_bin, "ping", PING_BY_HOST).isEmpty());
        // PATH is replaced rather than extended, so no other ping can be found ahead of the fake.
        qputenv("PATH", QFile::encodeName(m_bin));
        m_log->clear();
    }

    void pingHostsArguments()
    {
        QCOMPARE(Utils::pingHosts({"127.0.0.1"}, 2, 250), QStringList{"127.0.0.1"});
        QCOMPARE(Utils::pingHosts({"-c9"}, 1, 3000), QStringList{"-c9"});
        // Timeouts are passed in seconds: 250 ms becomes "-W 0.250" and 3000 ms becomes "-W 3".
        // The "--" makes "-c9" read as a host and not as an option.
        QCOMPARE(loggedArgv(), QStringList({"-n -c 2 -W 0.250 -- 127.0.0.1", "-n -c 1 -W 3 -- -c9"}));
    }

    void pingHostsKeepsAnsweringHosts()
    {
        // Host .1 has no row and answers at once with exit 0. Host .2 exits 0 but prints an
        // unreachable text. Hosts .3 and .4 exit 1 and 2. Host .5 exits 0 after 0.2 s. Only .1 and
        // .5 are kept; the set comparison ignores order and the size check rules out duplicates.
        setHosts({"127.0.0.2 0 0 Destination_Host_UNREACHABLE", "127.0.0.3 1 0", "127.0.0.4 2 0.2",
                  "127.0.0.5 0 0.2"});
        const QStringList reachable =
            Utils::pingHosts({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, 2, 250);
        QCOMPARE(QSet<QString>(reachable.begin(), reachable.end()),
                 QSet<QString>({"127.0.0.1", "127.0.0.5"}));
        QCOMPARE(reachable.size(), 2);
    }

    void pingHostsEmptyList()
    {
        QVERIFY(Utils::pingHosts({}, 2, 250).isEmpty());
        // An empty list returns an empty result and logs this debug line.
        QVERIFY(m_log->has(DEBUG, "Utils::pingHosts(): Empty host list"));
    }

    void pingHostsRunsAtMost21AtOnce()
    {
        // Each ping notes how many pings run while it starts.
        QVERIFY(!writeScript(m_bin, "ping", R"(mkdir -p "$here/running"
touch "$here/running/$$"
ls "$here/running" | wc -l >> "$here/counts"
sleep 1
rm -f "$here/running/$$")").isEmpty());
        // Each of the 30 fakes sleeps 1 s, so the runs overlap. Every fake appends how many fakes
        // were in "running" when it started; the largest count must be above 1, showing the pings
        // run in parallel, and at most PING_MAX_PARALLEL. The fake prints nothing and exits 0, and
        // all 30 hosts count as reachable.
        QStringList hosts;
        for (int i = 1; i <= 30; ++i)
            hosts << QStringLiteral("127.0.0.%1").arg(i);
        const QStringList reachable = Utils::pingHosts(hosts, 2, 250);
        QCOMPARE(reachable.size(), 30);
        const QStringList counts = readText(QDir(m_bin).filePath("counts")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(counts.size(), 30);
        int most = 0;
        for (const QString& count : counts)
            most = std::max(most, count.trimmed().toInt());
        qInfo() << "most pings at once:" << most;
        QVERIFY2(most <= Utils::PING_MAX_PARALLEL, qPrintable(QString::number(most)));
        QVERIFY(most > 1);
    }

    void pingHostsWithoutPingProgram()
    {
        // PATH names a folder that does not exist, so no ping can start and no host is reported.
        qputenv("PATH", QFile::encodeName(m_dir.filePath("no-such-folder")));
        QVERIFY(Utils::pingHosts({"127.0.0.1", "127.0.0.2"}, 2, 250).isEmpty());
    }

    void pingHostsKillsAHangingPing()
    {
        // The fake writes its pid and then exec's sleep under the same pid. With a 1 ms timeout
        // pingHosts must give up on it; ended() confirms that this process was ended and not left
        // running.
        QVERIFY(!writeScript(m_bin, "ping", "echo $$ > \"$here/ping.pid\"\nexec sleep 120").isEmpty());
        QVERIFY(Utils::pingHosts({"127.0.0.1"}, 1, 1).isEmpty());
        const pid_t pid = readText(QDir(m_bin).filePath("ping.pid")).trimmed().toInt();
        QVERIFY(RunningTools::ended(pid));
    }

    void fastestHost_data()
    {
        QTest::addColumn<QStringList>("hostLines");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("expected");

        // The fake matches on the host alone, so the scheme, port and path of a URL do not change
        // which row applies.
        const QString a = "http://127.0.0.1:8081/artifactory/";
        const QString b = "https://127.0.0.2/artifactory";
        const QString c = "https://127.0.0.3/";
        QTest::newRow("one failing at once") << QStringList{"127.0.0.1 1 0", "127.0.0.2 0 0.3"}
                                             << QStringList{a, b} << b;
        QTest::newRow("fastest answer wins") << QStringList{"127.0.0.1 0 1.5", "127.0.0.2 0 0"}
                                             << QStringList{a, b} << b;
        QTest::newRow("first success after failures")
            << QStringList{"127.0.0.1 1 0", "127.0.0.2 2 0", "127.0.0.3 0 0.2"} << QStringList{a, b, c} << c;
        // When no ping succeeds, the URL whose ping ended first is returned: b fails at once, a
        // only after 1.5 s.
        QTest::newRow("none succeeds: first to end")
            << QStringList{"127.0.0.1 1 1.5", "127.0.0.2 1 0"} << QStringList{a, b} << b;
        QTest::newRow("single failing host") << QStringList{"127.0.0.1 1 0"} << QStringList{a} << a;
    }

    void fastestHost()
    {
        QFETCH(QStringList, hostLines);
        QFETCH(QStringList, urls);
        QFETCH(QString, expected);
        setHosts(hostLines);
        QCOMPARE(Utils::getFastestHost(urls, 2), expected);
    }

    void fastestHostArguments()
    {
        QCOMPARE(Utils::getFastestHost({"http://127.0.0.1:8081/x"}, 2), QStringLiteral("http://127.0.0.1:8081/x"));
        // Unlike pingHosts, this call passes no -W, and only the host taken from the URL reaches
        // ping.
        QCOMPARE(loggedArgv(), QStringList{"-n -c 2 -- 127.0.0.1"});
    }

    void fastestHostStopsTheOthers()
    {
        // The slow ping must have written its id before the fast one is done:
        // the fast one waits for the file.
        QVERIFY(!writeScript(m_bin, "ping", QString(R"(for a in "$@"; do host="$a"; done
if [ "$host" = 127.0.0.2 ]; then echo $$ > "$here/slow.pid.tmp"; mv "$here/slow.pid.tmp" "$here/slow.pid"; exec sleep 120; fi
while [ ! -f "$here/slow.pid" ]; do sleep 0.05; done
exit 0)")).isEmpty());
        // The fake for .1 waits until the slow fake has written its pid file, and mv makes that
        // file appear complete. So .1 wins while .2 is surely running, and getFastestHost must end
        // .2 before returning.
        QCOMPARE(Utils::getFastestHost({"http://127.0.0.1/", "http://127.0.0.2/"}, 2),
                 QStringLiteral("http://127.0.0.1/"));
        const pid_t slow = readText(QDir(m_bin).filePath("slow.pid")).trimmed().toInt();
        QVERIFY(RunningTools::ended(slow));
    }

    void fastestHostEmptyList()
    {
        // An empty list returns a null string, not only an empty one, and logs this debug line.
        QVERIFY(Utils::getFastestHost({}, 2).isNull());
        QVERIFY(m_log->has(DEBUG, "Utils::getFastestHost(): Empty host list"));
    }

    void fastestHostWithoutPingProgram()
    {
        qputenv("PATH", QFile::encodeName(m_dir.filePath("no-such-folder")));
        // With no ping to run, the first URL is returned.
        QCOMPARE(Utils::getFastestHost({"http://127.0.0.1/", "http://127.0.0.2/"}, 2),
                 QStringLiteral("http://127.0.0.1/"));
    }

    void realPingOnLoopback()
    {
        // Searches fixed system folders, not PATH, which init points at the fake.
        const QString ping = QStandardPaths::findExecutable("ping", {"/usr/bin", "/bin", "/usr/sbin", "/sbin"});
        if (ping.isEmpty())
            QSKIP("no ping program on this machine");
        QProcess probe;
        probe.start(ping, {"-c", "1", "127.0.0.1"});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            QSKIP("ping cannot reach the loopback address here");
        qputenv("PATH", QFile::encodeName(QFileInfo(ping).path()));
        QCOMPARE(Utils::pingHosts({"127.0.0.1"}, 1, 1000), QStringList{"127.0.0.1"});
        QCOMPARE(Utils::getFastestHost({"http://127.0.0.1:9/"}, 1), QStringLiteral("http://127.0.0.1:9/"));
    }

    void resolveLiteralAddress()
    {
        // A literal address yields exactly itself, with no extra entries.
        const QList<QHostAddress> addresses = Utils::resolveHost("127.0.0.1");
        QCOMPARE(addresses, QList<QHostAddress>{QHostAddress("127.0.0.1")});
    }

    void localAddresses()
    {
        QVERIFY(Utils::getLocalAddresses().contains("127.0.0.1"));
        // The 10-net list may be empty; each entry must start with "10." and appear among all
        // local addresses.
        for (const QString& address : Utils::getLocalTenNetAddresses()) {
            QVERIFY2(address.startsWith("10."), qPrintable(address));
            QVERIFY(Utils::getLocalAddresses().contains(address));
        }
    }
};

QTEST_GUILESS_MAIN(TestUtilsNetwork)
#include "tst_utils_network.moc"
