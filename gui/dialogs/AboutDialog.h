#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class Ui_AboutDialog;

// The program's About box: a frameless 480 x 350 window with the title
// picture, the copyright notice, version, build date, the toolkit's and
// the Vantix download library's versions, where to report bugs, a link to
// the licence agreement beside the program, and "Close" (Escape too).
//
// The production flasher's box has a form of its own: it derives from this
// class through the protected constructor, which builds no form, and keeps
// the link handling (onLinkActivated) and the fixed size on show.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    static inline const QString LICENSE_FILE = QStringLiteral("Tolvex_Kestra_Software_Tools_License_Agreement.txt");
    static inline const QString LICENSE_LINK = QStringLiteral("view_agreement");

    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    // The year of a build date text such as "Wed Apr 23 12:39:53 UTC 2014";
    // empty when the text has another form.
    static QString buildYear(const QString& buildDate);
    // The notice's years: "2012 - " and the build year (nothing after the
    // dash when the build date has another form).
    static QString copyrightYears(const QString& buildDate);
    static inline const QString PARAGRAPH_FONTS = QStringLiteral("'Tolvex Clear', Arial, Helvetica, Arial, sans-serif");

    // The rich-text preamble of the box's labels, up to and including <body>;
    // paragraphs are set in the given font families.
    static QString richTextHeader(const QString& paragraphFonts = PARAGRAPH_FONTS);
    // A whole label text: the preamble, the body and the document's end.
    static QString richText(const QString& body, const QString& paragraphFonts = PARAGRAPH_FONTS);
    // The licence agreement in the program's folder.
    static QString licenseAgreementPath();

protected:
    struct WithoutForm
    {
    };
    AboutDialog(QWidget* parent, WithoutForm);

    void showEvent(QShowEvent* event) override;

protected slots:
    void onLinkActivated(QString link);

private:
    void fillTexts();

    std::unique_ptr<Ui_AboutDialog> ui;
};
