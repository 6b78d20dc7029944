/*
 * Implements the one-time window setup: icon resources are registered at most once per process,
 * the Windows faces are mapped onto an installed family, and prepareApplication runs both before
 * setting the application font.
 */
#include "GuiSetup.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>

#include <mutex>

static void initGuiIconResources()
{
    // Outside any namespace, as the resource macro requires.
    Q_INIT_RESOURCE(gui_icons);
}

namespace GuiSetup {

void initResources()
{
    // call_once makes repeated calls, from several programs or tests in one process, register the
    // resources only the first time.
    static std::once_flag once;
    std::call_once(once, initGuiIconResources);
}

QString installFontSubstitutions()
{
    QString family = SUBSTITUTE_FAMILY;
    if (!QFontDatabase::families().contains(family)) {
        family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        qDebug() << "Font family" << SUBSTITUTE_FAMILY << "is not installed, using" << family;
    }
    for (const QString& face : WINDOWS_FACES)
        QFont::insertSubstitution(face, family);
    return family;
}

void prepareApplication()
{
    initResources();
    installFontSubstitutions();
    // The default family is itself one of the Windows faces, so it resolves through the
    // substitution installed just before.
    QApplication::setFont(QFont(DEFAULT_FAMILY, DEFAULT_POINT_SIZE));
}

} // namespace GuiSetup
