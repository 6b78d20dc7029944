// A file written beside its final name and moved there once complete: the
// final name holds the whole file or what it held before, never a part; a
// temporary that nobody holds is a leftover, started over by the next
// writer; a second writer of the same file is refused.

#include "FileSizeLimit.h"
#include "PartFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray OLD_BYTES("the file of before");
const QByteArray NEW_BYTES("the whole new file");

} // namespace

class TestPartFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString target() const { return m_dir.filePath(QStringLiteral("image.bin")); }
    QString part() const { return target() + QStringLiteral(".part"); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            const QString path = m_dir.filePath(name);
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    }

    void names()
    {
        QCOMPARE(PartFile::partNameOf(QStringLiteral("/a/b.zip")), QStringLiteral("/a/b.zip.part"));
        QVERIFY(PartFile::isPartName(QStringLiteral("/a/b.zip.part")));
        QVERIFY(!PartFile::isPartName(QStringLiteral("/a/b.zip")));
        PartFile file(target());
        QCOMPARE(file.fileName(), part());
        QCOMPARE(file.finalName(), target());
        file.setFinalName(m_dir.filePath(QStringLiteral("other.bin")));
        QCOMPARE(file.fileName(), m_dir.filePath(QStringLiteral("other.bin.part")));
    }

    // Until the commit the final name keeps the file of before; then it
    // holds the new one, and nothing else is left.
    void commitReplacesTheFileInOneStep()
    {
        writeTestFile(target(), OLD_BYTES);
        PartFile file(target());
        QVERIFY2(file.openForWriting(), qPrintable(file.errorString()));
        QCOMPARE(file.write(NEW_BYTES), qint64(NEW_BYTES.size()));
        QVERIFY(file.flush());
        QCOMPARE(readTestFile(target()), OLD_BYTES);
        QCOMPARE(readTestFile(part()), NEW_BYTES);
        QVERIFY2(file.commit(), qPrintable(file.errorString()));
        QVERIFY(!file.isOpen());
        QCOMPARE(readTestFile(target()), NEW_BYTES);
        QVERIFY(!QFile::exists(part()));
    }

    void droppedFileLeavesTheOneOfBefore_data()
    {
        QTest::addColumn<bool>("byDestructor");
        QTest::newRow("discard") << false;
        QTest::newRow("destroyed while open") << true;
    }

    void droppedFileLeavesTheOneOfBefore()
    {
        QFETCH(bool, byDestructor);
        writeTestFile(target(), OLD_BYTES);
        {
            PartFile file(target());
            QVERIFY(file.openForWriting());
            file.write("half");
            if (!byDestructor)
                file.discard();
        }
        QCOMPARE(readTestFile(target()), OLD_BYTES);
        QVERIFY(!QFile::exists(part()));
    }

    // What a killed run left (a temporary nobody holds) is never kept: the
    // next writer starts it over.
    void leftoverIsStartedOver()
    {
        writeTestFile(part(), "a much longer piece of a file that a killed run left behind");
        QVERIFY(PartFile::isLeftover(part()));
        PartFile file(target());
        QVERIFY(file.openForWriting());
        QCOMPARE(QFileInfo(part()).size(), qint64(0));
        QVERIFY(!PartFile::isLeftover(part()));
        file.write(NEW_BYTES);
        QVERIFY(file.commit());
        QCOMPARE(readTestFile(target()), NEW_BYTES);
    }

    // Two writers of one file never mix their bytes: the second is refused
    // and leaves the first's temporary alone.
    void secondWriterIsRefused()
    {
        PartFile first(target());
        QVERIFY(first.openForWriting());
        first.write(NEW_BYTES);
        QVERIFY(first.flush());
        PartFile second(target());
        QVERIFY(!second.openForWriting());
        QCOMPARE(second.errorString(), part() + QStringLiteral(" is being written by another download"));
        QVERIFY(!PartFile::isLeftover(part()));
        QVERIFY(!PartFile::removeLeftover(part()));
        second.discard();
        QCOMPARE(readTestFile(part()), NEW_BYTES);
        QVERIFY(first.commit());
        QCOMPARE(readTestFile(target()), NEW_BYTES);
    }

    void leftoverRemoval()
    {
        QVERIFY(PartFile::removeLeftover(part())); // nothing there
        writeTestFile(part(), "left");
        QVERIFY(PartFile::removeLeftover(part()));
        QVERIFY(!QFile::exists(part()));
    }

    // A child process started while the temporary is written does not
    // inherit it: once the writer lets go, nobody holds it.
    void childProcessesDoNotHoldIt()
    {
        PartFile file(target());
        QVERIFY(file.openForWriting());
        QProcess child;
        child.start(QStringLiteral("cat"), QStringList());
        QVERIFY(child.waitForStarted());
        file.QFile::close();
        const bool leftover = PartFile::isLeftover(part());
        child.kill();
        child.waitForFinished();
        QVERIFY(leftover);
    }

    // A write the disk cuts short fails with the system's reason, whatever
    // part of it went.
    void aRefusedWriteSaysWhy()
    {
        writeTestFile(target(), OLD_BYTES);
        PartFile file(target());
        QVERIFY(file.openForWriting());
        {
            const FileSizeLimit full(1000);
            QVERIFY(full.isValid());
            QCOMPARE(file.write(QByteArray(4096, 'x')), qint64(-1));
        }
        QCOMPARE(file.errorString(), QString::fromLatin1(FileSizeLimit::REASON));
        file.discard();
        QCOMPARE(readTestFile(target()), OLD_BYTES);
        QVERIFY(!QFile::exists(part()));
    }

    void refusedTargets_data()
    {
        QTest::addColumn<bool>("finalIsFolder");
        QTest::addColumn<QString>("reasonEnd");
        QTest::newRow("the final name is a folder") << true << ": Is a directory";
        QTest::newRow("the temporary is a link") << false << ": Too many levels of symbolic links";
    }

    void refusedTargets()
    {
        QFETCH(bool, finalIsFolder);
        QFETCH(QString, reasonEnd);
        const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere.bin"));
        writeTestFile(elsewhere, OLD_BYTES);
        if (finalIsFolder)
            QVERIFY(QDir().mkpath(target()));
        else
            QVERIFY(QFile::link(elsewhere, part()));
        PartFile file(target());
        QVERIFY(!file.openForWriting());
        QVERIFY2(file.errorString().endsWith(reasonEnd), qPrintable(file.errorString()));
        QCOMPARE(readTestFile(elsewhere), OLD_BYTES);
        QCOMPARE(QFileInfo(target()).isDir(), finalIsFolder);
    }

    // A temporary that cannot take the final name is dropped, and the
    // failure says why.
    void commitThatCannotReplace()
    {
        PartFile file(target());
        QVERIFY(file.openForWriting());
        file.write(NEW_BYTES);
        QVERIFY(QDir().mkpath(target()));
        writeTestFile(target() + QStringLiteral("/inside"), OLD_BYTES);
        QVERIFY(!file.commit());
        QVERIFY2(file.errorString().startsWith(QStringLiteral("Cannot replace ") + target() + QStringLiteral(": ")),
                 qPrintable(file.errorString()));
        QVERIFY(!file.isOpen());
        QVERIFY(!QFile::exists(part()));
        QCOMPARE(readTestFile(target() + QStringLiteral("/inside")), OLD_BYTES);
    }
};

QTEST_GUILESS_MAIN(TestPartFile)
#include "tst_partfile.moc"
