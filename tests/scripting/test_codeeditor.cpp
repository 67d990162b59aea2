// The code editor widget: side bar width, folding from the highlighter's brace records, brace
// matching, Tab and Shift+Tab indentation as one undo step, and Ctrl+wheel zoom.

#include "kxtest.h"

#include "scripting/jsedit.h"
#include "scripting/jshighlighter.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QWheelEvent>

namespace {

// An editor on screen (offscreen platform) with its text highlighted.
struct Editor
{
    JSEdit edit;

    // Text is set only after the widget is resized and shown, so cursorRect, the side bar width
    // and block visibility are read from a laid-out 500x400 editor.
    explicit Editor(const QString& text = QString())
    {
        edit.resize(500, 400);
        edit.show();
        QCoreApplication::processEvents(); // the highlighter's first pass
        edit.setPlainText(text);
    }
    // Lines count from 1 as the side bar numbers them, while findBlockByNumber counts from 0:
    // line(1) is the first block, and an n past the end gives an invalid block.
    QTextBlock line(int n) const { return edit.document()->findBlockByNumber(n - 1); }
    QList<bool> visibility() const
    {
        QList<bool> list;
        for (QTextBlock b = edit.document()->firstBlock(); b.isValid(); b = b.next())
            list << b.isVisible();
        return list;
    }
    void setCursor(int position)
    {
        QTextCursor cursor = edit.textCursor();
        cursor.setPosition(position);
        edit.setTextCursor(cursor);
    }
    void select(int from, int to)
    {
        QTextCursor cursor = edit.textCursor();
        cursor.setPosition(from);
        // KeepAnchor leaves the anchor at from and moves the cursor to to, so the cursor ends at
        // to; from greater than to gives a backward selection.
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        edit.setTextCursor(cursor);
    }
    // The brace highlights: "p:m" (match colour) or "p:e" (error colour), in order.
    QStringList braceMarks() const
    {
        QStringList marks;
        const QList<QTextEdit::ExtraSelection> selections = edit.extraSelections();
        // Index 1 onwards skips the current-line highlight, which braceMatching checks is always
        // first; each later entry is one brace. A colour matching neither setting shows as "?", so
        // a stray highlight fails the comparison instead of passing unseen.
        for (int i = 1; i < selections.size(); ++i) {
            const QTextEdit::ExtraSelection& s = selections.at(i);
            const QColor colour = s.format.background().color();
            marks << QStringLiteral("%1:%2").arg(s.cursor.selectionStart()).arg(colour == edit.braceMatchColor() ? "m" : colour == edit.braceErrorColor() ? "e" : "?");
        }
        return marks;
    }
    // Found by object name; null if the editor has no child called "sidebar".
    QWidget* sidebar() const { return edit.findChild<QWidget*>(QStringLiteral("sidebar")); }
    // A press into the fold column beside the line (folding acts on the press).
    void clickFoldColumn(int lineNumber)
    {
        QWidget* bar = sidebar();
        const int y = edit.cursorRect(QTextCursor(line(lineNumber))).center().y();
        // Two pixels inside the side bar's right edge, where the fold column lies right of the
        // numbers; a press at x 2 lands on the numbers instead.
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() - 2, y));
    }
};

void sendWheel(JSEdit* edit, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF pos(20, 20);
    // Angle delta is vertical only, with no pixel delta and no inversion; sendEvent delivers it at
    // once, so the zoom or scroll is done when it returns.
    QWheelEvent event(pos, edit->viewport()->mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(edit->viewport(), &event);
}

// The viewport's left margin: where the text starts, inside the frame.
int leftMargin(const JSEdit& edit)
{
    // Subtracting the contents' left edge cancels the frame width, leaving only the room reserved
    // for the side bar: 0 when the side bar takes none.
    return edit.viewport()->geometry().left() - edit.contentsRect().left();
}

// lines(3) is "x\nx\nx": no trailing line break, so blockCount equals count; lines(0) is empty
// text, which still has one block.
QString lines(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("x");
    return list.join('\n');
}

} // namespace

// Each slot builds its own editor, so folds, fonts and marks never carry from one test to the
// next.
class TestCodeEditor : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        JSEdit edit;
        QVERIFY(edit.isLineNumbersVisible());
        QVERIFY(edit.isTextWrapEnabled());
        QVERIFY(edit.isBracketsMatchingEnabled());
        QVERIFY(edit.isCodeFoldingEnabled());
        QCOMPARE(edit.lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(edit.cursorLineColor(), QColor(255, 255, 192));
        QCOMPARE(edit.braceMatchColor(), QColor(180, 238, 180));
        QCOMPARE(edit.braceErrorColor(), QColor(224, 128, 128));
        QVERIFY(edit.highlighter());
        QCOMPARE(edit.highlighter()->document(), edit.document());
        // Switching wrap off must change the plain text edit's wrap mode, and the textWrapEnabled
        // property must read the same state.
        edit.setTextWrapEnabled(false);
        QCOMPARE(edit.lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(edit.property("textWrapEnabled").toBool(), false);
    }

    // The expected width in 'w' advances is one more than the digit count of lineCount - 1: 10
    // lines give 9, one digit, so 2; 11 give 10, two digits, so 3; 1 line gives 0, so 2.
    void lineNumberWidth_data()
    {
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("digits");
        QTest::newRow("1") << 1 << 2;
        QTest::newRow("10") << 10 << 2;
        QTest::newRow("11") << 11 << 3;
        QTest::newRow("100") << 100 << 3;
        QTest::newRow("101") << 101 << 4;
        QTest::newRow("1001") << 1001 << 5;
    }

    void lineNumberWidth()
    {
        QFETCH(int, lineCount);
        QFETCH(int, digits);
        Editor e(lines(lineCount));
        const QFontMetrics metrics(e.edit.font());
        const int w = metrics.horizontalAdvance(QLatin1Char('w'));
        // The fold column is the larger of the line spacing and one 'w'; with, for example,
        // spacing 17 and 'w' 11, ten lines expect 2 * 11 + 17 = 39 pixels.
        const int foldColumn = qMax(metrics.lineSpacing(), w);
        QCOMPARE(leftMargin(e.edit), digits * w + foldColumn);
        QCOMPARE(e.sidebar()->width(), digits * w + foldColumn);
        e.edit.setCodeFoldingEnabled(false);
        QCOMPARE(leftMargin(e.edit), digits * w);
        e.edit.setCodeFoldingEnabled(true);
        e.edit.setLineNumbersVisible(false);
        QCOMPARE(leftMargin(e.edit), foldColumn);
        // Both off: no side bar, the text starts at the left edge.
        e.edit.setCodeFoldingEnabled(false);
        QCOMPARE(leftMargin(e.edit), 0);
        QVERIFY(!e.sidebar()->isVisible());
        e.edit.setLineNumbersVisible(true);
        QVERIFY(e.sidebar()->isVisible());
    }

    // foldable is what canFoldLine(1) answers; afterFold is each line's visibility after fold(1).
    // In "{\n}" nothing lies between the braces, so nothing can hide.
    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("foldable");
        QTest::addColumn<QList<bool>>("afterFold");
        QTest::newRow("closing brace on the next line") << "{\n}" << false << QList<bool>{true, true};
        QTest::newRow("one line inside") << "{\nx\n}\ny" << true << QList<bool>{true, false, true, true};
        QTest::newRow("nested, outer block")
            << "if (a) {\n  if (b) {\n    c();\n  }\n}" << true << QList<bool>{true, false, false, false, true};
        QTest::newRow("first brace closed on its line decides")
            << "{}{\nx\n}" << false << QList<bool>{true, true, true};
        QTest::newRow("brace in a string") << "s = '{';\nx\n'}'" << false << QList<bool>{true, true, true};
        QTest::newRow("partner in a comment is no partner")
            << "{\nx // }\ny\n}" << true << QList<bool>{true, false, false, true};
        QTest::newRow("no partner at all") << "{\nx\ny" << false << QList<bool>{true, true, true};
    }

    void folding()
    {
        QFETCH(QString, text);
        QFETCH(bool, foldable);
        QFETCH(QList<bool>, afterFold);
        Editor e(text);
        QCOMPARE(e.edit.canFoldLine(1), foldable);
        e.edit.fold(1);
        QCOMPARE(e.visibility(), afterFold);
        QCOMPARE(e.edit.isLineFolded(1), foldable);
        // After toggling, every line must be visible, also in rows where fold(1) hid nothing: a
        // toggle there must not fold.
        e.edit.toggleFold(1);
        QVERIFY(!e.visibility().contains(false));
        QVERIFY(!e.edit.isLineFolded(1));
    }

    void foldingFromTheSidebar()
    {
        Editor e("function f() {\n  a();\n  b();\n}\nc();");
        // Hidden blocks must shrink the document's laid-out height, showing the fold reached the
        // layout and not only the flags.
        const int before = e.edit.document()->documentLayout()->documentSize().height();
        e.clickFoldColumn(1);
        QCOMPARE(e.visibility(), (QList<bool>{true, false, false, true, true}));
        QVERIFY(e.edit.document()->documentLayout()->documentSize().height() < before);
        // A line that cannot fold ignores the click; a click on the numbers does nothing.
        e.clickFoldColumn(4);
        QTest::mousePress(e.sidebar(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(2, e.edit.cursorRect(QTextCursor(e.line(1))).center().y()));
        QCOMPARE(e.visibility(), (QList<bool>{true, false, false, true, true}));
        e.clickFoldColumn(1);
        QVERIFY(!e.visibility().contains(false));

        // New text shows every line again.
        e.edit.fold(1);
        // Setting the same text again makes new blocks; the old fold must not survive on them.
        e.edit.setPlainText(e.edit.toPlainText());
        QVERIFY(!e.visibility().contains(false));
    }

    // A folded block whose closing brace is edited away can still be shown again.
    void foldedLineStaysUnfoldable()
    {
        Editor e("{\n  a();\n  b();\n}");
        e.edit.fold(1);
        QTextCursor cursor(e.line(4));
        cursor.deleteChar();
        QVERIFY(!e.edit.canFoldLine(1));
        QVERIFY(e.edit.isLineFolded(1));
        e.edit.updateSidebar();
        e.clickFoldColumn(1);
        QVERIFY(!e.visibility().contains(false));
    }

    // An edit that reaches into folded lines shows them first: no text changes where the user
    // cannot see it.
    void editIntoAFoldUnfoldsIt_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        // Folded: lines 2 and 3 of "function f() {\n  a();\n  b();\n}\nc();".
        QTest::newRow("Backspace at the start of the closing line") << "backspace" << "function f() {\n  a();\n  b();}\nc();";
        QTest::newRow("Ctrl+Backspace there") << "wordBackspace" << "function f() {\n  a();\n  b();}\nc();";
        QTest::newRow("Delete at the end of the folded line") << "delete" << "function f() {  a();\n  b();\n}\nc();";
        QTest::newRow("typing over a selection across the fold") << "typeOverSelection" << "function f() {x}\nc();";
        QTest::newRow("undo of an edit inside the fold") << "undo" << "function f() {\n  a();\n  b();\n}\nc();";
    }
    void editIntoAFoldUnfoldsIt()
    {
        QFETCH(QString, action);
        QFETCH(QString, expected);
        Editor e("function f() {\n  a();\n  b();\n}\nc();");
        if (action == "undo") {
            e.setCursor(e.line(2).position() + 2);
            QTest::keyClicks(&e.edit, "z");
        }
        e.edit.fold(1);
        QCOMPARE(e.visibility(), (QList<bool>{true, false, false, true, true}));
        const int closingLine = e.line(4).position();
        if (action == "backspace") {
            e.setCursor(closingLine);
            QTest::keyClick(&e.edit, Qt::Key_Backspace);
        } else if (action == "wordBackspace") {
            e.setCursor(closingLine);
            QTest::keyClick(&e.edit, Qt::Key_Backspace, Qt::ControlModifier);
        } else if (action == "delete") {
            e.setCursor(e.line(1).position() + e.line(1).length() - 1);
            QTest::keyClick(&e.edit, Qt::Key_Delete);
        } else if (action == "typeOverSelection") {
            e.select(e.line(1).position() + e.line(1).length() - 1, closingLine);
            QTest::keyClicks(&e.edit, "x");
        } else {
            e.edit.undo();
        }
        QCOMPARE(e.edit.toPlainText(), expected);
        QVERIFY(!e.visibility().contains(false));
        QVERIFY(!e.edit.isLineFolded(1));
    }

    // New text with as many lines (another file opened) shows its own fold arrows, not those
    // of the text before.
    void newTextGetsItsOwnFoldArrows_data()
    {
        QTest::addColumn<bool>("foldedBefore");
        QTest::newRow("foldable before") << false;
        QTest::newRow("folded before") << true;
    }
    void newTextGetsItsOwnFoldArrows()
    {
        QFETCH(bool, foldedBefore);
        // Four lines, as many as the first text has, so the block count alone cannot tell the two
        // texts apart.
        const QString next = QStringLiteral("a();\nb();\nc();\nd();");
        Editor fresh(next);
        Editor e("function f() {\n  a();\n}\ne();");
        if (foldedBefore)
            e.edit.fold(1);
        // The text is replaced through the document rather than the editor; the side bar must
        // still drop the old arrows.
        e.edit.document()->setPlainText(next);
        QCOMPARE(e.edit.blockCount(), 4);
        // Both editors are 500x400, so the grabs match pixel for pixel only if no arrow or fold
        // mark of the old text is left.
        QCOMPARE(e.sidebar()->grab().toImage(), fresh.sidebar()->grab().toImage());
    }

    // marks lists "position:colour" per highlighted brace. Cursor 5 in "{\nx\n}" sits after the
    // "}" at 4. Cursor 2 in "{}{}" is after the "}" at 1 and before the "{" at 2, so both pairs
    // are marked: the opening one with its partner first, then the closing one with its own.
    void braceMatching_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QStringList>("marks");
        QTest::newRow("before an opening brace") << "{\nx\n}" << 0 << QStringList{"0:m", "4:m"};
        QTest::newRow("after a closing brace") << "{\nx\n}" << 5 << QStringList{"4:m", "0:m"};
        QTest::newRow("between } and {") << "{}{}" << 2 << QStringList{"2:m", "3:m", "1:m", "0:m"};
        QTest::newRow("nested, forwards over lines") << "{ {\n}\n}" << 0 << QStringList{"0:m", "6:m"};
        QTest::newRow("nested, backwards over lines") << "{\n{ }\n}" << 7 << QStringList{"6:m", "0:m"};
        QTest::newRow("inner pair on one line") << "{ {} }" << 2 << QStringList{"2:m", "3:m"};
        // Cursor 2 is just before the "{" at 2, which has no partner, so only it is marked, in the
        // error colour.
        QTest::newRow("lone opening brace") << "a {" << 2 << QStringList{"2:e"};
        QTest::newRow("lone closing brace") << "a }" << 3 << QStringList{"2:e"};
        QTest::newRow("brace in a string is no partner") << "{ '}'" << 0 << QStringList{"0:e"};
        // Cursor 1 is before "(": parentheses get no marks at all.
        QTest::newRow("parentheses are not matched") << "f(a) {}" << 1 << QStringList{};
        QTest::newRow("line without braces") << "{\nx\n}" << 2 << QStringList{};
    }

    void braceMatching()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QStringList, marks);
        Editor e(text);
        e.setCursor(cursor);
        const QList<QTextEdit::ExtraSelection> selections = e.edit.extraSelections();
        QVERIFY(!selections.isEmpty());
        // The current-line highlight comes first and spans the full width, whether or not a brace
        // is marked.
        QCOMPARE(selections.first().format.background().color(), e.edit.cursorLineColor());
        QVERIFY(selections.first().format.property(QTextFormat::FullWidthSelection).toBool());
        QCOMPARE(e.braceMarks(), marks);
    }

    void braceMatchingSwitches()
    {
        Editor e("{\nx\n}");
        e.edit.setBracketsMatchingEnabled(false);
        // With matching off only the current-line highlight remains.
        QCOMPARE(e.edit.extraSelections().size(), 1);
        e.edit.setBracketsMatchingEnabled(true);
        QCOMPARE(e.braceMarks(), (QStringList{"0:m", "4:m"}));
        // Read-only: neither the current line nor braces.
        e.edit.setReadOnly(true);
        // Read-only removes even the current-line highlight, and moving the cursor next to a brace
        // does not bring any back.
        QVERIFY(e.edit.extraSelections().isEmpty());
        e.setCursor(5);
        QVERIFY(e.edit.extraSelections().isEmpty());
    }

    void tabIndentation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("selected");
        // Without a selection Tab inserts four spaces at the cursor. Inside a one-line selection
        // Tab leaves both text and selection unchanged.
        QTest::newRow("tab at the cursor") << "abc" << 1 << 1 << int(Qt::Key_Tab) << "a    bc" << "";
        QTest::newRow("tab in a one-line selection") << "abc def" << 1 << 5 << int(Qt::Key_Tab) << "abc def" << "bc d";
        QTest::newRow("tab over two lines")
            << "a\nb\nc" << 0 << 3 << int(Qt::Key_Tab) << "    a\n    b\nc" << "    a\u2029    b";
        QTest::newRow("tab from mid-line") << "ab\ncd" << 1 << 4 << int(Qt::Key_Tab) << "    ab\n    cd"
                                           << "    ab\u2029    cd";
        QTest::newRow("shift+tab at the cursor does not indent") << "  ab" << 2 << 2 << int(Qt::Key_Backtab) << "  ab"
                                                                  << "";
        QTest::newRow("shift+tab over 8, 2 and 0 spaces")
            << "        a\n  b\nc" << 0 << 14 << int(Qt::Key_Backtab) << "    a\nb\nc" << "    a\u2029b\u2029c";
        QTest::newRow("shift+tab takes tabs as whitespace")
            << "\t\ta\n x" << 0 << 5 << int(Qt::Key_Backtab) << "a\nx" << "a\u2029x";
    }

    void tabIndentation()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, key);
        QFETCH(QString, expected);
        QFETCH(QString, selected);
        Editor e(text);
        e.select(from, to);
        // Shift+Tab reaches the widget as Key_Backtab with Shift held, so the row's key decides
        // the modifiers.
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::keyClick(&e.edit, Qt::Key(key), modifiers);
        QCOMPARE(e.edit.toPlainText(), expected);
        // Indentation never inserts tab characters; only text that had tabs may still contain
        // them.
        QVERIFY(!e.edit.toPlainText().contains(QLatin1Char('\t')) || text.contains(QLatin1Char('\t')));
        QCOMPARE(e.edit.textCursor().selectedText(), selected);
        // One undo step restores the text.
        if (expected != text) {
            // A single undo must give back the original text, so the whole indentation must be one
            // undo step.
            e.edit.undo();
            QCOMPARE(e.edit.toPlainText(), text);
        }
    }

    void readOnlyIgnoresTab()
    {
        Editor e("a\nb");
        e.edit.setReadOnly(true);
        e.setCursor(0);
        QTest::keyClick(&e.edit, Qt::Key_Tab);
        e.select(0, 3);
        // Neither a Tab at the cursor nor a Tab over a two-line selection may change read-only
        // text.
        QTest::keyClick(&e.edit, Qt::Key_Tab);
        QCOMPARE(e.edit.toPlainText(), QString("a\nb"));
    }

    void wheelZoom_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expected");
        // Observed steps: a notch of 120 adds 3 points, 40 adds 2, 19 adds nothing and 480 still
        // adds only 3. 39 stops at 40 and 12 stops at 10, while Ctrl+Shift and a plain wheel leave
        // the size alone.
        QTest::newRow("one notch") << 14 << 120 << int(Qt::ControlModifier) << 17;
        QTest::newRow("delta 40") << 14 << 40 << int(Qt::ControlModifier) << 16;
        QTest::newRow("delta 19") << 14 << 19 << int(Qt::ControlModifier) << 14;
        QTest::newRow("large delta is one step") << 14 << 480 << int(Qt::ControlModifier) << 17;
        QTest::newRow("at most 40") << 39 << 120 << int(Qt::ControlModifier) << 40;
        QTest::newRow("at least 10") << 12 << -120 << int(Qt::ControlModifier) << 10;
        QTest::newRow("ctrl+shift scrolls") << 14 << 120 << int(Qt::ControlModifier | Qt::ShiftModifier) << 14;
        QTest::newRow("plain wheel scrolls") << 14 << -120 << int(Qt::NoModifier) << 14;
    }

    void wheelZoom()
    {
        QFETCH(int, size);
        QFETCH(int, delta);
        QFETCH(int, modifiers);
        QFETCH(int, expected);
        Editor e(lines(300));
        QFont font = e.edit.font();
        font.setPointSize(size);
        e.edit.setFont(font);
        e.edit.updateSidebar();
        // Read before the wheel: with 300 lines the plain wheel (negative delta) must move the
        // scroll bar down, showing it scrolled instead of zooming.
        const int scroll = e.edit.verticalScrollBar()->value();
        sendWheel(&e.edit, delta, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(e.edit.font().pointSize(), expected);
        if (modifiers == Qt::NoModifier)
            QVERIFY(e.edit.verticalScrollBar()->value() > scroll);
        // The side bar follows the new font.
        const QFontMetrics metrics(e.edit.font());
        // 300 lines give 299, three digits, so 4 'w' widths plus the fold column, measured with
        // the font after the wheel.
        QCOMPARE(leftMargin(e.edit),
                 4 * metrics.horizontalAdvance(QLatin1Char('w'))
                     + qMax(metrics.lineSpacing(), metrics.horizontalAdvance(QLatin1Char('w'))));
    }

    void marking()
    {
        Editor e("foo Foo");
        e.edit.mark("foo");
        QCOMPARE(e.edit.highlighter()->markString(), QString("foo"));
        QCOMPARE(e.edit.highlighter()->markCaseSensitivity(), Qt::CaseInsensitive);
        int marked = 0;
        for (const QTextLayout::FormatRange& range : e.line(1).layout()->formats())
            marked += range.format.background().color() == e.edit.highlighter()->tokenColor(JSHighlighter::TC_Marker);
        QCOMPARE(marked, 2);
        // An empty string clears the mark whatever case sensitivity is passed with it.
        e.edit.mark(QString(), Qt::CaseSensitive);
        QVERIFY(e.edit.highlighter()->markString().isEmpty());
    }
};

KX_TEST_MAIN(TestCodeEditor)
#include "test_codeeditor.moc"
