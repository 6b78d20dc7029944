#include "LogVariables.h"

#include <QTest>

class TestLogVariables : public QObject
{
    Q_OBJECT

private:
    // 23 April 2014, 12:39:53.007 local time.
    static QDateTime fixedTime()
    {
        return QDateTime(QDate(2014, 4, 23), QTime(12, 39, 53, 7));
    }

private slots:
    void expandWithDefaults_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("braced result name")
            << "${year}-${month}/${day}/${soc_serial}_${24h}-${minute}-${second}.xml"
            << "2014-04/23/unknown_soc_12-39-53.xml";
        QTest::newRow("log name") << "${year}-${month}/${day}/${24h}-${minute}-${second}.log"
                                  << "2014-04/23/12-39-53.log";
        QTest::newRow("bare names") << "$year$month$day" << "20140423";
        QTest::newRow("dollar dollar") << "cost $$5" << "cost $5";
        QTest::newRow("dollar dollar before name") << "$$year" << "$year";
        QTest::newRow("unknown stays") << "$status and ${reason}" << "$status and ${reason}";
        QTest::newRow("upper case stays") << "$YEAR ${Month}" << "$YEAR ${Month}";
        QTest::newRow("bare form is greedy") << "$soc_serial_x" << "$soc_serial_x";
        QTest::newRow("braces stop the name") << "${soc_serial}_x" << "unknown_soc_x";
        QTest::newRow("android") << "$android_serial" << "unknown_android";
        QTest::newRow("12h and ampm") << "${12h} ${ampm}" << "12pm PM";
        QTest::newRow("msecond") << "${second}.${msecond}" << "53.007";
        QTest::newRow("software") << "${software_name} ${software_version}"
                                  << "Tolvex Brannox 4.4.4-0";
        QTest::newRow("lone dollar") << "price $" << "price $";
        QTest::newRow("unclosed brace") << "${year" << "${year";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("no variables") << "plain.log" << "plain.log";
    }

    void expandWithDefaults()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        LogVariables::VariableMap map;
        LogVariables::defaultVariables(map, fixedTime());
        QCOMPARE(LogVariables::expand(text, map), expected);
    }

    void timestampIsSecondsSinceEpoch()
    {
        LogVariables::VariableMap map;
        LogVariables::defaultVariables(map, fixedTime());
        QCOMPARE(map.value("timestamp"), QString::number(fixedTime().toSecsSinceEpoch()));
        QCOMPARE(map.size(), 15);
    }

    void twelveHourClockInTheMorning()
    {
        LogVariables::VariableMap map;
        LogVariables::defaultVariables(map, QDateTime(QDate(2014, 4, 23), QTime(0, 5, 0)));
        QCOMPARE(map.value("12h"), QStringLiteral("12am"));
        QCOMPARE(map.value("ampm"), QStringLiteral("AM"));
        QCOMPARE(map.value("24h"), QStringLiteral("00"));
    }

    // The format "hhap": the hour on the 12-hour clock and its half of the day.
    void twelveHourClockInTheAfternoon()
    {
        LogVariables::VariableMap map;
        LogVariables::defaultVariables(map, QDateTime(QDate(2014, 4, 23), QTime(14, 5, 0)));
        QCOMPARE(map.value("12h"), QStringLiteral("02pm"));
        QCOMPARE(map.value("ampm"), QStringLiteral("PM"));
    }

    void insertedValueIsNotExpandedAgain()
    {
        const LogVariables::VariableMap map{{"a", "$b"}, {"b", "B"}, {"$", "$"}};
        QCOMPARE(LogVariables::expand("$a-$b", map), QStringLiteral("$b-B"));
        QCOMPARE(LogVariables::expand("$$$b", map), QStringLiteral("$B"));
    }

    void defaultsReplaceButKeepOtherEntries()
    {
        LogVariables::VariableMap map{{"soc_serial", "SN0042"}, {"status", "PASS"}};
        LogVariables::defaultVariables(map, fixedTime());
        QCOMPARE(map.value("soc_serial"), QStringLiteral("unknown_soc"));
        QCOMPARE(map.value("status"), QStringLiteral("PASS"));
    }

    void expandVariablesTrimsAndUsesTheClock()
    {
        const QDate today = QDate::currentDate();
        const QString result = LogVariables::expandVariables("  ${year}/$soc_serial.log \n");
        // Around midnight the year may differ by one between the two readings.
        QVERIFY2(result == QString::number(today.year()) + "/unknown_soc.log" ||
                     result == QString::number(today.year() + 1) + "/unknown_soc.log",
                 qPrintable(result));
        QCOMPARE(LogVariables::expandVariables(" ${status} "), QStringLiteral("${status}"));
    }
};

QTEST_GUILESS_MAIN(TestLogVariables)
#include "tst_logvariables.moc"
