// brannox as a screen reader meets it: every window and dialog, shown
// offscreen, has a name for each shown control and no name twice, and no
// tool tip that reads as markup (see AccessibleControls.h); the walk itself
// finds those faults in a small form made for it.

#include "AccessibleControls.h"
#include "GuiTestMain.h"
#include "MainWindowLab.h"
#include "ScriptedInteraction.h"
#include "TestDevices.h"

#include "AboutDialog.h"
#include "AppOptions.h"
#include "AutoUpdater.h"
#include "DialogBackup.h"
#include "DialogCustom.h"
#include "DialogRestore.h"
#include "DialogXml.h"
#include "DownloadDialog.h"
#include "FlashBasicDialog.h"
#include "ui_LoginDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace MainWindowTest;

// Builds a window as the program shows it.
using WindowMaker = std::function<std::unique_ptr<QWidget>()>;
// Lets a WindowMaker sit in a QTest data column; QTest::addColumn and QFETCH need the type
// registered this way.
Q_DECLARE_METATYPE(WindowMaker)

namespace {

// Upper bound, in milliseconds, on the wait for the one-device flash dialog to report its flash
// file ready; a row that runs past it gets no window and fails.
constexpr int LOAD_WAIT_MS = 30000;

// An Android test phone in MOS_STATUS with the given serial, on USB port 0/port; for example port
// 2 gives the port text 0/2.
FlashDevicePtr rowPhone(const QString& serial, int port)
{
    return TestDevice(usbPort({0, port})).android(FlashDevice::MOS_STATUS, serial).build();
}

// A small form for the walk itself: a labelled field, and what a test row
// adds to it.
struct Form
{
    // Owns the form; the layout and every widget added through it become its children, so all of
    // them go when the Form goes out of scope.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QFormLayout* layout = new QFormLayout(window.get());

    // Adds a label and an empty line edit as one row and returns the edit; with buddy false the
    // label is not tied to the edit, which the table expects the walk to report as a nameless
    // QLineEdit.
    QLineEdit* field(const QString& label, bool buddy = true)
    {
        auto* edit = new QLineEdit;
        auto* text = new QLabel(label);
        if (buddy)
            text->setBuddy(edit);
        layout->addRow(text, edit);
        return edit;
    }
    // A device row: a container named after its port, with its own button.
    void row(const QString& port)
    {
        auto* row = new QWidget;
        // Each row's container carries its port in its name; the table expects two such rows, each
        // with its own Start button, to raise no fault.
        row->setAccessibleName(QStringLiteral("Device on port ") + port);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->addWidget(new QPushButton(QStringLiteral("Start")));
        layout->addRow(row);
    }
};

} // namespace

// Adds to the walk's form what a row of its table tries.
using FormBuild = std::function<void(Form&)>;
// Registered for the same reason as WindowMaker: the walk's table carries these builders in a
// column.
Q_DECLARE_METATYPE(FormBuild)

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void walkFindsWhatAScreenReaderTripsOn_data();
    void walkFindsWhatAScreenReaderTripsOn();
    void everyControlHasItsOwnName_data();
    void everyControlHasItsOwnName();

private:
    std::unique_ptr<QWidget> mainWindow(void (MainWindow::*panel)());
    static std::unique_ptr<QWidget> loginDialog();

    // Replaced in init for every row and dropped in cleanup, so scripted answers never carry from
    // one row to the next.
    std::unique_ptr<ScriptedInteraction> user;
    // Renewed for every row; the main window rows and the one-device flash row take their files
    // from it.
    TestFolder folder;
};

void TestAccessibility::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
    QCoreApplication::setApplicationVersion(QStringLiteral("4.4.4"));
    FlashDevice::registerMetaTypes();
}

void TestAccessibility::init()
{
    // No question of a window under test may reach a real dialog.
    user = std::make_unique<ScriptedInteraction>();
    // A folder that fails to renew stops the row here, before any window is built from it.
    QVERIFY(folder.renew());
}

void TestAccessibility::cleanup()
{
    user.reset();
    // Leaves the message handler with no text edit once a row is done, as the window that row
    // built has been destroyed by then.
    MessageHandler::instance()->setTextEdit(nullptr);
}

// The main window on one of its panels, with two phones in their rows and
// a flash file with FRU configurations loaded (their list shows).
std::unique_ptr<QWidget> TestAccessibility::mainWindow(void (MainWindow::*panel)())
{
    auto window = std::make_unique<MainWindow>();
    window->do_device_found(rowPhone(QStringLiteral("RHB7N18"), 2));
    window->do_device_found(rowPhone(QStringLiteral("RHB7N19"), 3));
    const QString file = folder.write(QStringLiteral("fru/flash.xml"), LocalFlashFiles::xml("fastboot", 2),
                                      {{QStringLiteral("fru/system.img"), QByteArray(4096, 's')}});
    // A failed load gives no window; everyControlHasItsOwnName then fails on QVERIFY(window)
    // rather than walking a half-ready window.
    if (!loadFile(*window, file))
        return nullptr;
    (window.get()->*panel)();
    return window;
}

// The question the repository tab asks when a download is refused.
std::unique_ptr<QWidget> TestAccessibility::loginDialog()
{
    auto dialog = std::make_unique<QDialog>();
    // The generated form object only builds the widgets onto the dialog, which owns them, so the
    // form may go out of scope on return.
    Ui_LoginDialog form;
    form.setupUi(dialog.get());
    return dialog;
}

void TestAccessibility::walkFindsWhatAScreenReaderTripsOn_data()
{
    QTest::addColumn<FormBuild>("build");
    QTest::addColumn<QStringList>("faults");
    using Build = FormBuild;
    // Each row pairs a builder with the exact faults the walk must return, in order; an empty list
    // means the form must pass.
    QTest::newRow("field named by its label") << Build([](Form& form) { form.field(QStringLiteral("Path")); })
                                              << QStringList();
    QTest::newRow("label without buddy") << Build([](Form& form) { form.field(QStringLiteral("Path"), false); })
                                         << QStringList{QStringLiteral("QLineEdit: no name")};
    // Both labels name their field, yet one fault is expected: names are compared in lower case,
    // and a fault lists every control sharing the name, by class and object name.
    QTest::newRow("two fields, one name") << Build([](Form& form) {
        form.field(QStringLiteral("Path"))->setObjectName(QStringLiteral("fastboot"));
        form.field(QStringLiteral("path"))->setObjectName(QStringLiteral("adb"));
    }) << QStringList{QStringLiteral("\"path\" names QLineEdit fastboot, QLineEdit adb")};
    // The leading and trailing blanks are expected to be set aside, so both buttons share the name
    // delete... and clash.
    QTest::newRow("blanks aside") << Build([](Form& form) {
        form.layout->addRow(new QPushButton(QStringLiteral("  Delete...  ")));
        form.layout->addRow(new QPushButton(QStringLiteral("Delete...")));
    }) << QStringList{QStringLiteral("\"delete...\" names QPushButton, QPushButton")};
    // The group title and the check box text are the same word, and the bare line edit is expected
    // to take the group's name, so the two clash.
    QTest::newRow("field named by its group") << Build([](Form& form) {
        auto* group = new QGroupBox(QStringLiteral("Fastboot"));
        auto* layout = new QVBoxLayout(group);
        layout->addWidget(new QCheckBox(QStringLiteral("Fastboot")));
        layout->addWidget(new QLineEdit);
        form.layout->addRow(group);
    }) << QStringList{QStringLiteral("\"fastboot\" names QCheckBox, QLineEdit")};
    QTest::newRow("combo box named by its label") << Build([](Form& form) {
        auto* box = new QComboBox;
        box->addItem(QStringLiteral("INFO"));
        auto* label = new QLabel(QStringLiteral("Log level"));
        label->setBuddy(box);
        form.layout->addRow(label, box);
    }) << QStringList();
    // An accessible name set on the combo box alone is expected not to count: without a buddy
    // label it is still reported as having no name.
    QTest::newRow("combo box heard as its value") << Build([](Form& form) {
        auto* box = new QComboBox;
        box->addItem(QStringLiteral("INFO"));
        box->setAccessibleName(QStringLiteral("Log level"));
        form.layout->addRow(new QLabel(QStringLiteral("Log level")), box);
    }) << QStringList{QStringLiteral("QComboBox: no name")};
    QTest::newRow("rows repeat their controls") << Build([](Form& form) {
        form.row(QStringLiteral("0/1"));
        form.row(QStringLiteral("0/2"));
    }) << QStringList();
    const QString markup = QStringLiteral("<html><body><p>An address</p></body></html>");
    QTest::newRow("tool tip in markup") << Build([markup](Form& form) {
        form.field(QStringLiteral("Address"))->setToolTip(markup);
    }) << QStringList{QStringLiteral("QLineEdit: description in markup: ") + markup};
    // Unlike names, tool tips are checked even on hidden controls, and the fault carries the
    // object name after the class.
    QTest::newRow("tool tip in markup on a hidden widget") << Build([markup](Form& form) {
        QLineEdit* field = form.field(QStringLiteral("Address"));
        field->setObjectName(QStringLiteral("later"));
        field->setToolTip(markup);
        field->hide();
    }) << QStringList{QStringLiteral("QLineEdit later: description in markup: ") + markup};
    // The second tab is never shown, yet its field is checked, and the fault ends with the title
    // of the page it sits on.
    QTest::newRow("fault on a page not shown") << Build([](Form& form) {
        auto* tabs = new QTabWidget;
        auto* first = new QLineEdit;
        first->setAccessibleName(QStringLiteral("Path"));
        tabs->addTab(first, QStringLiteral("First"));
        auto* second = new QLineEdit;
        second->setObjectName(QStringLiteral("unnamed"));
        tabs->addTab(second, QStringLiteral("Second"));
        form.layout->addRow(tabs);
    }) << QStringList{QStringLiteral("QLineEdit unnamed: no name (page \"Second\")")};
    // Hidden controls are left out of the name checks: the hidden field without a buddy and the
    // hidden second Browse... button raise no fault.
    QTest::newRow("hidden controls") << Build([](Form& form) {
        form.field(QStringLiteral("Path"), false)->hide();
        form.layout->addRow(new QPushButton(QStringLiteral("Browse...")));
        form.layout->addRow(new QPushButton(QStringLiteral("Browse...")));
        // Hides one of the two same-text buttons, leaving only one shown.
        form.window->findChildren<QPushButton*>().constLast()->hide();
    }) << QStringList();
}

void TestAccessibility::walkFindsWhatAScreenReaderTripsOn()
{
    QFETCH(FormBuild, build);
    QFETCH(QStringList, faults);
    Form form;
    build(form);
    form.window->show();
    // The walk runs on the shown form and must return exactly the row's faults; QCOMPARE on the
    // lists also checks their order.
    QCOMPARE(AccessibleControls::faultsOnEveryPage(form.window.get()), faults);
}

void TestAccessibility::everyControlHasItsOwnName_data()
{
    // The makers run only inside the test function, after init, so the lambdas capturing this use
    // the folder and scripted user of that row.
    QTest::addColumn<WindowMaker>("make");
    QTest::newRow("main window, Flash panel")
        << WindowMaker([this] { return mainWindow(&MainWindow::switchToFlashBasic); });
    QTest::newRow("main window, Custom flash panel")
        << WindowMaker([this] { return mainWindow(&MainWindow::switchToFlashCustom); });
    QTest::newRow("main window, Artifactory panel")
        << WindowMaker([this] { return mainWindow(&MainWindow::switchToArtifactory); });
    QTest::newRow("main window, Provisioning panel")
        << WindowMaker([this] { return mainWindow(&MainWindow::switchToProvision); });
    QTest::newRow("options") << WindowMaker([] { return std::make_unique<AppOptions>(); });
    QTest::newRow("about box") << WindowMaker([] { return std::make_unique<AboutDialog>(); });
    QTest::newRow("message box") << WindowMaker([] { return std::make_unique<DialogCustom>(); });
    QTest::newRow("flash file viewer") << WindowMaker([] { return std::make_unique<DialogXml>(nullptr, true); });
    QTest::newRow("backup") << WindowMaker([] { return std::make_unique<DialogBackup>(); });
    QTest::newRow("restore") << WindowMaker([] { return std::make_unique<DialogRestore>(); });
    QTest::newRow("one-device flash") << WindowMaker([this]() -> std::unique_ptr<QWidget> {
        auto dialog = std::make_unique<FlashBasicDialog>(nullptr, rowPhone(QStringLiteral("RHB7N18"), 2),
                                                         folder.fastbootFile());
        // The spy is set before show so a flashFileReady emitted while showing is still counted;
        // isEmpty covers that case and wait covers a later one, up to LOAD_WAIT_MS.
        QSignalSpy ready(dialog->findChild<FlashBasicWidget*>(), &FlashBasicWidget::flashFileReady);
        dialog->show();
        if (ready.isEmpty() && !ready.wait(LOAD_WAIT_MS))
            return nullptr;
        return dialog;
    });
    // loginDialog is static, so it converts to a WindowMaker with no object bound.
    QTest::newRow("login") << WindowMaker(&TestAccessibility::loginDialog);
    QTest::newRow("downloads") << WindowMaker([] { return std::make_unique<DownloadDialog>(); });
    QTest::newRow("updates") << WindowMaker([] { return std::make_unique<AutoUpdater>(); });
}

void TestAccessibility::everyControlHasItsOwnName()
{
    QFETCH(WindowMaker, make);
    // A maker that failed returns nullptr and stops the row at the QVERIFY below.
    const std::unique_ptr<QWidget> window = make();
    QVERIFY(window);
    window->show();
    // The walk starts only once the window is exposed, so it sees the window as shown.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QStringList faults = AccessibleControls::faultsOnEveryPage(window.get());
    // Every fault is printed, one per line, when the list is not empty.
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

BNX_GUI_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
