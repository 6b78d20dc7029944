#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QProcess;

// How one adb run ended.
struct AdbOutcome
{
    bool started = false;
    bool timedOut = false;  // did not start, or did not finish, in time
    bool cancelled = false; // cancel() ended it
    bool crashed = false;   // ended by a signal
    int exitCode = -1;
    QString output; // standard output (both channels when merged), up to the first NUL

    bool succeeded() const { return started && !timedOut && !cancelled && !crashed && exitCode == 0; }
};

// One adb run (program Utils::getAdbPath(), an argument list) on the GUI
// thread that never blocks the window: start() reports through done(), run()
// waits in a local event loop. Starting is bounded (START_LIMIT_MS),
// finishing by the caller's limit (none for a negative one); cancel() and
// the destructor kill a running child and reap it.
class AdbCall : public QObject
{
    Q_OBJECT

public:
    static constexpr int START_LIMIT_MS = 5000;
    static constexpr int NO_FINISH_LIMIT = -1;

    explicit AdbCall(QObject* parent = nullptr);
    ~AdbCall() override;

    void start(const QStringList& arguments, int finishMs, bool mergeChannels);
    AdbOutcome run(const QStringList& arguments, int finishMs, bool mergeChannels);
    void cancel();
    bool isActive() const { return active; }
    QString commandText() const;

signals:
    void started();
    void done(const AdbOutcome& outcome);

private:
    void onStarted();
    void onFinished(int exitCode, int exitStatus);
    void onError(int error);
    void onLimit();
    void finish();
    void stopChild();

    std::unique_ptr<QProcess> process;
    QPointer<QProcess> retired; // the previous child, deleted later
    QTimer limit;
    QStringList arguments;
    int finishMs = NO_FINISH_LIMIT;
    bool active = false;
    AdbOutcome outcome;
};
