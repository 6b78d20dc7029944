#include "AutoUpdater.h"
#include "UpdaterOutput.h"

#include <QtTest>

using UpdaterOutput::Command;

Q_DECLARE_METATYPE(Command::Kind)

class TestUpdaterOutput : public QObject
{
    Q_OBJECT

private slots:
    void takeLines_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("rest");
        QTest::newRow("one line") << QStringList{"Progress 5 10\n"} << QStringList{"Progress 5 10"} << "";
        QTest::newRow("runs of line ends") << QStringList{"a\r\nb\n\n\rc\r"} << QStringList{"a", "b", "c"} << "";
        QTest::newRow("unterminated remainder kept")
            << QStringList{"a\nProgr"} << QStringList{"a"} << "Progr";
        QTest::newRow("split over two reads")
            << QStringList{"Progr", "ess 5 10\n"} << QStringList{"Progress 5 10"} << "";
        QTest::newRow("only line ends") << QStringList{"\r\n\n"} << QStringList{} << "";
        QTest::newRow("nothing") << QStringList{""} << QStringList{} << "";
    }

    void takeLines()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, lines);
        QFETCH(QString, rest);
        QString buffer;
        QStringList taken;
        for (const QString& chunk : chunks)
            taken += UpdaterOutput::takeLines(buffer, chunk);
        QCOMPARE(taken, lines);
        QCOMPARE(buffer, rest);
    }

    void chunkTextEndsAtTheFirstNul()
    {
        QCOMPARE(UpdaterOutput::chunkText(QByteArray("Message x\n\0junk", 16)), QStringLiteral("Message x\n"));
        QCOMPARE(UpdaterOutput::chunkText(QByteArray("gr\xc3\xbc\xc3\x9f")), QStringLiteral("grüß"));
    }

    void parseCommand_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Command::Kind>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("text");
        QTest::newRow("progress") << "Progress 5 10" << Command::Progress << 5 << 10 << "";
        QTest::newRow("progress, extra blanks") << "Progress  5   10 " << Command::Progress << 5 << 10 << "";
        QTest::newRow("progress, one number") << "Progress 5" << Command::Ignored << 0 << 0 << "";
        QTest::newRow("progress, not a number") << "Progress a 10" << Command::Ignored << 0 << 0 << "";
        QTest::newRow("progress, three numbers") << "Progress 1 2 3" << Command::Ignored << 0 << 0 << "";
        QTest::newRow("message") << "Message  Downloading 3 files " << Command::Message << 0 << 0
                                 << "Downloading 3 files";
        QTest::newRow("message of blanks") << "Message    " << Command::Ignored << 0 << 0 << "";
        QTest::newRow("update https") << "Update https://updates.example.test/bnx/update.xml " << Command::Update
                                      << 0 << 0 << "https://updates.example.test/bnx/update.xml";
        QTest::newRow("update http refused") << "Update http://updates.example.test/update.xml"
                                             << Command::RefusedUpdate << 0 << 0
                                             << "http://updates.example.test/update.xml";
        QTest::newRow("update file refused") << "Update file:///tmp/update.xml" << Command::RefusedUpdate << 0 << 0
                                             << "file:///tmp/update.xml";
        QTest::newRow("update without host refused") << "Update https:///x.xml" << Command::RefusedUpdate << 0 << 0
                                                     << "https:///x.xml";
        QTest::newRow("update of blanks") << "Update  " << Command::Ignored << 0 << 0 << "";
        QTest::newRow("no blank") << "Progress" << Command::Unknown << 0 << 0 << "";
        QTest::newRow("other word") << "Downloading something" << Command::Unknown << 0 << 0 << "";
        QTest::newRow("word is case-sensitive") << "progress 5 10" << Command::Unknown << 0 << 0 << "";
    }

    void parseCommand()
    {
        QFETCH(QString, line);
        QFETCH(Command::Kind, kind);
        const Command command = UpdaterOutput::parseCommand(line);
        QCOMPARE(command.kind, kind);
        if (kind == Command::Progress) {
            QTEST(command.value, "value");
            QTEST(command.maximum, "maximum");
        } else {
            QTEST(command.text, "text");
        }
    }

    void commandText()
    {
        QCOMPARE(UpdaterOutput::commandText(QStringLiteral("/opt/bnx/AutoUpdater"),
                                            {QStringLiteral("--check"), QStringLiteral("a b")}),
                 QStringLiteral("\"/opt/bnx/AutoUpdater\" \"--check\" \"a b\""));
        QCOMPARE(UpdaterOutput::commandText(QStringLiteral("x"), {}), QStringLiteral("\"x\""));
        // An update address with a login: the log never shows its password.
        QCOMPARE(UpdaterOutput::commandText(QStringLiteral("x"),
                                            {QStringLiteral("--remote-xml"),
                                             QStringLiteral("https://bob:hunter%202@updates.example/update.xml")}),
                 QStringLiteral("\"x\" \"--remote-xml\" \"https://updates.example/update.xml\""));
    }

    void isNewerVersion_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("localBuild");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("remoteBuild");
        QTest::addColumn<bool>("newer");
        QTest::newRow("same") << "4.4.4" << "0" << "4.4.4" << "0" << false;
        QTest::newRow("newer build") << "4.4.4" << "0" << "4.4.4" << "1" << true;
        QTest::newRow("older build") << "4.4.4" << "3" << "4.4.4" << "1" << false;
        QTest::newRow("newer major") << "4.4.4" << "9" << "5.0.0" << "0" << true;
        QTest::newRow("older major, newer minor") << "4.4.4" << "0" << "3.9.9" << "9" << false;
        QTest::newRow("newer patch, numeric compare") << "4.4.9" << "0" << "4.4.10" << "0" << true;
        QTest::newRow("newer minor") << "4.4.4" << "0" << "4.5.0" << "0" << true;
        QTest::newRow("two fields") << "4.4" << "0" << "4.5.0" << "0" << false;
        QTest::newRow("four fields") << "4.4.4" << "0" << "4.4.4.1" << "0" << false;
    }

    void isNewerVersion()
    {
        QFETCH(QString, local);
        QFETCH(QString, localBuild);
        QFETCH(QString, remote);
        QFETCH(QString, remoteBuild);
        QTEST(AutoUpdater::isNewerVersion({local, localBuild}, {remote, remoteBuild}), "newer");
    }
};

QTEST_GUILESS_MAIN(TestUpdaterOutput)
#include "tst_updateroutput.moc"
