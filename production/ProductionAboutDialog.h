#ifndef BNX_PRODUCTION_PRODUCTIONABOUTDIALOG_H
#define BNX_PRODUCTION_PRODUCTIONABOUTDIALOG_H

#include <QDialog>
#include <QString>

class QShowEvent;

namespace bnxprod {

namespace Ui {
class AboutDialog;
}

// bnxprod's About box: what the program is, the maker's notice, the
// version and build date, the toolkit's and the Vantix download library's
// versions, and a link to the licence agreement that lies beside the
// program. Frameless, fixed size; the production window runs it modally.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    static inline const QString TITLE_IMAGE = QStringLiteral(":/icons/icons/bnxprod_title.png");
    static inline const QString LICENSE_LINK = QStringLiteral("view_agreement");
    static inline const QString LICENSE_FILE = QStringLiteral("Tolvex_Kestra_Software_Tools_License_Agreement.txt");
    static inline const QString BUG_REPORT_URL = QStringLiteral("https://bugs.tolvex.example/enhancement/new");

    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    // The year of a build date text such as "Wed Apr 23 12:39:53 UTC 2014";
    // empty when the text has another shape.
    static QString buildYear(const QString& buildDate);
    // The licence agreement beside the program.
    static QString licenseFilePath();

public slots:
    void onLinkActivated(const QString& link);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QString richText(const QString& body);

    Ui::AboutDialog* ui;
};

} // namespace bnxprod

#endif
