// getWinVersion: the kernel release and machine packed into the version code.
#include "USBBnx.h"
#include "bnxusb_kernel.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QtTest>

#include <sys/utsname.h>

// Checks the pure parsing helpers with fixed strings and then the code packed for the running
// machine.
class tst_KernelVersion : public QObject
{
    Q_OBJECT

private slots:
    // Each code packs major << 16 | minor << 8 | patch, e.g. "6.18.44" gives 0x06 << 16 | 0x12 <<
    // 8 | 0x2C = 0x06122C. A patch above 255 is clamped to 0xFF. A missing patch counts as 0.
    // Fewer than two numbers, a minor above 255 or major 0 give 0.
    void kernelCode_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<uint>("code");
        QTest::newRow("Debian") << "6.1.0-18-amd64" << 0x060100u;
        QTest::newRow("three numbers") << "6.18.44-fc-v1607" << 0x06122Cu;
        QTest::newRow("two numbers") << "5.4" << 0x050400u;
        QTest::newRow("release candidate") << "6.9-rc3" << 0x060900u;
        QTest::newRow("patch above 255") << "4.9.337" << 0x0409FFu;
        QTest::newRow("old style") << "2.6.32-754.el6.x86_64" << 0x020620u;
        QTest::newRow("major only") << "6" << 0u;
        QTest::newRow("minor above 255") << "6.256.1" << 0u;
        QTest::newRow("major 0") << "0.1.2" << 0u;
        QTest::newRow("text") << "generic" << 0u;
        QTest::newRow("empty") << "" << 0u;
    }

    void kernelCode()
    {
        QFETCH(QString, release);
        QTEST(uint(bnxusb_kernelCode(release.toLatin1().constData())), "code");
    }

    // 0 marks a 64-bit machine name and 1 a 32-bit one. Any other name gives 2, including "i6868",
    // so near matches do not count.
    void architectureCode_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<uint>("code");
        for (const char *m : {"x86_64", "aarch64", "ppc64le", "s390x", "riscv64", "loongarch64"})
            QTest::newRow(m) << m << 0u;
        for (const char *m : {"i386", "i686", "armv7l", "armv6l", "mips", "riscv32", "sh4"})
            QTest::newRow(m) << m << 1u;
        for (const char *m : {"", "weird", "i6868"})
            QTest::newRow(*m ? m : "empty") << m << 2u;
    }

    void architectureCode()
    {
        QFETCH(QString, machine);
        QTEST(uint(bnxusb_architectureCode(machine.toLatin1().constData())), "code");
    }

    // The architecture sits above bit 32. An unparsable or null release forces architecture 2 even
    // for "x86_64".
    void unknownReleaseGivesUnknownArchitecture()
    {
        QCOMPARE(bnxusb_versionCode("nonsense", "x86_64"), quint64(2) << 32);
        QCOMPARE(bnxusb_versionCode(nullptr, nullptr), quint64(2) << 32);
        QCOMPARE(bnxusb_versionCode("6.1.0", "i686"), quint64(1) << 32 | 0x060100u);
    }

    // Compares against Qt's view of the running system, so only major, minor and the 64-bit split
    // are checked, not the patch.
    void runningKernel()
    {
        const quint64 version = getWinVersion();
        const uint code = BNXUSB_VERSION_RELEASE(version);
        const QRegularExpressionMatch m =
            QRegularExpression("^(\\d+)\\.(\\d+)").match(QSysInfo::kernelVersion());
        QVERIFY(m.hasMatch());
        QCOMPARE(uint(BNXUSB_KERNEL_MAJOR(code)), m.captured(1).toUInt());
        QCOMPARE(uint(BNXUSB_KERNEL_MINOR(code)), m.captured(2).toUInt());
        // Values up to 13 are ruled out for the release part.
        QVERIFY(code > 13); // never a Windows release code
        const QString arch = QSysInfo::currentCpuArchitecture();
        QCOMPARE(BNXUSB_VERSION_ARCH(version), arch.contains("64") ? 0u : 1u);
    }
};

QTEST_GUILESS_MAIN(tst_KernelVersion)
#include "tst_kernelversion.moc"
