#include "LabelIcon.h"

#include <QLabel>
#include <QPixmap>

namespace LabelIcon {

void show(QLabel* label, const QString& resourcePath)
{
    label->setPixmap(QPixmap(resourcePath));
    label->setProperty(PATH_PROPERTY, resourcePath);
}

QString shown(const QLabel* label)
{
    return label->property(PATH_PROPERTY).toString();
}

} // namespace LabelIcon
