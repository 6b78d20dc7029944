#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes a fixture file; a test cannot go on without it, so a failure ends
// the program (usable where QVERIFY cannot return).
inline void writeTestFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}
