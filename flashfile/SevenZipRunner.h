#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

// Runs the 7z program once with an argument list (never through a shell).
// The wait for its end is interruptible: a stop request from another
// thread, abortAll() or the application quitting kills the child.
class SevenZipRunner
{
public:
    enum Outcome { Finished, NotStarted, Stopped };

    // Time 7z gets to start.
    static constexpr int START_TIMEOUT_MS = 30000;

    // The 7z executable: the configured path, else "7z" looked up on PATH
    // once (logged with its absolute path).
    static QString program();
    static void setProgram(const QString& path);

    // Stops every run in progress in the process.
    static void abortAll();

    // `stop` (optional) is polled while waiting; setting it ends the run.
    explicit SevenZipRunner(const std::atomic<bool>* stop = nullptr);

    Outcome run(const QStringList& arguments, const QString& workingDirectory);
    int exitCode() const { return m_exitCode; }
    const QByteArray& output() const { return m_output; }

private:
    bool stopRequested(unsigned generation) const;

    const std::atomic<bool>* m_stop;
    int m_exitCode = -1;
    QByteArray m_output;
};
