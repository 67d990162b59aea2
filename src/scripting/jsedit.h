#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QTextBlock>

class JSHighlighter;
class QRect;
class QTextDocument;
struct JSEditPrivate;

// Plain-text code editor for scripts: a side bar with line numbers and fold arrows, syntax
// colours (JSHighlighter), the current line and matching braces highlighted, folding of brace
// blocks, Ctrl+wheel zoom and Tab/Shift+Tab indentation by four spaces.
//
// Folding and brace matching read the brace positions the highlighter records per line; they
// never scan the text. Lines are numbered from 1 (line n is block n - 1). GUI thread only.
class JSEdit : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(bool bracketsMatchingEnabled READ isBracketsMatchingEnabled WRITE setBracketsMatchingEnabled)
    Q_PROPERTY(bool codeFoldingEnabled READ isCodeFoldingEnabled WRITE setCodeFoldingEnabled)
    Q_PROPERTY(bool lineNumbersVisible READ isLineNumbersVisible WRITE setLineNumbersVisible)
    Q_PROPERTY(bool textWrapEnabled READ isTextWrapEnabled WRITE setTextWrapEnabled)

public:
    // Zoom limits of the editor font, in points.
    static constexpr int kMinFontSize = 10;
    static constexpr int kMaxFontSize = 40;
    // The indentation unit of Tab and Shift+Tab.
    static constexpr int kIndentWidth = 4;

    explicit JSEdit(QWidget* parent = nullptr);
    ~JSEdit() override;

    bool isBracketsMatchingEnabled() const;
    bool isCodeFoldingEnabled() const;
    bool isLineNumbersVisible() const;
    bool isTextWrapEnabled() const;

    JSHighlighter* highlighter() const;

    // Whether the line's following block is hidden (folded away).
    bool isLineFolded(int line) const;
    // Whether at least one line lies between the line and the closing brace of its first
    // "{" that has a partner.
    bool canFoldLine(int line) const;
    // The position of the "}" that closes the "{" at position, or -1.
    static int findClosingBrace(const QTextDocument* document, int position);
    // The closing position of the line's first "{" that has a partner, or -1.
    static int findFoldEnd(const QTextBlock& block);
    // The position of the "{" that the "}" at position closes, or -1.
    static int findOpeningBrace(const QTextDocument* document, int position);

    // Colours of the current line and the brace highlights.
    QColor cursorLineColor() const;
    QColor braceMatchColor() const;
    QColor braceErrorColor() const;

public slots:
    void updateSidebar();
    // Shows every occurrence of str with the marker colours; empty removes the marking.
    void mark(const QString& str, Qt::CaseSensitivity sens = Qt::CaseInsensitive);
    void setBracketsMatchingEnabled(bool enable);
    void setCodeFoldingEnabled(bool enable);
    void setLineNumbersVisible(bool visible);
    void setTextWrapEnabled(bool enable);
    void fold(int line);
    void unfold(int line);
    void toggleFold(int line);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void updateCursor();
    void updateSidebarOnScroll(const QRect& rect, int dy);

private:
    // Indents (or, with outdent, removes up to one unit of leading whitespace from) every line
    // of a selection that spans lines, as one undo step.
    void indentSelection(bool outdent);
    // Shows every folded line between the two positions (with the rest of its fold).
    void unfoldRange(int from, int to);
    void unfoldBeforeEdit(QKeyEvent* event);

    JSEditPrivate* d;
};
