// The lock of a folder at work: held by one object at a time, and by no
// tool that a thread started while it was held, so that a tool which runs on
// after the work ended never keeps a folder locked (the next run would take
// it for one still at work and leave it).

#include "FolderLock.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestFolderLock : public QObject
{
    Q_OBJECT

private slots:
    void childProcessesDoNotHoldIt()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        auto held = std::make_unique<FolderLock>(folder.path(), FolderLock::Mode::Try);
        QVERIFY(held->isHeld());
        QVERIFY(!FolderLock(folder.path(), FolderLock::Mode::Try).isHeld());
        QProcess child;
        child.start(QStringLiteral("cat"), QStringList());
        QVERIFY(child.waitForStarted());
        held.reset();
        const bool free = FolderLock(folder.path(), FolderLock::Mode::Try).isHeld();
        const bool childRan = child.state() == QProcess::Running;
        child.kill();
        child.waitForFinished();
        QVERIFY(childRan);
        QVERIFY(free);
    }
};

QTEST_GUILESS_MAIN(TestFolderLock)
#include "tst_folderlock.moc"
