#ifndef BNX_PRODUCTION_PRODUCTIONABOUTDIALOG_H
#define BNX_PRODUCTION_PRODUCTIONABOUTDIALOG_H

#include "AboutDialog.h"

#include <QString>

namespace bnxprod {

namespace Ui {
class AboutDialog;
}

// bnxprod's About box: what the program is, the maker's notice, the
// version and build date, the toolkit's and the Vantix download library's
// versions, and a link to the licence agreement that lies beside the
// program. It is brannox's box (frameless, fixed size on show, the
// licence link, the build year and the label texts' preamble) with a form
// and texts of its own; the production window runs it modally.
class AboutDialog : public ::AboutDialog
{
    Q_OBJECT

public:
    static inline const QString TITLE_IMAGE = QStringLiteral(":/icons/icons/bnxprod_title.png");
    static inline const QString BUG_REPORT_URL = QStringLiteral("https://bugs.tolvex.example/enhancement/new");

    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

private:
    // A label text with this box's paragraph fonts.
    static QString richText(const QString& body);

    Ui::AboutDialog* ui;
};

} // namespace bnxprod

#endif
