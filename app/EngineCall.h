#pragma once

#include <QObject>

#include <functional>

// Runs a call in the thread of an object of the engine (the FlashManager)
// and waits for it, as a blocking queued call would, but with the caller's
// events flowing (user input excluded). The engine's workers may ask the
// window thread a question with a blocking queued signal (an information
// box); a plain blocking call from that thread would wait for the engine
// while the engine waits for it. Called from the object's own thread, or
// when that thread does not run, the call runs at once.
namespace EngineCall {

void run(QObject* target, const std::function<void()>& call);

template <typename T>
T result(QObject* target, const std::function<T()>& call)
{
    T value{};
    run(target, [&] { value = call(); });
    return value;
}

} // namespace EngineCall
