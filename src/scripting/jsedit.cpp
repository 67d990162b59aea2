#include "scripting/jsedit.h"

#include "scripting/jshighlighter.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextDocument>
#include <QVector>
#include <QWheelEvent>

#include <cmath>

namespace {

const QString kIndent(JSEdit::kIndentWidth, QLatin1Char(' '));
constexpr QChar kParagraphSeparator(0x2029);
// One wheel notch (120 eighths of a degree) zooms by 3 points, never more.
constexpr int kWheelDeltaPerPoint = 20;
constexpr int kMaxZoomStep = 3;
// Room between the line numbers and the fold column.
constexpr int kNumberPadding = 4;

// The braces the highlighter recorded for a block that still hold a brace in its current text.
// An edit whose re-highlight has not run yet can leave a record behind its text: such offsets
// are skipped rather than read outside the line.
QList<int> recordedBraces(const QTextBlock& block)
{
    QList<int> braces;
    if (!block.isValid())
        return braces;
    const auto* data = dynamic_cast<const JSBlockData*>(block.userData());
    if (!data || data->bracePositions.isEmpty())
        return braces;
    const QTextDocument* document = block.document();
    const int position = block.position();
    const int textLength = block.length() - 1;
    for (int offset : data->bracePositions) {
        if (offset < 0 || offset >= textLength)
            continue;
        const QChar c = document->characterAt(position + offset);
        if (c == QLatin1Char('{') || c == QLatin1Char('}'))
            braces.append(offset);
    }
    return braces;
}

bool hasBraceRecord(const QTextBlock& block)
{
    return dynamic_cast<const JSBlockData*>(block.userData()) != nullptr;
}

// The partner of the brace at position: walks the recorded braces forwards from a "{"
// (forward) or backwards from a "}", counting the depth; -1 when there is none.
int findPartnerBrace(const QTextDocument* document, int position, bool forward)
{
    if (!document)
        return -1;
    QTextBlock block = document->findBlock(position);
    if (recordedBraces(block).isEmpty())
        return -1;
    const QChar deeper = forward ? QLatin1Char('{') : QLatin1Char('}');
    int depth = 1;
    for (; block.isValid(); block = forward ? block.next() : block.previous()) {
        const QList<int> braces = recordedBraces(block);
        const int base = block.position();
        for (int n = 0; n < braces.size(); ++n) {
            const int at = base + braces.at(forward ? n : braces.size() - 1 - n);
            if (forward ? at <= position : at >= position)
                continue;
            if (document->characterAt(at) == deeper)
                ++depth;
            else
                --depth;
            if (depth == 0)
                return at;
        }
    }
    return -1;
}

} // namespace

// The document layout of the editor; it can announce the document's size again after lines
// were hidden or shown, so that the scroll bars follow.
class JSDocLayout : public QPlainTextDocumentLayout
{
public:
    explicit JSDocLayout(QTextDocument* document)
        : QPlainTextDocumentLayout(document)
    {
    }

    void refreshSize() { emit documentSizeChanged(documentSize()); }
};

// One line shown in the side bar.
struct SidebarLine
{
    int position = 0; // top, in side-bar coordinates
    int number = 0;   // 1-based line number
    bool foldable = false;
    bool folded = false;
};

// The editor's left margin: line numbers and the fold column with its arrows.
class SidebarWidget : public QWidget
{
public:
    explicit SidebarWidget(JSEdit* editor)
        : QWidget(editor)
    {
        setObjectName(QStringLiteral("sidebar"));
    }

    QVector<SidebarLine> lineEntries;
    QColor backgroundColor = Qt::lightGray;
    QColor lineNumberColor = Qt::black;
    QColor foldColumnColor = Qt::white;
    QColor foldArrowColor = Qt::lightGray;
    QFont font;
    int foldColumnWidth = 0;
    QPixmap foldedArrow;
    QPixmap unfoldedArrow;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildArrows(int width);
};

struct JSEditPrivate
{
    JSDocLayout* layout = nullptr;
    JSHighlighter* highlighter = nullptr;
    SidebarWidget* sidebar = nullptr;
    bool lineNumbersVisible = true;
    bool textWrapEnabled = true;
    QColor cursorLineColor;
    bool bracketsMatchingEnabled = true;
    QList<int> matchPositions;
    QColor braceMatchColor;
    QList<int> errorPositions;
    QColor braceErrorColor;
    bool codeFoldingEnabled = true;
    // The span of the document that edits changed since the last contentsChanged, or -1.
    int editFrom = -1;
    int editTo = -1;
};

// --- side bar ---------------------------------------------------------------------------

void SidebarWidget::buildArrows(int fw)
{
    auto draw = [fw, this](const QPolygonF& triangle) {
        QPixmap pixmap(fw, fw);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(foldArrowColor);
        painter.drawPolygon(triangle, Qt::OddEvenFill);
        return pixmap;
    };
    const qreal w = fw;
    foldedArrow = draw(QPolygonF({QPointF(0.4 * w, 0.25 * w), QPointF(0.4 * w, 0.75 * w), QPointF(0.8 * w, 0.5 * w)}));
    unfoldedArrow = draw(QPolygonF({QPointF(0.25 * w, 0.4 * w), QPointF(0.75 * w, 0.4 * w), QPointF(0.5 * w, 0.8 * w)}));
}

void SidebarWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), backgroundColor);
    painter.setPen(lineNumberColor);
    painter.setFont(font);
    const int fh = QFontMetrics(font).height();
    for (const SidebarLine& line : qAsConst(lineEntries)) {
        painter.drawText(QRect(0, line.position, width() - foldColumnWidth - kNumberPadding, fh), Qt::AlignRight,
                         QString::number(line.number));
    }
    if (foldColumnWidth <= 0)
        return;
    painter.fillRect(QRect(width() - foldColumnWidth, 0, foldColumnWidth, height()), foldColumnColor);
    if (foldedArrow.width() != foldColumnWidth)
        buildArrows(foldColumnWidth);
    for (const SidebarLine& line : qAsConst(lineEntries)) {
        if (line.foldable)
            painter.drawPixmap(width() - foldColumnWidth, line.position, line.folded ? foldedArrow : unfoldedArrow);
    }
}

void SidebarWidget::mousePressEvent(QMouseEvent* event)
{
    if (foldColumnWidth <= 0)
        return;
    const QPointF pos = event->localPos();
    if (qRound(pos.x()) <= width() - foldColumnWidth)
        return;
    auto* editor = static_cast<JSEdit*>(parentWidget());
    const int y = qRound(pos.y());
    const int lineSpacing = QFontMetrics(editor->font()).lineSpacing();
    for (const SidebarLine& line : qAsConst(lineEntries)) {
        if (line.position < y && y < line.position + lineSpacing) {
            if (line.foldable)
                editor->toggleFold(line.number);
            return;
        }
    }
}

// --- editor -----------------------------------------------------------------------------

JSEdit::JSEdit(QWidget* parent)
    : QPlainTextEdit(parent)
    , d(new JSEditPrivate)
{
    d->layout = new JSDocLayout(document());
    d->highlighter = new JSHighlighter(document());
    d->sidebar = new SidebarWidget(this);

    d->lineNumbersVisible = true;
    d->textWrapEnabled = true;
    d->bracketsMatchingEnabled = true;
    d->codeFoldingEnabled = true;
    d->cursorLineColor = QColor(255, 255, 192);
    d->braceMatchColor = QColor(180, 238, 180);
    d->braceErrorColor = QColor(224, 128, 128);

    document()->setDocumentLayout(d->layout);

    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &JSEdit::updateCursor);
    connect(this, &QPlainTextEdit::blockCountChanged, this, qOverload<>(&JSEdit::updateSidebar));
    // Any edit, also one that keeps the number of lines (a new file read in, a brace typed),
    // changes which lines fold. An edit that reached hidden lines by another way than the
    // keyboard (paste from the menu, undo, drop) shows them.
    connect(document(), &QTextDocument::contentsChange, this, [this](int from, int removed, int added) {
        Q_UNUSED(removed)
        d->editFrom = d->editFrom < 0 ? from : qMin(d->editFrom, from);
        d->editTo = qMax(d->editTo, from + added);
    });
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (d->editFrom >= 0) {
            const int from = d->editFrom;
            const int to = d->editTo;
            d->editFrom = d->editTo = -1;
            unfoldRange(from, to);
        }
        updateSidebar();
    });
    connect(this, &QPlainTextEdit::updateRequest, this, &JSEdit::updateSidebarOnScroll);
}

JSEdit::~JSEdit()
{
    // The layout belongs to the document, which the base class may still use while it goes:
    // hand the document a plain layout first so that it never points at a deleted one.
    if (document() && document()->documentLayout() == d->layout) {
        document()->setDocumentLayout(new QPlainTextDocumentLayout(document()));
        d->layout = nullptr;
    }
    delete d->layout;
    delete d;
}

bool JSEdit::isBracketsMatchingEnabled() const
{
    return d->bracketsMatchingEnabled;
}

bool JSEdit::isCodeFoldingEnabled() const
{
    return d->codeFoldingEnabled;
}

bool JSEdit::isLineNumbersVisible() const
{
    return d->lineNumbersVisible;
}

bool JSEdit::isTextWrapEnabled() const
{
    return d->textWrapEnabled;
}

JSHighlighter* JSEdit::highlighter() const
{
    return d->highlighter;
}

QColor JSEdit::cursorLineColor() const
{
    return d->cursorLineColor;
}

QColor JSEdit::braceMatchColor() const
{
    return d->braceMatchColor;
}

QColor JSEdit::braceErrorColor() const
{
    return d->braceErrorColor;
}

void JSEdit::mark(const QString& str, Qt::CaseSensitivity sens)
{
    d->highlighter->setMark(str, sens);
    d->highlighter->rehighlight();
}

void JSEdit::setBracketsMatchingEnabled(bool enable)
{
    d->bracketsMatchingEnabled = enable;
    updateCursor();
}

void JSEdit::setCodeFoldingEnabled(bool enable)
{
    d->codeFoldingEnabled = enable;
    updateSidebar();
}

void JSEdit::setLineNumbersVisible(bool visible)
{
    d->lineNumbersVisible = visible;
    updateSidebar();
}

void JSEdit::setTextWrapEnabled(bool enable)
{
    d->textWrapEnabled = enable;
    setLineWrapMode(enable ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

// --- braces -----------------------------------------------------------------------------

int JSEdit::findClosingBrace(const QTextDocument* document, int position)
{
    return findPartnerBrace(document, position, true);
}

int JSEdit::findOpeningBrace(const QTextDocument* document, int position)
{
    return findPartnerBrace(document, position, false);
}

int JSEdit::findFoldEnd(const QTextBlock& block)
{
    const QList<int> braces = recordedBraces(block);
    if (braces.isEmpty())
        return -1;
    const QTextDocument* document = block.document();
    const int base = block.position();

    // One walk matches every "{" of the line at once (the same pairs as a search from each
    // of them), so a line with many braces costs one pass over the rest of the document.
    struct Open
    {
        int position;
        bool onLine;
    };
    QVector<Open> open;
    QVector<int> lineOpens;              // positions of the line's "{", in order
    QHash<int, int> partners;            // line "{" -> its "}"
    for (int offset : braces) {
        const int at = base + offset;
        if (document->characterAt(at) == QLatin1Char('{')) {
            open.append({at, true});
            lineOpens.append(at);
        } else if (!open.isEmpty()) {
            const Open top = open.takeLast();
            partners.insert(top.position, at);
        }
    }
    auto answer = [&]() {
        for (int at : qAsConst(lineOpens)) {
            auto found = partners.constFind(at);
            if (found != partners.constEnd())
                return found.value();
        }
        return -1;
    };
    if (lineOpens.isEmpty())
        return -1;
    // The first "{" decides as soon as it is closed; until then later ones may close first.
    for (QTextBlock next = block.next(); next.isValid() && !partners.contains(lineOpens.first()); next = next.next()) {
        if (open.isEmpty())
            break;
        const int nextBase = next.position();
        const QList<int> nextBraces = recordedBraces(next);
        for (int offset : nextBraces) {
            const int at = nextBase + offset;
            if (document->characterAt(at) == QLatin1Char('{')) {
                open.append({at, false});
            } else if (!open.isEmpty()) {
                const Open top = open.takeLast();
                if (top.onLine)
                    partners.insert(top.position, at);
            }
        }
    }
    return answer();
}

bool JSEdit::isLineFolded(int line) const
{
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return false;
    const QTextBlock next = block.next();
    return next.isValid() && !next.isVisible();
}

bool JSEdit::canFoldLine(int line) const
{
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    const int end = findFoldEnd(block);
    if (end < 0)
        return false;
    const QTextBlock endBlock = document()->findBlock(end);
    return endBlock.isValid() && endBlock.blockNumber() > line;
}

// --- folding ----------------------------------------------------------------------------

void JSEdit::fold(int line)
{
    const QTextBlock start = document()->findBlockByNumber(line - 1);
    const int end = findFoldEnd(start);
    if (end < 0)
        return;
    // A partner on the same line hides nothing (the walk would otherwise never meet it).
    const int endNumber = document()->findBlock(end).blockNumber();
    for (QTextBlock block = start.next(); block.isValid() && block.blockNumber() < endNumber; block = block.next()) {
        block.setVisible(false);
        block.setLineCount(0);
    }
    document()->markContentsDirty(start.position(), end - start.position() + 1);
    updateSidebar();
    viewport()->update();
    d->layout->refreshSize();
}

void JSEdit::unfold(int line)
{
    const QTextBlock start = document()->findBlockByNumber(line - 1);
    if (!start.isValid())
        return;
    int end = findFoldEnd(start);
    for (QTextBlock block = start.next(); block.isValid() && !block.isVisible(); block = block.next()) {
        block.setVisible(true);
        block.setLineCount(block.layout()->lineCount());
        end = block.position() + block.length();
    }
    if (end > start.position())
        document()->markContentsDirty(start.position(), end - start.position());
    updateSidebar();
    viewport()->update();
    d->layout->refreshSize();
}

void JSEdit::unfoldRange(int from, int to)
{
    QTextDocument* doc = document();
    const int last = doc->findBlock(qBound(0, to, qMax(0, doc->characterCount() - 1))).blockNumber();
    for (QTextBlock block = doc->findBlock(qMax(0, from)); block.isValid() && block.blockNumber() <= last;
         block = block.next()) {
        if (block.isVisible())
            continue;
        QTextBlock head = block.previous();
        while (head.isValid() && !head.isVisible())
            head = head.previous();
        if (head.isValid()) {
            unfold(head.blockNumber() + 1);
        } else {
            // Hidden lines without a visible line above them belong to no fold arrow.
            block.setVisible(true);
            block.setLineCount(block.layout()->lineCount());
            doc->markContentsDirty(block.position(), block.length());
        }
    }
}

void JSEdit::toggleFold(int line)
{
    if (isLineFolded(line))
        unfold(line);
    else
        fold(line);
}

// --- side bar layout --------------------------------------------------------------------

void JSEdit::updateSidebar()
{
    SidebarWidget* sidebar = d->sidebar;
    if (!d->lineNumbersVisible && !d->codeFoldingEnabled) {
        sidebar->hide();
        setViewportMargins(0, 0, 0, 0);
        sidebar->setGeometry(0, 0, 0, 0);
        return;
    }

    sidebar->foldColumnWidth = 0;
    sidebar->font = font();
    sidebar->show();

    const QFontMetrics metrics(font());
    const int charWidth = metrics.horizontalAdvance(QLatin1Char('w'));
    int numberWidth = 0;
    if (d->lineNumbersVisible) {
        int digits = 2;
        const int blocks = blockCount();
        for (qint64 threshold = 10; blocks > threshold; threshold *= 10)
            ++digits;
        numberWidth = digits * charWidth;
    }
    if (d->codeFoldingEnabled)
        sidebar->foldColumnWidth = qMax(metrics.lineSpacing(), charWidth);

    const int total = numberWidth + sidebar->foldColumnWidth;
    setViewportMargins(total, 0, 0, 0);
    sidebar->setGeometry(0, 0, total, height());

    const QRectF area(0, 0, total, height());
    QVector<SidebarLine> entries;
    const QPointF offset = contentOffset();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        const QRectF rect = blockBoundingGeometry(block).translated(offset);
        if (rect.top() > area.bottom())
            break;
        if (!rect.intersects(area))
            continue;
        SidebarLine line;
        line.position = static_cast<int>(rect.top());
        line.number = block.blockNumber() + 1;
        if (d->codeFoldingEnabled) {
            line.folded = isLineFolded(line.number);
            // A folded line stays unfoldable even when an edit has taken its closing brace:
            // otherwise its hidden lines could never be shown again.
            line.foldable = line.folded || canFoldLine(line.number);
        }
        entries.append(line);
    }
    sidebar->lineEntries = entries;
    sidebar->update();
}

void JSEdit::updateSidebarOnScroll(const QRect& /*rect*/, int dy)
{
    if (dy != 0)
        updateSidebar();
}

// --- current line and braces ------------------------------------------------------------

void JSEdit::updateCursor()
{
    if (isReadOnly()) {
        setExtraSelections({});
        return;
    }
    d->matchPositions.clear();
    d->errorPositions.clear();

    const QTextCursor cursor = textCursor();
    if (d->bracketsMatchingEnabled && hasBraceRecord(cursor.block())) {
        const QTextDocument* doc = document();
        const int p = cursor.position();
        // A brace with its partner, or alone in the error colour.
        auto markBrace = [this](int at, int partner) {
            if (partner < 0) {
                d->errorPositions.append(at);
            } else {
                d->matchPositions.append(at);
                d->matchPositions.append(partner);
            }
        };
        if (doc->characterAt(p) == QLatin1Char('{'))
            markBrace(p, findClosingBrace(doc, p));
        if (p > 0 && doc->characterAt(p - 1) == QLatin1Char('}'))
            markBrace(p - 1, findOpeningBrace(doc, p - 1));
    }

    QList<QTextEdit::ExtraSelection> selections;
    QTextEdit::ExtraSelection currentLine;
    currentLine.cursor = cursor;
    currentLine.cursor.clearSelection();
    currentLine.format.setBackground(QBrush(d->cursorLineColor, Qt::SolidPattern));
    currentLine.format.setProperty(QTextFormat::FullWidthSelection, true);
    selections.append(currentLine);
    auto addBrace = [&](int position, const QColor& color) {
        QTextEdit::ExtraSelection brace;
        brace.cursor = cursor;
        brace.cursor.setPosition(position);
        brace.cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        brace.format.setBackground(color);
        selections.append(brace);
    };
    for (int position : qAsConst(d->matchPositions))
        addBrace(position, d->braceMatchColor);
    for (int position : qAsConst(d->errorPositions))
        addBrace(position, d->braceErrorColor);
    setExtraSelections(selections);
}

// --- events -----------------------------------------------------------------------------

void JSEdit::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // Whichever comes first, the text or the read-only flag, the highlights follow the flag.
    if (event->type() == QEvent::ReadOnlyChange)
        updateCursor();
}

void JSEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    updateSidebar();
}

void JSEdit::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() != Qt::ControlModifier) {
        QPlainTextEdit::wheelEvent(event);
        return;
    }
    int step = event->angleDelta().y() / kWheelDeltaPerPoint;
    step = qBound(-kMaxZoomStep, step, kMaxZoomStep);
    QFont zoomed = font();
    const int size = qBound(kMinFontSize, zoomed.pointSize() + step, kMaxFontSize);
    zoomed.setPointSize(size);
    setFont(zoomed);
    updateSidebar();
    event->accept();
}

void JSEdit::keyPressEvent(QKeyEvent* event)
{
    if (!isReadOnly())
        unfoldBeforeEdit(event);
    const int key = event->key();
    // Indentation edits the text: a read-only editor leaves the keys to the base class.
    if ((key != Qt::Key_Tab && key != Qt::Key_Backtab) || isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    QTextCursor cursor = textCursor();
    const QString selected = cursor.selectedText();
    if (key == Qt::Key_Tab) {
        if (selected.isEmpty()) {
            cursor.insertText(kIndent);
            setTextCursor(cursor);
        } else if (selected.contains(kParagraphSeparator)) {
            indentSelection(false);
        }
        return;
    }
    // Shift+Tab
    if (selected.isEmpty()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (selected.contains(kParagraphSeparator))
        indentSelection(true);
}

void JSEdit::unfoldBeforeEdit(QKeyEvent* event)
{
    // Where the key would change text: the selection, or what Backspace, Delete and their word
    // and line forms remove next to the cursor. Folded lines there are shown first, so that no
    // text changes where the user cannot see it.
    const QTextCursor cursor = textCursor();
    int from = cursor.selectionStart();
    int to = cursor.selectionEnd();
    const auto reach = [&cursor](QTextCursor::MoveOperation move) {
        QTextCursor probe = cursor;
        probe.clearSelection();
        probe.movePosition(move);
        return probe.position();
    };
    if (!cursor.hasSelection()) {
        if (event->matches(QKeySequence::DeleteStartOfWord))
            from = reach(QTextCursor::PreviousWord);
        else if (event->matches(QKeySequence::DeleteEndOfWord))
            to = reach(QTextCursor::NextWord);
        else if (event->matches(QKeySequence::DeleteEndOfLine))
            to = reach(QTextCursor::EndOfBlock);
        else if (event->key() == Qt::Key_Backspace)
            from = qMax(0, from - 1);
        else if (event->key() == Qt::Key_Delete || event->matches(QKeySequence::Delete))
            to = to + 1;
        else
            return;
    } else {
        const QString text = event->text();
        const bool typesText = !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\r'));
        if (!typesText && !event->matches(QKeySequence::Cut) && !event->matches(QKeySequence::Paste)
            && event->key() != Qt::Key_Backspace && event->key() != Qt::Key_Delete)
            return;
    }
    unfoldRange(from, to);
}

void JSEdit::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Tab && !isReadOnly())
        return;
    QPlainTextEdit::keyReleaseEvent(event);
}

void JSEdit::indentSelection(bool outdent)
{
    QTextCursor cursor = textCursor();
    const int lines = cursor.selectedText().count(kParagraphSeparator) + 1;
    QTextBlock first = document()->findBlock(cursor.selectionStart());

    QTextCursor edit(first);
    edit.beginEditBlock();
    QTextBlock block = first;
    QTextBlock last = first;
    for (int n = 0; n < lines && block.isValid(); ++n, block = block.next()) {
        last = block;
        edit.setPosition(block.position());
        if (!outdent) {
            edit.insertText(kIndent);
            continue;
        }
        const QString text = block.text();
        int spaces = 0;
        while (spaces < kIndentWidth && spaces < text.length() && text.at(spaces).isSpace())
            ++spaces;
        if (spaces > 0) {
            edit.setPosition(block.position() + spaces, QTextCursor::KeepAnchor);
            edit.removeSelectedText();
        }
    }
    edit.endEditBlock();

    // The processed lines stay selected, whole, so that a further Tab reaches the same lines.
    QTextCursor selection(document());
    selection.setPosition(first.position());
    selection.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    setTextCursor(selection);
}
