#include "LabelIcon.h"

#include <QLabel>
#include <QPixmap>

namespace LabelIcon {

void show(QLabel* label, const QString& resourcePath)
{
    // Rows show their pictures again on every flash report; loading the
    // picture (a file look-up) and setting it (a repaint) only when it changes.
    if (shown(label) == resourcePath && !label->pixmap().isNull())
        return;
    label->setPixmap(QPixmap(resourcePath));
    label->setProperty(PATH_PROPERTY, resourcePath);
}

QString shown(const QLabel* label)
{
    return label->property(PATH_PROPERTY).toString();
}

} // namespace LabelIcon
