// The shared tool start: a tool never outlives the program that started it,
// also when that program is killed and has no chance to stop it, or died
// before the tool was tied to it.

#include "DeviceLab.h"
#include "ToolProcess.h"

#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Long enough for a start under the sanitizers on a busy machine; only a
// failing run waits that long.
constexpr int LIMIT_MS = 120000;

// A descriptor that becomes readable when the process ends; -1 when the
// kernel cannot give one.
int watchProcess(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

class TestToolProcess : public QObject
{
    Q_OBJECT

private slots:
    // A tool whose program died before it was tied to it belongs to another
    // process (pid 1, or a desktop session's subreaper): it must not run.
    void aToolEndsWhenItsProgramIsAlreadyGone_data()
    {
        QTest::addColumn<bool>("startedByItsParent");
        QTest::newRow("its program is its parent: it runs") << true;
        QTest::newRow("it now belongs to another process: it ends") << false;
    }

    void aToolEndsWhenItsProgramIsAlreadyGone()
    {
        QFETCH(bool, startedByItsParent);
        // This program's own parent stands for the program that is gone.
        const pid_t startedBy = startedByItsParent ? ::getpid() : ::getppid();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ToolProcess::tieToProgram(startedBy);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), startedByItsParent ? 0 : 127);
    }

    void toolEndsWithItsKilledProgram()
    {
        DeviceLab lab;
        QVERIFY(lab.isValid());
        // An adb that hangs without a word: it would not even meet the
        // closed output of its dead parent.
        lab.fault(QStringLiteral("*"), R"({"on": "adb version", "do": "hang"})");
        lab.setConfig(QStringLiteral("hangCapMs"), 10 * LIMIT_MS);
        QProcess holder;
        holder.start(QStringLiteral(TOOL_HOLDER_PATH), {DeviceLab::adbPath(), QStringLiteral("version")});
        QVERIFY(holder.waitForStarted(LIMIT_MS));
        QByteArray printed;
        QVERIFY(QTest::qWaitFor(
            [&] {
                holder.waitForReadyRead(100);
                printed += holder.readAllStandardOutput();
                return printed.contains('\n') || holder.state() == QProcess::NotRunning;
            },
            LIMIT_MS));
        const pid_t tool = pid_t(printed.trimmed().toLongLong());
        QVERIFY2(tool > 0, printed.constData());
        // A tool that survives the check is not left behind.
        const auto endTool = qScopeGuard([tool] { ::kill(tool, SIGKILL); });
        const int toolEnd = watchProcess(tool);
        QVERIFY2(toolEnd >= 0, "pidfd_open is needed");
        const auto closeWatch = qScopeGuard([toolEnd] { ::close(toolEnd); });
        // In its hang: it has said all it says.
        QTRY_VERIFY_WITH_TIMEOUT(lab.runningPids().contains(qint64(tool)), LIMIT_MS);
        pollfd running{toolEnd, POLLIN, 0};
        QCOMPARE(::poll(&running, 1, 0), 0); // the tool runs while its program does

        QCOMPARE(::kill(pid_t(holder.processId()), SIGKILL), 0);
        QVERIFY(holder.waitForFinished(LIMIT_MS));
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        pollfd ended{toolEnd, POLLIN, 0};
        QCOMPARE(::poll(&ended, 1, LIMIT_MS), 1);
    }
};

QTEST_GUILESS_MAIN(TestToolProcess)
#include "tst_toolprocess.moc"
