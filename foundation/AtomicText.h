#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>

// A process-wide text that one thread replaces while others read it: every
// read returns a whole copy. An optional provider computes the initial value
// on first use (for values that depend on the environment, such as $HOME).
class AtomicText
{
public:
    using Provider = QString (*)();

    AtomicText() = default;
    explicit AtomicText(const char* initial) : m_value(QString::fromUtf8(initial)), m_set(true) {}
    explicit AtomicText(Provider provider) : m_provider(provider) {}

    AtomicText(const AtomicText&) = delete;
    AtomicText& operator=(const AtomicText&) = delete;

    QString load() const
    {
        QMutexLocker locker(&m_lock);
        if (!m_set && m_provider) {
            m_value = m_provider();
            m_set = true;
        }
        return m_value;
    }

    void store(const QString& value)
    {
        QMutexLocker locker(&m_lock);
        m_value = value;
        m_set = true;
    }

    operator QString() const { return load(); }
    AtomicText& operator=(const QString& value)
    {
        store(value);
        return *this;
    }

private:
    mutable QMutex m_lock;
    mutable QString m_value;
    mutable bool m_set = false;
    Provider m_provider = nullptr;
};
