/*
 * Checks XQuerySpid: load reads an XML database of vendors, platform families, product lines and
 * hardware, and lookup fills the names of a SpidInfo from its four ids. As the tests show, lookup
 * goes down level by level, setting each name it finds and stopping at the first miss, while load
 * either replaces the whole database or, when it fails, keeps the one loaded before. init gives
 * every test a fresh LogCapture, and writeFile puts each test's XML in a shared temporary
 * directory.
 */
#include "LogCapture.h"
#include "MessageHandler.h"
#include "XQuerySpid.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One chain, from vendor 0x0001 down to hardware 0x000A, used as the earlier valid database that a
// failed load must leave in place.
const char* const kSmallDatabase = R"(<?xml version="1.0" encoding="UTF-8"?>
<spid_database version="1">
  <vendor id="0x0001" name="Vendor One">
    <platform_family id="0x0002" name="Family Two" comment="c">
      <product_line id="0x0003" name="Line Three">
        <hardware id="0x000A" name="Hardware A"/>
      </product_line>
    </platform_family>
  </vendor>
</spid_database>
)";

// Sets only the four id fields; the name fields keep their defaults, so a test can see which ones
// lookup filled.
SpidInfo ids(const QString& vendor, const QString& family, const QString& line, const QString& hardware)
{
    SpidInfo info;
    info.vendor_id = vendor;
    info.platform_family_id = family;
    info.product_line_id = line;
    info.hardware_id = hardware;
    return info;
}

} // namespace

class TestXQuerySpid : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void builtInDatabaseNamesSimulatorBoards();
    void builtInDatabaseHoldsEveryLevel();
    void lookupWithoutDatabaseFails();
    void missingFileFailsSilentlyAndKeepsDatabase();
    void malformedXmlNamesLineAndColumn();
    void wrongRootElement();
    void missingAttributeFailsWholeLoad_data();
    void missingAttributeFailsWholeLoad();
    void laterDuplicateVendorReplacesEarlier();
    void hardwareOutsideProductLineIsIgnored();
    void idsAreExactText_data();
    void idsAreExactText();
    void partialLookupKeepsNamesFoundBeforeMiss();

private:
    QString writeFile(const QString& name, const QByteArray& content);

    QTemporaryDir m_dir;
    // Replaced in init, so each test captures only its own messages.
    std::unique_ptr<LogCapture> m_log;
};

void TestXQuerySpid::init()
{
    m_log = std::make_unique<LogCapture>();
}

// Truncate lets tests reuse names such as small.xml in the shared directory; a file that cannot be
// opened stops the run with qFatal instead of returning a bad path.
QString TestXQuerySpid::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    return path;
}

// The default path is expected to hold the simulator boards, whose four ids all resolve, with no
// warning from the load.
void TestXQuerySpid::builtInDatabaseNamesSimulatorBoards()
{
    XQuerySpid spid;
    QVERIFY(spid.load(XQuerySpid::defaultDatabasePath));
    SpidInfo info = ids("0x0001", "0x00A1", "0x0001", "0x0002");
    QVERIFY(spid.lookup(info));
    QCOMPARE(info.vendor, QStringLiteral("Tolvex Corporation"));
    QCOMPARE(info.platform_family, QStringLiteral("Simboard"));
    QCOMPARE(info.product_line, QStringLiteral("Simboard Phone"));
    QCOMPARE(info.hardware, QStringLiteral("Simboard Phone PVT"));
    QVERIFY(m_log->texts(WARNING).isEmpty());
}

// Loads the same built-in database through its resource path and resolves chains from two vendors,
// one of them with a hardware id holding a hex letter.
void TestXQuerySpid::builtInDatabaseHoldsEveryLevel()
{
    XQuerySpid spid;
    QVERIFY(spid.load(QStringLiteral(":database/database/spid_database.xml")));
    SpidInfo partner = ids("0x0002", "0x0002", "0x0010", "0x0002");
    QVERIFY(spid.lookup(partner));
    QCOMPARE(partner.vendor, QStringLiteral("Harwick Mobile"));
    QCOMPARE(partner.hardware, QStringLiteral("Aurel PV1"));
    // The ids of devsim's MOS phone scenario.
    SpidInfo scenarioPhone = ids("0x0001", "0x0002", "0x0003", "0x0004");
    QVERIFY(spid.lookup(scenarioPhone));
    QCOMPARE(scenarioPhone.product_line, QStringLiteral("Merrow MW2200"));
    QCOMPARE(scenarioPhone.hardware, QStringLiteral("MW2200 PR4"));
    SpidInfo hexLetter = ids("0x0001", "0x0002", "0x0001", "0x000A");
    QVERIFY(spid.lookup(hexLetter));
    QCOMPARE(hexLetter.hardware, QStringLiteral("MW2100 PR3 LTE"));
}

// Before any load, lookup fails and leaves the names untouched.
void TestXQuerySpid::lookupWithoutDatabaseFails()
{
    XQuerySpid spid;
    QVERIFY(!spid.isLoaded());
    SpidInfo info = ids("0x0001", "0x0002", "0x0003", "0x000A");
    QVERIFY(!spid.lookup(info));
    QVERIFY(info.vendor.isEmpty());
}

// A missing file returns false without any log message, and the small database loaded before still
// answers lookups.
void TestXQuerySpid::missingFileFailsSilentlyAndKeepsDatabase()
{
    XQuerySpid spid;
    QVERIFY(spid.load(writeFile("small.xml", kSmallDatabase)));
    // Drops the first load's messages so that only those of the failed load are checked.
    m_log->clear();
    QVERIFY(!spid.load(m_dir.filePath("absent.xml")));
    QVERIFY(m_log->all().isEmpty());
    SpidInfo info = ids("0x0001", "0x0002", "0x0003", "0x000A");
    QVERIFY(spid.lookup(info));
    QCOMPARE(info.hardware, QStringLiteral("Hardware A"));
}

// The vendor is never closed, so parsing fails at the closing root tag on the fourth line of the
// file; the one warning must give that line and a column in parentheses.
void TestXQuerySpid::malformedXmlNamesLineAndColumn()
{
    XQuerySpid spid;
    QVERIFY(spid.load(writeFile("small.xml", kSmallDatabase)));
    m_log->clear();
    const QByteArray broken = "<?xml version=\"1.0\"?>\n<spid_database>\n  <vendor id=\"1\" name=\"x\">\n</spid_database>\n";
    QVERIFY(!spid.load(writeFile("broken.xml", broken)));
    const QStringList texts = m_log->texts(WARNING);
    QCOMPARE(texts.size(), 1);
    // Fixes the prefix, the line and a numeric column, but not the parser's own message text.
    static const QRegularExpression shape(QStringLiteral("^Fail to load SPID database : .+ \\(4,\\d+\\)$"));
    QVERIFY2(shape.match(texts.first()).hasMatch(), qPrintable(texts.first()));
    SpidInfo info = ids("0x0001", "0x0002", "0x0003", "0x000A");
    QVERIFY(spid.lookup(info)); // the earlier database stays
}

// A root element other than spid_database is rejected as an invalid format, and with nothing
// loaded before, the object stays unloaded.
void TestXQuerySpid::wrongRootElement()
{
    XQuerySpid spid;
    QVERIFY(!spid.load(writeFile("root.xml", "<database><vendor id=\"0x1\" name=\"v\"/></database>")));
    QCOMPARE(m_log->texts(WARNING), QStringList{"Fail to load SPID database : Invalid file format"});
    QVERIFY(!spid.isLoaded());
}

// Each file opens with a valid vendor 0x0009 and then leaves out a required id or name at one
// level; the warning names that level as vendor, platform, product or hardware.
void TestXQuerySpid::missingAttributeFailsWholeLoad_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");

    const QByteArray head = "<spid_database><vendor id=\"0x0009\" name=\"Early\"/>";
    QTest::newRow("vendor without name")
        << head + "<vendor id=\"0x0001\"/></spid_database>"
        << "Fail to load SPID database : Invalid vendor format";
    QTest::newRow("vendor without id")
        << head + "<vendor name=\"n\"/></spid_database>"
        << "Fail to load SPID database : Invalid vendor format";
    QTest::newRow("platform family without id")
        << head + "<vendor id=\"0x1\" name=\"v\"><platform_family name=\"p\"/></vendor></spid_database>"
        << "Fail to load SPID database : Invalid platform format";
    QTest::newRow("product line without name")
        << head + "<vendor id=\"0x1\" name=\"v\"><platform_family id=\"0x2\" name=\"p\">"
                  "<product_line id=\"0x3\"/></platform_family></vendor></spid_database>"
        << "Fail to load SPID database : Invalid product format";
    // The bad hardware follows a valid sibling, so every element is checked, not just the first of
    // its level.
    QTest::newRow("hardware without name, deep in the file")
        << head + "<vendor id=\"0x1\" name=\"v\"><platform_family id=\"0x2\" name=\"p\">"
                  "<product_line id=\"0x3\" name=\"l\"><hardware id=\"0x4\" name=\"ok\"/><hardware id=\"0x5\"/>"
                  "</product_line></platform_family></vendor></spid_database>"
        << "Fail to load SPID database : Invalid hardware format";
}

void TestXQuerySpid::missingAttributeFailsWholeLoad()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    XQuerySpid spid;
    QVERIFY(spid.load(writeFile("small.xml", kSmallDatabase)));
    m_log->clear();
    QVERIFY(!spid.load(writeFile("bad.xml", content)));
    QCOMPARE(m_log->texts(WARNING), QStringList{warning});
    // Nothing of the failed file is kept: its first, valid vendor is unknown.
    SpidInfo early = ids("0x0009", "", "", "");
    QVERIFY(!spid.lookup(early));
    QVERIFY(early.vendor.isEmpty());
    SpidInfo old = ids("0x0001", "0x0002", "0x0003", "0x000A");
    QVERIFY(spid.lookup(old));
}

// Two vendors share id 0x1; the second replaces the first with all its children, so the old family
// 0x2 is gone and lookup stops after setting the vendor name to Second.
void TestXQuerySpid::laterDuplicateVendorReplacesEarlier()
{
    const QByteArray content =
        "<spid_database>"
        "<vendor id=\"0x1\" name=\"First\"><platform_family id=\"0x2\" name=\"Old family\">"
        "<product_line id=\"0x3\" name=\"l\"><hardware id=\"0x4\" name=\"h\"/></product_line>"
        "</platform_family></vendor>"
        "<vendor id=\"0x1\" name=\"Second\"><platform_family id=\"0x7\" name=\"New family\">"
        "<product_line id=\"0x3\" name=\"l\"><hardware id=\"0x4\" name=\"h\"/></product_line>"
        "</platform_family></vendor>"
        "</spid_database>";
    XQuerySpid spid;
    QVERIFY(spid.load(writeFile("dup.xml", content)));
    SpidInfo oldChain = ids("0x1", "0x2", "0x3", "0x4");
    QVERIFY(!spid.lookup(oldChain));
    QCOMPARE(oldChain.vendor, QStringLiteral("Second"));
    QVERIFY(oldChain.platform_family.isEmpty());
    SpidInfo newChain = ids("0x1", "0x7", "0x3", "0x4");
    QVERIFY(spid.lookup(newChain));
    QCOMPARE(newChain.platform_family, QStringLiteral("New family"));
}

void TestXQuerySpid::hardwareOutsideProductLineIsIgnored()
{
    const QByteArray content =
        "<spid_database><vendor id=\"0x1\" name=\"v\"><platform_family id=\"0x2\" name=\"p\">"
        "<hardware id=\"0x4\"/>" // no name, yet not read: it is outside any product line
        "<product_line id=\"0x3\" name=\"l\"><hardware id=\"0x5\" name=\"h\"/></product_line>"
        "</platform_family></vendor></spid_database>";
    XQuerySpid spid;
    // The load succeeds with no warning, and the product line's own hardware is still found.
    QVERIFY(spid.load(writeFile("stray.xml", content)));
    QVERIFY(m_log->texts(WARNING).isEmpty());
    SpidInfo info = ids("0x1", "0x2", "0x3", "0x5");
    QVERIFY(spid.lookup(info));
    QCOMPARE(info.hardware, QStringLiteral("h"));
}

// Ids are compared as exact text: letter case, leading zeros and trailing blanks all matter.
void TestXQuerySpid::idsAreExactText_data()
{
    QTest::addColumn<QString>("hardwareId");
    QTest::addColumn<bool>("found");
    QTest::newRow("as spelled") << "0x000A" << true;
    QTest::newRow("lower-case hex letter") << "0x000a" << false;
    QTest::newRow("without leading zeros") << "0xA" << false;
    QTest::newRow("trailing blank") << "0x000A " << false;
}

void TestXQuerySpid::idsAreExactText()
{
    QFETCH(QString, hardwareId);
    QFETCH(bool, found);
    XQuerySpid spid;
    QVERIFY(spid.load(writeFile("small.xml", kSmallDatabase)));
    SpidInfo info = ids("0x0001", "0x0002", "0x0003", hardwareId);
    QCOMPARE(spid.lookup(info), found);
    // hardware is filled exactly when the lookup succeeds.
    QCOMPARE(info.hardware.isEmpty(), !found);
}

void TestXQuerySpid::partialLookupKeepsNamesFoundBeforeMiss()
{
    XQuerySpid spid;
    QVERIFY(spid.load(writeFile("small.xml", kSmallDatabase)));
    SpidInfo info = ids("0x0001", "0x0002", "0x0099", "0x000A");
    info.product_line = QStringLiteral("previous line");
    info.hardware = QStringLiteral("previous hardware");
    QVERIFY(!spid.lookup(info));
    QCOMPARE(info.vendor, QStringLiteral("Vendor One"));
    QCOMPARE(info.platform_family, QStringLiteral("Family Two"));
    QCOMPARE(info.product_line, QStringLiteral("previous line"));
    QCOMPARE(info.hardware, QStringLiteral("previous hardware"));
}

QTEST_GUILESS_MAIN(TestXQuerySpid)
#include "tst_xqueryspid.moc"
