/*
 * Checks the validation helpers used by the options: the form of the GP flag text, the reason a
 * folder may not be deleted, and the message given for an XML or JSON log template. Every check is
 * table driven: a _data slot lists the rows, and the matching slot fetches each row and compares
 * the OptionsChecks result with it. initTestCase builds a fake program folder and a link to the
 * home folder inside a temporary folder, and creates a download folder under the real home folder,
 * so the refusal rows can name real paths. The expected messages are exact English texts, so any
 * change in their wording fails these tests.
 */
#include "OptionsChecks.h"

#include "AppSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestOptionsChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void gpFlagForm_data();
    void gpFlagForm();
    void deletionRefusal_data();
    void deletionRefusal();
    void xmlTemplate_data();
    void xmlTemplate();
    void jsonTemplate_data();
    void jsonTemplate();

private:
    // Lives for the whole test case because the refusal rows name paths inside it. It lies outside
    // home, so the program-folder rows cannot also be caught by the home-folder rules.
    QTemporaryDir outside; // beside the home folder, not in it
    QString programFolder;
};

void TestOptionsChecks::initTestCase()
{
    QVERIFY(outside.isValid());
    programFolder = outside.filePath(QStringLiteral("opt/brannox/bin"));
    QVERIFY(QDir().mkpath(programFolder));
    // Created in the user's real home folder, not in the temporary one, and left there afterwards;
    // the "download folder" row expects no refusal for it.
    QVERIFY(QDir().mkpath(QDir::home().filePath(QStringLiteral(".flasher/.download"))));
    // The link lets the "link to home" row check that a link is resolved before the path is
    // compared with home.
    QVERIFY(QFile::link(QDir::homePath(), outside.filePath(QStringLiteral("home-link"))));
}

void TestOptionsChecks::gpFlagForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Taken together, the rows accept only "0x" followed by one to eight hexadecimal digits in
    // either case. An upper-case X, a ninth digit, a non-hexadecimal letter, or a blank or line
    // break before or after the text is refused.
    QTest::newRow("default") << QStringLiteral("0x80000045") << true;
    QTest::newRow("one digit") << QStringLiteral("0x1") << true;
    QTest::newRow("mixed case") << QStringLiteral("0xABcd12eF") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("prefix only") << QStringLiteral("0x") << false;
    QTest::newRow("no prefix") << QStringLiteral("80000045") << false;
    QTest::newRow("upper-case X") << QStringLiteral("0X80000045") << false;
    QTest::newRow("nine digits") << QStringLiteral("0x800000451") << false;
    QTest::newRow("not hexadecimal") << QStringLiteral("0x8000004G") << false;
    QTest::newRow("leading blank") << QStringLiteral(" 0x80") << false;
    QTest::newRow("trailing line break") << QStringLiteral("0x80\n") << false;
}

void TestOptionsChecks::gpFlagForm()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(OptionsChecks::isValidGpFlag(text), valid);
}

void TestOptionsChecks::deletionRefusal_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    const QString home = QDir::homePath();
    // An empty expected reason means the folder may be deleted. A path made only of blanks counts
    // as unset, not as relative, so the blank test comes before the absolute-path test.
    QTest::newRow("empty") << QString() << QStringLiteral("no directory is set");
    QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("no directory is set");
    QTest::newRow("relative") << QStringLiteral(".flasher/.download") << QStringLiteral("the path is not absolute");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("the path is not absolute");
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("it is the root of the file system");
    // "/tmp/.." must be cleaned to "/" before the comparison, so a root written another way still
    // meets the root rule.
    QTest::newRow("root through ..") << QStringLiteral("/tmp/..")
                                     << QStringLiteral("it is the root of the file system");
    QTest::newRow("home") << home << QStringLiteral("it is your home folder");
    QTest::newRow("home with a slash") << home + QLatin1Char('/') << QStringLiteral("it is your home folder");
    QTest::newRow("link to home") << outside.filePath(QStringLiteral("home-link"))
                                  << QStringLiteral("it is your home folder");
    // The parent of home (for example "/home" for "/home/user") holds home and gets its own
    // wording, unlike home itself.
    QTest::newRow("above home") << QFileInfo(home).absolutePath() << QStringLiteral("it holds your home folder");
    QTest::newRow("program folder") << programFolder << QStringLiteral("it is the program's folder");
    QTest::newRow("above program folder") << outside.filePath(QStringLiteral("opt"))
                                          << QStringLiteral("it holds the program's folder");
    QTest::newRow("download folder") << home + QStringLiteral("/.flasher/.download") << QString();
    QTest::newRow("missing folder") << outside.filePath(QStringLiteral("nowhere")) << QString();
    // "bin-old" starts with the same characters as "bin" but is not inside it. This row passes
    // only if the check compares whole path components, not text prefixes.
    QTest::newRow("name sharing the program folder's start") << programFolder + QStringLiteral("-old") << QString();
}

void TestOptionsChecks::deletionRefusal()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QCOMPARE(OptionsChecks::deletionRefusal(path, programFolder), reason);
}

void TestOptionsChecks::xmlTemplate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");
    QTest::newRow("default template") << AppSettings::DEFAULT_FLASH_LOG_CONTENT << true
                                      << QStringLiteral("Your log is a valid XML document");
    // A failure message is built as a header, the parser's own error text, then "Line n" and
    // "Column n", each on its own line.
    QTest::newRow("tag mismatch on line 3")
        << QStringLiteral("<LOG>\n<A>x</A>\n</B>") << false
        << QStringLiteral("Your log is NOT a valid XML document\nOpening and ending tag mismatch.\nLine 3\nColumn 4");
    QTest::newRow("JSON text") << QStringLiteral("{\"a\": 1}") << false
                               << QStringLiteral("Your log is NOT a valid XML document\nStart tag expected.\n"
                                                 "Line 1\nColumn 1");
    QTest::newRow("empty") << QString() << false
                           << QStringLiteral("Your log is NOT a valid XML document\nPremature end of document.\n"
                                             "Line 1\nColumn 0");
}

void TestOptionsChecks::xmlTemplate()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    // Both the flag and the full message are compared, so the text the user sees is fixed as well
    // as the verdict.
    const OptionsChecks::TemplateCheck check = OptionsChecks::checkXmlTemplate(text);
    QCOMPARE(check.valid, valid);
    QCOMPARE(check.message, message);
}

void TestOptionsChecks::jsonTemplate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");
    const QString invalid = QStringLiteral("Your log is NOT a valid JSon document");
    QTest::newRow("object") << QStringLiteral("{\"result\": \"${status}\", \"errno\": 0}") << true
                            << QStringLiteral("Your log is a valid JSon document");
    QTest::newRow("array") << QStringLiteral("[1, 2]") << true << QStringLiteral("Your log is a valid JSon document");
    QTest::newRow("default XML template") << AppSettings::DEFAULT_FLASH_LOG_CONTENT << false
                                          << invalid + QStringLiteral("\nillegal value\nLine 1\nColumn 1");
    QTest::newRow("unterminated array on line 4") << QStringLiteral("{\n\"a\": [1,\n 2\n}") << false
                                                  << invalid + QStringLiteral("\nunterminated array\nLine 4\nColumn 1");
    // The column counts characters, not the bytes of their encoding.
    QTest::newRow("comma before the end, after a non-ASCII name")
        << QStringLiteral("{\"r\u00e9sultat\":1,}") << false
        << invalid + QStringLiteral("\nobject is missing after a comma\nLine 1\nColumn 15");
    // Empty or blanks-only text gives only the header line, with no error text, line or column.
    QTest::newRow("no value") << QString() << false << invalid;
    QTest::newRow("blanks only") << QStringLiteral(" \n\t") << false << invalid;
}

void TestOptionsChecks::jsonTemplate()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    const OptionsChecks::TemplateCheck check = OptionsChecks::checkJsonTemplate(text);
    QCOMPARE(check.valid, valid);
    QCOMPARE(check.message, message);
}

QTEST_GUILESS_MAIN(TestOptionsChecks)
#include "tst_optionschecks.moc"
