// The check that a control's accessible name holds the text the control
// shows (LabelInName.h), on small forms made for it.

#include "GuiTestMain.h"
#include "LabelInName.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

// Puts the controls of a row into the form.
using FormFiller = std::function<void(QWidget* form)>;
// Lets QTest hold a FormFiller in a data column and lets QFETCH read it back;
// addColumn<FormFiller> needs this registration.
Q_DECLARE_METATYPE(FormFiller)

namespace {

// Sets the object name that the expected fault texts quote, such as "button" or "field". It gives
// the parent a vertical layout on the first add, because addWidget needs one, and returns the same
// pointer so a caller can chain a setter.
template <typename T>
T* add(QWidget* parent, const char* objectName, T* widget)
{
    widget->setObjectName(QLatin1String(objectName));
    if (!parent->layout())
        new QVBoxLayout(parent);
    parent->layout()->addWidget(widget);
    return widget;
}

QPushButton* button(QWidget* form, const QString& text, const QString& name = QString())
{
    auto* control = add(form, "button", new QPushButton(text));
    // The name is set even when empty: the "&Save" row leaves it empty and expects no fault.
    control->setAccessibleName(name);
    return control;
}

// A field with its label, "Directory :" as forms write them.
void labelledField(QWidget* form, const QString& label, const QString& name)
{
    auto* field = add(form, "field", new QLineEdit());
    field->setAccessibleName(name);
    // setBuddy ties the label to the field. The rows expect the field to be judged by this label's
    // text, lowercased and without its colon, as in "config file".
    add(form, "label", new QLabel(label))->setBuddy(field);
}

} // namespace

class TestLabelInName : public QObject
{
    Q_OBJECT

private slots:
    void faultsOfAForm_data();
    void faultsOfAForm();
};

void TestLabelInName::faultsOfAForm_data()
{
    QTest::addColumn<FormFiller>("fill");
    QTest::addColumn<QStringList>("faults");

    QTest::newRow("button named by its text") << FormFiller([](QWidget* form) { button(form, "&Save"); })
                                              << QStringList();
    QTest::newRow("a name that says more")
        << FormFiller([](QWidget* form) { button(form, "Browse", "Browse for the log folder"); }) << QStringList();
    QTest::newRow("a name that leaves the text out")
        << FormFiller([](QWidget* form) { button(form, "Browse", "Choose a folder"); })
        << QStringList{"QPushButton button shows \"browse\" but is named \"Choose a folder\""};
    // "Log" inside "Logger" is not enough: the shown text must stand as a whole word of the name.
    QTest::newRow("part of a word")
        << FormFiller([](QWidget* form) { add(form, "box", new QCheckBox("Log"))->setAccessibleName("Logger"); })
        << QStringList{"QCheckBox box shows \"log\" but is named \"Logger\""};
    QTest::newRow("icon button") << FormFiller([](QWidget* form) { button(form, QString(), "Close"); })
                                 << QStringList();
    // Trailing dots need not appear in the name, and a text made only of dots asks nothing of it.
    QTest::newRow("an ellipsis is not read out")
        << FormFiller([](QWidget* form) { button(form, "Browse...", "Browse for adb"); }) << QStringList();
    QTest::newRow("a text of dots")
        << FormFiller([](QWidget* form) { button(form, "...", "Choose the boot image"); }) << QStringList();
    // The toolkit names a group box inside another after the outer one.
    QTest::newRow("checkable group inside a group")
        << FormFiller([](QWidget* form) {
               auto* outer = add(form, "outer", new QGroupBox("Log"));
               add(outer, "inner", new QGroupBox("Log file"))->setCheckable(true);
           })
        << QStringList{"QGroupBox inner shows \"log file\" but is named \"Log\""};
    // Case, the colon and the space before it do not count, so "Directory :" is found in "Log file
    // directory".
    QTest::newRow("field named after its label")
        << FormFiller([](QWidget* form) { labelledField(form, "Directory :", "Log file directory"); })
        << QStringList();
    QTest::newRow("field whose name leaves its label out")
        << FormFiller([](QWidget* form) { labelledField(form, "Config file:", "USB port map file"); })
        << QStringList{"QLineEdit field shows \"config file\" but is named \"USB port map file\""};
}

void TestLabelInName::faultsOfAForm()
{
    QFETCH(FormFiller, fill);
    // The form and every control the filler adds are freed when the slot returns, even after a
    // failed QTEST.
    const auto form = std::make_unique<QWidget>();
    fill(form.get());
    // Compares with the row's "faults" column, so the order and exact wording of each message
    // matter.
    QTEST(LabelInName::faults(form.get()), "faults");
}

BNX_GUI_TEST_MAIN(TestLabelInName)
#include "tst_labelinname.moc"
