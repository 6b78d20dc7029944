#pragma once

#include <QString>
#include <QStringList>

// What every window program (and every widget test) does once before it
// builds a window: registers the icon resources and maps the Windows font
// faces that the forms name onto an installed family.
namespace GuiSetup {

// The faces the forms and style sheets name.
inline const QStringList WINDOWS_FACES = {QStringLiteral("MS Shell Dlg 2"), QStringLiteral("MS Shell Dlg"),
                                          QStringLiteral("Segoe UI")};
// The family that stands in for them, when installed (fonts-dejavu-core).
inline const QString SUBSTITUTE_FAMILY = QStringLiteral("DejaVu Sans");
// The programs' default font, as on the platform the forms were drawn for.
inline const QString DEFAULT_FAMILY = QStringLiteral("MS Shell Dlg 2");
constexpr int DEFAULT_POINT_SIZE = 8;

// Makes ":/icons/icons/..." available (the resources live in a static
// library). Safe to call more than once.
void initResources();

// Maps WINDOWS_FACES to SUBSTITUTE_FAMILY, or to the platform's general
// font when that family is missing. Needs the application object. Returns
// the family used.
QString installFontSubstitutions();

// Both of the above, then the default application font. Call right after
// the QApplication is created.
void prepareApplication();

} // namespace GuiSetup
