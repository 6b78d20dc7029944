// The groundwork every window test relies on: icon resources, font faces,
// the modal-question seam and the test devices.

#include "GuiSetup.h"
#include "GuiTestMain.h"
#include "ScriptedInteraction.h"
#include "TestDevices.h"
#include "UserInteraction.h"

#include <QDialog>
#include <QDomDocument>
#include <QFile>
#include <QFontInfo>
#include <QImageReader>
#include <QPushButton>
#include <QUrl>

// QtTest runs these slots in declared order; each builds its own scripted interaction or device,
// so none leans on what an earlier one left.
class TestGuiKit : public QObject
{
    Q_OBJECT

private slots:
    void everyResourceIconLoads();
    void iconsTheWindowsNameExist();
    void windowsFacesUseTheSubstitute_data();
    void windowsFacesUseTheSubstitute();
    void applicationFontIsTheFormsFont();
    void scriptedQuestionClicksAButton_data();
    void scriptedQuestionClicksAButton();
    void unansweredQuestionNeverBlocks();
    void scriptedOwnDialog();
    void scriptedChoosersAndUrls();
    void standardInteractionComesBack();
    void testUsbPortText();
    void testDeviceStates();
};

namespace {

// Reads the icon resource list from the source tree and returns the alias of each file entry; a
// file that cannot be opened or parsed gives an empty list, which then fails the count check in
// everyResourceIconLoads.
QStringList resourceAliases()
{
    QFile qrc(QStringLiteral(BNX_SOURCE_DIR "/gui/gui_icons.qrc"));
    if (!qrc.open(QIODevice::ReadOnly))
        return {};
    QDomDocument document;
    if (!document.setContent(&qrc))
        return {};
    QStringList aliases;
    const QDomNodeList files = document.elementsByTagName(QStringLiteral("file"));
    for (int i = 0; i < files.size(); ++i)
        aliases << files.at(i).toElement().attribute(QStringLiteral("alias"));
    return aliases;
}

} // namespace

void TestGuiKit::everyResourceIconLoads()
{
    const QStringList aliases = resourceAliases();
    // Keeps an empty or cut-down list from passing the loop below with nothing checked.
    QVERIFY(aliases.size() >= 50);
    for (const QString& alias : aliases) {
        const QString path = QStringLiteral(":/icons/") + alias;
        // Each icon is decoded, not just found, and the failure message carries the path and the
        // reader's error.
        QImageReader reader(path);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(path + ": " + reader.errorString()));
        // Both sides must be at least 16 pixels.
        QVERIFY2(image.width() >= 16 && image.height() >= 16, qPrintable(path));
    }
}

void TestGuiKit::iconsTheWindowsNameExist()
{
    // The pictures the window programs' forms and code name.
    const QStringList names{
        "Clear.png", "accepted.png", "alert.png", "arrow-down-b.png", "arrow-right-b.png",
        "battery_horizontal_0percent2.png", "battery_horizontal_100percent.png", "battery_horizontal_10percent.png",
        "battery_horizontal_20percent.png", "battery_horizontal_40percent.png", "battery_horizontal_60percent.png",
        "battery_horizontal_80percent.png", "battery_horizontal_unknown.png", "bin_file.png", "blank_file.png",
        "bnxprod.ico", "bnxprod_title.png", "config.png", "configuration-settings.png", "debug.png", "doc.png",
        "error.png", "export.png", "fastboot_dnx_file.png", "fastboot_file.png", "fatal.png", "file.png",
        "flash-artifactory.png", "flash-custom.png", "flash-logo-64.png", "flash.png", "folder_downloads.png",
        "gpflag.png", "help-browser.png", "http.png", "https.png", "import.png", "info.png", "json_file.png",
        "look_inside.png", "ota_file.png", "phone.png", "phone_connected.png", "phone_disconnected.png",
        "preferences-system.png", "reboot.png", "refresh.png", "save.png", "stop.png", "title_bnx.png",
        "trace.png", "unknown_file.png", "update.png", "vertical_banner.png", "xml_file.png", "zip_file.png"};
    // These pictures are looked up under :/icons/icons/, with one failure message per missing
    // name.
    for (const QString& name : names)
        QVERIFY2(QFile::exists(QStringLiteral(":/icons/icons/") + name), qPrintable(name));
    // The production program's window icon is an .ico file.
    QVERIFY(!QIcon(QStringLiteral(":/icons/icons/bnxprod.ico")).pixmap(32, 32).isNull());
}

void TestGuiKit::windowsFacesUseTheSubstitute_data()
{
    QTest::addColumn<QString>("face");
    // One row per face, named after it, so a failure names the face.
    for (const QString& face : GuiSetup::WINDOWS_FACES)
        QTest::newRow(qPrintable(face)) << face;
}

void TestGuiKit::windowsFacesUseTheSubstitute()
{
    QFETCH(QString, face);
    // The substitution table is compared ignoring case, while the family the font actually
    // resolves to must match exactly.
    QCOMPARE(QFont::substitute(face).toLower(), GuiSetup::SUBSTITUTE_FAMILY.toLower());
    QCOMPARE(QFontInfo(QFont(face, 9)).family(), GuiSetup::SUBSTITUTE_FAMILY);
}

void TestGuiKit::applicationFontIsTheFormsFont()
{
    QCOMPARE(QApplication::font().family(), GuiSetup::DEFAULT_FAMILY);
    QCOMPARE(QApplication::font().pointSize(), GuiSetup::DEFAULT_POINT_SIZE);
    // The font asked for is the default family at the default size, but the one resolved is the
    // substitute, so the default family is expected to go through the same substitution.
    QCOMPARE(QFontInfo(QApplication::font()).family(), GuiSetup::SUBSTITUTE_FAMILY);
}

void TestGuiKit::scriptedQuestionClicksAButton_data()
{
    // The button travels through the column as an int and is cast back when scripted.
    QTest::addColumn<int>("click");
    QTest::newRow("yes") << int(QMessageBox::Yes);
    QTest::newRow("no") << int(QMessageBox::No);
}

void TestGuiKit::scriptedQuestionClicksAButton()
{
    QFETCH(int, click);
    ScriptedInteraction user;
    // The click is queued before the question is asked; the question then returns it without
    // showing anything.
    user.clickButton(QMessageBox::StandardButton(click));
    const QMessageBox::StandardButton answer =
        UserInteraction::question(nullptr, QStringLiteral("Brannox"), QStringLiteral("Are you sure ?"));
    QCOMPARE(int(answer), click);
    // Each question is recorded with its kind, title, text and buttons; this one offers two
    // buttons and leaves none unanswered.
    QCOMPARE(user.questions().size(), 1);
    QCOMPARE(user.questions().at(0).kind, QStringLiteral("QMessageBox"));
    QCOMPARE(user.questions().at(0).title, QStringLiteral("Brannox"));
    QCOMPARE(user.questions().at(0).text, QStringLiteral("Are you sure ?"));
    QCOMPARE(user.questions().at(0).buttons.size(), 2);
    QCOMPARE(user.unanswered(), 0);

    // A button of its own, found by its text.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Brannox"), QStringLiteral("Flash anyway ?"));
    QPushButton* anyway = box.addButton(QStringLiteral("Flash anyway"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // A button added by the caller has no standard value, so it is picked by its text; exec then
    // reports it as the clicked button.
    user.clickButtonText(QStringLiteral("Flash anyway"));
    UserInteraction::current().exec(box);
    QCOMPARE(box.clickedButton(), anyway);
}

void TestGuiKit::unansweredQuestionNeverBlocks()
{
    ScriptedInteraction user;
    // With nothing scripted the question logs a warning and returns NoButton at once;
    // ignoreMessage also fails the test if that warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ScriptedInteraction: no answer for.*"));
    QCOMPARE(UserInteraction::warning(nullptr, QStringLiteral("Brannox"), QStringLiteral("Careful")),
             QMessageBox::NoButton);
    // The missed answer is counted, so a test can check for questions it did not script.
    QCOMPARE(user.unanswered(), 1);
}

void TestGuiKit::scriptedOwnDialog()
{
    ScriptedInteraction user;
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Device backup"));
    QDialog* seen = nullptr;
    // A scripted answer gets the dialog itself; here it accepts it and returns its result, which
    // exec passes back as Accepted.
    user.answer([&](QDialog& shown) {
        seen = &shown;
        shown.accept();
        return shown.result();
    });
    QCOMPARE(UserInteraction::current().exec(dialog), int(QDialog::Accepted));
    QCOMPARE(seen, &dialog);
    QCOMPARE(user.questions().at(0).title, QStringLiteral("Device backup"));
}

void TestGuiKit::scriptedChoosersAndUrls()
{
    ScriptedInteraction user;
    // Answers queue in order and each chooser call takes the next: one path, then two, then none.
    user.chooseFiles({QStringLiteral("/tmp/a/flash.xml")});
    user.chooseFiles({QStringLiteral("/tmp/a.apk"), QStringLiteral("/tmp/b.apk")});
    user.chooseFiles({});
    UserInteraction& seam = UserInteraction::current();
    QCOMPARE(seam.getOpenFileName(nullptr, QStringLiteral("Open"), QStringLiteral("/tmp"), QStringLiteral("*.xml")),
             QStringLiteral("/tmp/a/flash.xml"));
    QCOMPARE(seam.getOpenFileNames(nullptr, QStringLiteral("APKs"), QString(), QString()).size(), 2);
    // The empty third answer comes back from the save chooser as an empty string.
    QCOMPARE(seam.getSaveFileName(nullptr, QStringLiteral("Save"), QString(), QString()), QString());
    QCOMPARE(user.questions().at(0).kind, QStringLiteral("open"));
    // For a chooser the record's text is the starting directory, /tmp here.
    QCOMPARE(user.questions().at(0).text, QStringLiteral("/tmp"));
    QCOMPARE(user.questions().at(2).kind, QStringLiteral("save"));
    QCOMPARE(user.unanswered(), 0);

    // Opening a URL succeeds until setOpenUrlResult(false); both calls are recorded either way.
    QVERIFY(seam.openUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/Brannox_User_Guide.pdf"))));
    user.setOpenUrlResult(false);
    QVERIFY(!seam.openUrl(QUrl(QStringLiteral("https://example.invalid/"))));
    QCOMPARE(user.openedUrls().size(), 2);
}

void TestGuiKit::standardInteractionComesBack()
{
    {
        ScriptedInteraction user;
        // While alive, the scripted interaction is the current one; once it is destroyed the
        // current interaction is a StandardInteraction again.
        QCOMPARE(&UserInteraction::current(), static_cast<UserInteraction*>(&user));
    }
    QVERIFY(dynamic_cast<StandardInteraction*>(&UserInteraction::current()));
}

void TestGuiKit::testUsbPortText()
{
    // Port numbers join with a slash at any depth; for example {0, 2, 3} reads 0/2/3 and {1, 15}
    // reads 1/15.
    QCOMPARE(usbPort({0, 2, 3}).toString(), QStringLiteral("0/2/3"));
    QCOMPARE(usbPort({1, 15}).toString(), QStringLiteral("1/15"));
    // A port built from a list of numbers is of kind USB_PATH.
    QCOMPARE(usbPort({0, 2, 3}).kind(), int(FlashDevice::PortNumber::USB_PATH));
}

void TestGuiKit::testDeviceStates()
{
    // The builder sets each state in turn; OS_FLASHING makes isFlashing true and busy makes isBusy
    // true.
    FlashDevicePtr device = TestDevice(usbPort({0, 4}))
                                .android(FlashDevice::POS_STATUS, QStringLiteral("RHB7N18"))
                                .battery(12)
                                .flashFile(testFlashFile(FlashFileType::fastboot, QStringLiteral("fastboot")))
                                .flashState(FlashDevice::OS_FLASHING)
                                .busy()
                                .build();
    QCOMPARE(device->getType(), int(FlashDevice::Android));
    QCOMPARE(device->getStatus(), int(FlashDevice::POS_STATUS));
    QCOMPARE(device->getOsSerial(), QStringLiteral("RHB7N18"));
    QCOMPARE(device->getBattery(), 12);
    QVERIFY(device->isFlashing());
    QVERIFY(device->isBusy());
    QVERIFY(device->getFlashFile());
    QCOMPARE(device->getFlashFile()->getFlashType(), int(FlashFileType::fastboot));
}

BNX_GUI_TEST_MAIN(TestGuiKit)
#include "tst_guikit.moc"
