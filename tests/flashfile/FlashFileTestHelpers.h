#pragma once

// Helpers shared by the flash-file model tests: temporary folders under the
// isolated test folder, small files and 7z archives (log messages: LogCapture).

#include "LogCapture.h"
#include "SevenZipRunner.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

inline QString testTempRoot()
{
    const QString root = qEnvironmentVariable("BNX_TEST_TMP");
    return root.isEmpty() ? QDir::tempPath() : root;
}

inline std::unique_ptr<QTemporaryDir> makeTempDir()
{
    auto dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/ff-XXXXXX"));
    return dir;
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// Runs the real 7z: "7z a <archive> <extra...> <names...>" in `folder`.
inline bool makeArchive(const QString& archive, const QString& folder, const QStringList& names,
                        const QStringList& extra = QStringList())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("7z"), QStringList{QStringLiteral("a"), archive} + extra + names);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << "7z a failed:" << process.readAll();
        return false;
    }
    return true;
}

// A small executable written by a test to stand in for 7z.
inline QString writeFakeTool(const QString& path, const QByteArray& script)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write("#!/bin/sh\n" + script);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A minimal flash.xml around `body`.
inline QByteArray flashXml(const QByteArray& body, const QByteArray& rootAttributes = QByteArray())
{
    return "<?xml version=\"1.0\"?>\n<flashfile" + (rootAttributes.isEmpty() ? QByteArray() : " " + rootAttributes) +
           ">\n" + body + "\n</flashfile>\n";
}

// A fresh temporary folder for each test and the real 7z, for tests that put
// a stand-in 7z in its place now and then.
class SevenZipTestFolder
{
public:
    // For initTestCase: remembers the 7z the runner uses; false when it is
    // not an executable.
    bool rememberRealSevenZip()
    {
        m_realSevenZip = SevenZipRunner::program();
        return QFileInfo(m_realSevenZip).isExecutable();
    }

    // For init: a new folder, and the real 7z back in place.
    bool renew()
    {
        m_dir = makeTempDir();
        SevenZipRunner::setProgram(m_realSevenZip);
        return m_dir->isValid();
    }

    QString path() const { return m_dir->path(); }
    QString path(const QString& name) const { return m_dir->filePath(name); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_realSevenZip;
};
