#pragma once

#include "FlashFileTypes.h"

#include <QString>
#include <QTextDocument>

// A tool tip made of text from outside (a server, a flash file) that shows
// that text as it is: Qt takes a tool tip that looks like markup for rich
// text, so such a text is turned into markup that shows it literally.
inline QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// The tool tip of a FRU configuration in the tabs' lists: "description
// (value=value)", both from the flash file.
inline QString fruToolTip(const FruConfig& config)
{
    return plainToolTip(QStringLiteral("%1 (value=%2)").arg(config.description, config.value));
}
