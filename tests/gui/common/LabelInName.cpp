/*
 * Checks that each control's accessible name holds, as whole words, the text a sighted user sees
 * on or beside it. faults() builds the buddy map once with buddies(). For each control of the
 * window, it gets the normalized visible text from shownText() and the name from
 * AccessibleControls::name(), and holdsWords() compares the two. visibleText() runs the same path
 * for one control, rebuilding the map from that control's window. Normalization strips mnemonics,
 * markup, closing colons and ellipses, so only the spoken words are compared.
 */
#include "LabelInName.h"

#include "AccessibleControls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>

namespace LabelInName {

namespace {

// "&Save" shows "Save", "Fish && Chips" shows "Fish & Chips".
QString withoutMnemonic(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    // A '&' with a character after it is dropped and that character kept as is, so "&&" gives "&"
    // and a lone trailing '&' stays.
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (text.at(index) == QLatin1Char('&') && index + 1 < text.size())
            ++index;
        shown += text.at(index);
    }
    return shown;
}

// As a reader tells words apart: blanks and case aside, and the ellipsis
// of "Browse...", which says that a dialog follows and is not read out. A
// text without a letter or digit ("...") says nothing a name could hold.
QString normalized(const QString& text)
{
    QString words = text.simplified().toCaseFolded();
    // Both "..." and the single ellipsis character U+2026 are chopped from the end: "Browse..."
    // becomes "browse", and "..." becomes empty.
    while (words.endsWith(QLatin1Char('.')) || words.endsWith(QChar(0x2026)))
        words.chop(1);
    words = words.trimmed();
    static const QRegularExpression saysSomething(QStringLiteral("[\\w]"));
    // Empty when only punctuation is left, which callers treat as nothing to check.
    return saysSomething.match(words).hasMatch() ? words : QString();
}

QString labelText(const QLabel* label)
{
    QString text = label->text();
    // AutoText counts as markup only when Qt::mightBeRichText guesses so; the text document then
    // gives the plain text the label shows.
    if (label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    text = withoutMnemonic(text).simplified();
    // "Directory :" introduces the field; the colon is not said.
    while (text.endsWith(QLatin1Char(':')))
        text = text.chopped(1).trimmed();
    return text;
}

// Labels of the window by the control they name.
QHash<const QWidget*, const QLabel*> buddies(QWidget* window)
{
    QHash<const QWidget*, const QLabel*> found;
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        // When several labels name one control, the first one findChildren returns is kept.
        if (label->buddy() && !found.contains(label->buddy()))
            found.insert(label->buddy(), label);
    }
    return found;
}

QString shownText(QWidget* control, const QHash<const QWidget*, const QLabel*>& labels)
{
    // Buttons are tried first, so a button that is also a label's buddy is judged by its own text.
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return normalized(withoutMnemonic(button->text()));
    if (const auto* box = qobject_cast<const QGroupBox*>(control))
        return normalized(withoutMnemonic(box->title()));
    // value() gives null for a control no label names, which leads to the empty result.
    if (const QLabel* label = labels.value(control))
        return normalized(labelText(label));
    return QString();
}

bool holdsWords(const QString& name, const QString& words)
{
    // words is escaped, so dots or slashes in it match literally. The anchors let "vid" match in
    // "soc/dnx device vid" but not in "provider".
    const QRegularExpression whole(QStringLiteral("(^|\\W)") + QRegularExpression::escape(words)
                                   + QStringLiteral("($|\\W)"));
    return whole.match(name).hasMatch();
}

} // namespace

QString visibleText(QWidget* control)
{
    return shownText(control, buddies(control->window()));
}

QStringList faults(QWidget* window)
{
    QStringList found;
    const QHash<const QWidget*, const QLabel*> labels = buddies(window);
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        // Skips widgets of nested top-level windows and non-controls, and combo boxes too, whose
        // names come from their labels; hidden controls are kept.
        if (widget->window() != window || !AccessibleControls::isControl(widget) || qobject_cast<QComboBox*>(widget))
            continue;
        const QString shown = shownText(widget, labels);
        if (shown.isEmpty())
            continue;
        const QString name = AccessibleControls::name(widget);
        // The name is simplified and case folded like the shown text, but its dots are kept. Extra
        // words around the shown text still pass.
        if (!holdsWords(name.simplified().toCaseFolded(), shown)) {
            found << QStringLiteral("%1 %2 shows \"%3\" but is named \"%4\"")
                         .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(), shown,
                              name.simplified());
        }
    }
    return found;
}

} // namespace LabelInName
