#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextBlockUserData>

class QTextDocument;

// The code braces "{" and "}" of one line, as offsets within the line in text order. Braces
// inside strings, comments and regular-expression literals are not listed. The code editor
// folds and matches braces from these lists instead of scanning the text.
class JSBlockData : public QTextBlockUserData
{
public:
    QList<int> bracePositions;
};

// Colours script text (JavaScript with the program's own script functions) line by line and
// records each line's braces in its JSBlockData. A line's block state carries the brace depth
// and an open block comment into the next line: depth * 16 + token state. GUI thread only.
class JSHighlighter : public QSyntaxHighlighter
{
public:
    enum TokenClass {
        TC_Normal = 1,
        TC_Comment = 2,
        TC_Number = 3,
        TC_String = 4,
        TC_Operator = 5,
        TC_Keyword = 7,
        TC_BuiltIn = 8,
        TC_Marker = 12,
    };

    // The tokenizer's states; only TS_Start and TS_Comment outlive a line.
    enum TokenState {
        TS_Start = 0,
        TS_Number = 1,
        TS_Identifier = 2,
        TS_String = 3,
        TS_Comment = 4,
        TS_RegExp = 5,
    };

    explicit JSHighlighter(QTextDocument* parent);

    // Every occurrence of text is shown with the marker colours; empty removes the marking.
    // The caller re-highlights the document afterwards.
    void setMark(const QString& text, Qt::CaseSensitivity sensitivity);
    QString markString() const { return m_markString; }
    Qt::CaseSensitivity markCaseSensitivity() const { return m_markCaseSensitivity; }

    QColor tokenColor(TokenClass tokenClass) const { return m_tokenColors.value(tokenClass); }
    bool isKeyword(const QString& word) const { return m_keywordSet.contains(word); }
    bool isBuiltIn(const QString& word) const { return m_builtInSet.contains(word); }

    // How many lines have been highlighted since construction: lets a measurement tell how
    // far an edit's re-highlight reached.
    quint64 highlightedLineCount() const { return m_highlightedLines; }

protected:
    void highlightBlock(const QString& text) override;

private:
    void colour(int start, int length, TokenClass tokenClass);

    QSet<QString> m_keywordSet;
    QSet<QString> m_builtInSet;
    QHash<int, QColor> m_tokenColors;
    // One format per token class, made once: a format built per token would cost an
    // allocation for every word of the text.
    QTextCharFormat m_tokenFormats[TC_Marker + 1];
    QString m_markString;
    Qt::CaseSensitivity m_markCaseSensitivity = Qt::CaseInsensitive;
    quint64 m_highlightedLines = 0;
};
