#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class Ui_DialogCustom;

// A small message dialog: an alert icon, a text, "OK" and a second button
// whose text the caller chooses. exec() gives 0 for "OK" (and for closing
// the window or Escape) and 1 for the custom button; a caller that must
// tell "OK" from closing listens to okClicked().
class DialogCustom : public QDialog
{
    Q_OBJECT

public:
    explicit DialogCustom(QWidget* parent = nullptr);
    ~DialogCustom() override;

    void setText(const QString& text);
    void setIconVisible(bool visible);
    void setCustomButtonText(const QString& text);
    void setCustomButtonVisible(bool visible);

signals:
    void okClicked();
    void customButtonClicked();

private slots:
    void on_pushButton_ok_clicked(bool checked = false);
    void on_pushButton_custom_clicked(bool checked = false);

private:
    std::unique_ptr<Ui_DialogCustom> ui;
};
