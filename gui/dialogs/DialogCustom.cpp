/*
 * Wraps a form with a text, an icon and two buttons; each button first ends the dialog with its
 * own result and then emits its own signal.
 */
#include "DialogCustom.h"

#include "ui_DialogCustom.h"

DialogCustom::DialogCustom(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui_DialogCustom>())
{
    ui->setupUi(this);
    // After the form's by-name connections: the dialog has its result
    // before these signals go out.
    connect(ui->pushButton_ok, &QPushButton::clicked, this, &DialogCustom::okClicked);
    connect(ui->pushButton_custom, &QPushButton::clicked, this, &DialogCustom::customButtonClicked);
}

DialogCustom::~DialogCustom() = default;

void DialogCustom::setText(const QString& text)
{
    ui->label_text->setText(text);
}

void DialogCustom::setIconVisible(bool visible)
{
    ui->label_icon->setVisible(visible);
}

void DialogCustom::setCustomButtonText(const QString& text)
{
    ui->pushButton_custom->setText(text);
}

void DialogCustom::setCustomButtonVisible(bool visible)
{
    ui->pushButton_custom->setVisible(visible);
    // A hidden custom button is also disabled, and showing it enables it again.
    ui->pushButton_custom->setEnabled(visible);
}

void DialogCustom::on_pushButton_ok_clicked(bool)
{
    // 0 is QDialog::Rejected, the code that Escape and closing the window also give, so exec()
    // cannot tell them apart.
    done(0);
}

void DialogCustom::on_pushButton_custom_clicked(bool)
{
    // 1 is QDialog::Accepted.
    done(1);
}
