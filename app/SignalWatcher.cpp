/*
 * Carries SIGINT and SIGTERM out of signal context through a static non-blocking pipe. The handler
 * writes each signal number as one byte, a QSocketNotifier on the read end wakes the owner's event
 * loop, and readSignal turns the bytes back into signalReceived emissions.
 */
#include "SignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

int SignalWatcher::pipeFds[2] = {-1, -1};

namespace {
const int WATCHED_SIGNALS[] = {SIGINT, SIGTERM};
}

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent)
{
    // A second watcher while the pipe is open, or a failing pipe2, leaves notifier null, so
    // isActive() is false and its destructor touches neither the pipe nor the handlers.
    if (pipeFds[0] >= 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignal);
    struct sigaction action = {};
    action.sa_handler = &SignalWatcher::handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : WATCHED_SIGNALS)
        sigaction(number, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    if (!notifier)
        return;
    for (int number : WATCHED_SIGNALS)
        std::signal(number, SIG_DFL);
    delete notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void SignalWatcher::handler(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
}

void SignalWatcher::readSignal()
{
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1)
        emit signalReceived(byte);
}
