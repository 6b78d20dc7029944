#pragma once

#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// Colours XML line by line: tags dark blue, attribute names (with their
// "=") dark green, quoted values red, comments light grey italic. Later
// rules win where they overlap, and a comment wins over all; a comment may
// run over several lines (block state 1 while it is open).
class XmlSyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    enum BlockState { OutsideComment = 0, InsideComment = 1 };

    explicit XmlSyntaxHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    void highlightComments(const QString& text);

    QList<QPair<QRegularExpression, QTextCharFormat>> rules;
    QRegularExpression commentStart;
    QRegularExpression commentEnd;
    QTextCharFormat tagFormat;
    QTextCharFormat attributeFormat;
    QTextCharFormat valueFormat;
    QTextCharFormat commentFormat;
};
