// The script highlighter: token colours per character, block states across lines, the brace
// records per line, marking, and the guarantees on hostile text (unterminated literals,
// unbalanced braces, very long lines, random edits).

#include "kxtest.h"

#include "scripting/jshighlighter.h"
#include "scripting/scriptfunctionmodel.h"

#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// One letter per character of a line: the colour class the highlighter gave it.
// k keyword, b built-in, n number, s string or regular expression, c comment, o operator,
// m marked occurrence, '.' no colour.
QString classes(const QTextBlock& block, const JSHighlighter& h)
{
    const QString text = block.text();
    QString result(text.length(), QLatin1Char('.'));
    const QHash<QRgb, QChar> byColour{
        {h.tokenColor(JSHighlighter::TC_Keyword).rgb(), 'k'}, {h.tokenColor(JSHighlighter::TC_BuiltIn).rgb(), 'b'},
        {h.tokenColor(JSHighlighter::TC_Number).rgb(), 'n'},  {h.tokenColor(JSHighlighter::TC_String).rgb(), 's'},
        {h.tokenColor(JSHighlighter::TC_Comment).rgb(), 'c'}, {h.tokenColor(JSHighlighter::TC_Operator).rgb(), 'o'},
    };
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        QChar letter = QLatin1Char('?');
        if (range.format.background().color() == h.tokenColor(JSHighlighter::TC_Marker))
            letter = QLatin1Char('m');
        else if (range.format.hasProperty(QTextFormat::ForegroundBrush))
            letter = byColour.value(range.format.foreground().color().rgb(), QLatin1Char('?'));
        else
            continue;
        for (int i = range.start; i < range.start + range.length && i < text.length(); ++i)
            result[i] = letter;
    }
    return result;
}

QList<int> bracesOf(const QTextBlock& block)
{
    const auto* data = dynamic_cast<const JSBlockData*>(block.userData());
    return data ? data->bracePositions : QList<int>();
}

// A document reports its edits (and so has them highlighted) only once it has a layout, as
// every editor's document has; a new highlighter colours the document once the event loop
// runs, and edits before that wait for it.
void settle(QTextDocument* document)
{
    document->documentLayout();
    QCoreApplication::processEvents();
}

struct Highlighted
{
    QTextDocument document;
    JSHighlighter* highlighter;

    explicit Highlighted(const QString& text)
        : highlighter(new JSHighlighter(&document))
    {
        settle(&document);
        document.setPlainText(text);
    }
    QTextBlock line(int n) const { return document.findBlockByNumber(n); }
    QString classesOf(int n) const { return classes(line(n), *highlighter); }
    QList<int> states() const
    {
        QList<int> list;
        for (QTextBlock b = document.firstBlock(); b.isValid(); b = b.next())
            list << b.userState();
        return list;
    }
};

// Every recorded brace offset lies inside its line's text and holds a brace there.
bool recordsMatchText(const QTextDocument& document, QString* problem)
{
    for (QTextBlock b = document.firstBlock(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        for (int offset : bracesOf(b)) {
            if (offset < 0 || offset >= text.length()
                || (text.at(offset) != QLatin1Char('{') && text.at(offset) != QLatin1Char('}'))) {
                *problem = QStringLiteral("line %1 offset %2: %3").arg(b.blockNumber() + 1).arg(offset).arg(text);
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestHighlighter : public QObject
{
    Q_OBJECT

private slots:
    void tokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("keywords") << "var x = typeof y;" << "kkk...o.kkkkkk..o";
        QTest::newRow("all literals") << "if (true) return null;" << "kk..kkkk..kkkkkk.kkkko";
        QTest::newRow("built-ins") << "Math.max(a)" << "bbbbobbb..." ;
        QTest::newRow("script functions") << "startRecording(cam);" << "bbbbbbbbbbbbbb.....o";
        QTest::newRow("not in the lists") << "Date localeCompare localCompare" << "...................bbbbbbbbbbbb";
        QTest::newRow("words with digits and _") << "var_1 _x Math2" << "..............";
        QTest::newRow("hexadecimal") << "0x1F" << "n...";
        QTest::newRow("fraction") << "12.5" << "nnon";
        QTest::newRow("number at line end") << "a=42" << ".onn";
        QTest::newRow("double quotes") << "s = \"a'b\";" << "..o.ssssso";
        QTest::newRow("single quotes") << "'x' + 1" << "sss.o.n";
        QTest::newRow("escaped quote") << "\"a\\\"b\"" << "ssssss";
        QTest::newRow("escaped backslash hides") << "\"a\\\\\" + b" << ".........";
        QTest::newRow("unterminated string") << "x = \"abc" << "..o.....";
        QTest::newRow("division as regexp") << "a/b/c" << ".sss.";
        QTest::newRow("regexp literal") << "r = /a\\/b/g;" << "..o.ssssss.o";
        QTest::newRow("unterminated regexp") << "x / 2" << ".....";
        QTest::newRow("line comment") << "x; // note {" << ".o.ccccccccc";
        QTest::newRow("block comment") << "a /* b */ c" << "..ccccccc..";
        QTest::newRow("brackets stay plain") << "f(a[0]){}" << "....n...." ;
        QTest::newRow("operators") << "a+=b;!c" << ".oo.oo.";
        QTest::newRow("non-latin letters") << "var ä = 1" << "kkk...o.n";
        // clang-format on
    }

    void tokens()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        Highlighted h(text);
        QCOMPARE(expected.length(), text.length());
        QCOMPARE(h.classesOf(0), expected);
    }

    void colours()
    {
        QTextDocument document;
        JSHighlighter h(&document);
        const QList<QPair<JSHighlighter::TokenClass, QString>> table{
            {JSHighlighter::TC_Normal, "#000000"},   {JSHighlighter::TC_Comment, "#808080"},
            {JSHighlighter::TC_Number, "#008000"},   {JSHighlighter::TC_String, "#800000"},
            {JSHighlighter::TC_Operator, "#808000"}, {JSHighlighter::TC_Keyword, "#000080"},
            {JSHighlighter::TC_BuiltIn, "#008080"},  {JSHighlighter::TC_Marker, "#ffff00"},
        };
        for (const auto& entry : table)
            QCOMPARE(h.tokenColor(entry.first).name(), entry.second);
        // Every script function of the catalogue is a built-in word.
        for (const QString& name : ScriptFunctionModel::builtInFunctionNames())
            QVERIFY2(h.isBuiltIn(name), qPrintable(name));
        QVERIFY(h.isKeyword("instanceof"));
        QVERIFY(!h.isBuiltIn("Date"));
    }

    void blockStates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QStringList>("lineClasses");
        QTest::newRow("nesting") << "{\n{\n}\n}" << QList<int>{16, 32, 16, 0} << QStringList{".", ".", ".", "."};
        QTest::newRow("comment over three lines")
            << "a\nb\nx /* c\nd\ne */ f\ng" << QList<int>{0, 0, 4, 4, 0, 0}
            << QStringList{".", ".", "..cccc", "c", "cccc..", "."};
        QTest::newRow("comment inside a block")
            << "{ /*\n}\n*/ }" << QList<int>{20, 20, 0} << QStringList{"..cc", "c", "cc.."};
        // More "}" than "{": a negative state, so the next line starts afresh, even inside a
        // block comment.
        QTest::newRow("negative depth ends the comment")
            << "} /* a\nb */ c" << QList<int>{-12, 0} << QStringList{"..cccc", "..o..."};
        QTest::newRow("braces in literals do not count")
            << "s = \"{\"; // {\n/* } */ '}'\nx" << QList<int>{0, 0, 0}
            << QStringList{"..o.ssso.cccc", "ccccccc.sss", "."};
        QTest::newRow("unterminated string stays on its line")
            << "a = \"x\nb = 1" << QList<int>{0, 0} << QStringList{"..o...", "..o.n"};
    }

    void blockStates()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, states);
        QFETCH(QStringList, lineClasses);
        Highlighted h(text);
        QCOMPARE(h.states(), states);
        for (int i = 0; i < lineClasses.size(); ++i) {
            const QString expected = lineClasses.at(i).leftJustified(h.line(i).text().length(), QLatin1Char('.'));
            QCOMPARE(h.classesOf(i), expected);
        }
    }

    void braceRecords()
    {
        Highlighted h("if (a) { b = '{'; } // }\n"
                      "  /* { */ {\n"
                      "no braces\n"
                      "}}");
        QCOMPARE(bracesOf(h.line(0)), (QList<int>{7, 18}));
        QCOMPARE(bracesOf(h.line(1)), (QList<int>{10}));
        QCOMPARE(bracesOf(h.line(2)), QList<int>());
        QVERIFY(!h.line(2).userData()); // no record made for a line without braces
        QCOMPARE(bracesOf(h.line(3)), (QList<int>{0, 1}));
        QCOMPARE(h.states(), (QList<int>{0, 16, 16, -16}));

        // Deleting the only brace of a line leaves an empty record; the following lines'
        // depth follows.
        QTextCursor cursor(h.line(1));
        cursor.setPosition(h.line(1).position() + 10);
        cursor.deleteChar();
        QCOMPARE(bracesOf(h.line(1)), QList<int>());
        QVERIFY(h.line(1).userData());
        QCOMPARE(h.states(), (QList<int>{0, 0, 0, -32}));
    }

    void marking()
    {
        Highlighted h("aaa Foo foo");
        h.highlighter->setMark("aa", Qt::CaseInsensitive);
        h.highlighter->rehighlight();
        // "aa" twice, overlapping: the whole "aaa" is marked.
        QCOMPARE(h.classesOf(0), QString("mmm........"));
        h.highlighter->setMark("foo", Qt::CaseInsensitive);
        h.highlighter->rehighlight();
        QCOMPARE(h.classesOf(0), QString("....mmm.mmm"));
        h.highlighter->setMark("foo", Qt::CaseSensitive);
        h.highlighter->rehighlight();
        QCOMPARE(h.classesOf(0), QString("........mmm"));
        // The marked text is drawn in the normal colour on the marker background.
        for (const QTextLayout::FormatRange& range : h.line(0).layout()->formats()) {
            if (range.start == 8) {
                QCOMPARE(range.format.foreground().color(), h.highlighter->tokenColor(JSHighlighter::TC_Normal));
                QCOMPARE(range.format.background().style(), Qt::SolidPattern);
            }
        }
        h.highlighter->setMark(QString(), Qt::CaseInsensitive);
        h.highlighter->rehighlight();
        QCOMPARE(h.classesOf(0), QString("..........."));
    }

    // An edit re-highlights its own line and only as many following lines as have a changed
    // state.
    void editReachesOnlyChangedStates()
    {
        QStringList lines;
        for (int i = 0; i < 200; ++i)
            lines << QStringLiteral("var a%1 = %1;").arg(i);
        Highlighted h(lines.join('\n'));
        QTextCursor cursor(h.line(100));
        quint64 before = h.highlighter->highlightedLineCount();
        cursor.insertText("x");
        QCOMPARE(h.highlighter->highlightedLineCount() - before, quint64(1));

        before = h.highlighter->highlightedLineCount();
        cursor.insertText("{"); // every later line's depth changes
        QCOMPARE(h.highlighter->highlightedLineCount() - before, quint64(100));
        QCOMPARE(h.line(199).userState(), 16);

        before = h.highlighter->highlightedLineCount();
        cursor.insertText("/*"); // opens a comment that runs to the end
        QCOMPARE(h.highlighter->highlightedLineCount() - before, quint64(100));
        QCOMPARE(h.line(150).userState(), 16 + 4);
    }

    // Hostile text ends, and every brace record points at a brace of its own line's text.
    void hostileText_data()
    {
        QTest::addColumn<QString>("text");
        const QString longLine = QString(200000, QLatin1Char('{')) + QString(100000, QLatin1Char('"'));
        QTest::newRow("very long line of braces and quotes") << longLine;
        QTest::newRow("only closing braces") << QString(5000, QLatin1Char('}')) + "\n{\n/*";
        QTest::newRow("unterminated everything") << "\"abc\n'def\n/ghi\n/* jkl\n\\";
        QTest::newRow("backslashes before the end") << "\"\\\n/\\\n'\\";
        QTest::newRow("empty lines in a comment") << "/*\n\n\n*/";
        QTest::newRow("nul and separators") << QString::fromLatin1("a\0{b", 4) + QChar(0x2028) + "}";
    }

    void hostileText()
    {
        QFETCH(QString, text);
        Highlighted h(text);
        QString problem;
        QVERIFY2(recordsMatchText(h.document, &problem), qPrintable(problem));
    }

    void randomEdits()
    {
        // Fixed seed: a failure repeats.
        QRandomGenerator random(20240611);
        const QString alphabet = QStringLiteral("{}{}()\"'/*\\ \nab1_");
        QTextDocument document;
        JSHighlighter highlighter(&document);
        settle(&document);
        QTextCursor cursor(&document);
        for (int round = 0; round < 3000; ++round) {
            const int length = document.characterCount() - 1;
            cursor.setPosition(random.bounded(length + 1));
            if (length > 0 && random.bounded(3) == 0) {
                cursor.setPosition(qMin(length, cursor.position() + random.bounded(4)), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            } else {
                QString piece;
                for (int k = random.bounded(1, 6); k > 0; --k)
                    piece += alphabet.at(random.bounded(alphabet.size()));
                cursor.insertText(piece);
            }
            QString problem;
            QVERIFY2(recordsMatchText(document, &problem), qPrintable(QString("round %1: %2").arg(round).arg(problem)));
        }
        // The incremental result equals a fresh highlight of the final text.
        Highlighted fresh(document.toPlainText());
        QList<int> states;
        for (QTextBlock b = document.firstBlock(); b.isValid(); b = b.next())
            states << b.userState();
        QCOMPARE(states, fresh.states());
    }
};

KX_TEST_MAIN(TestHighlighter)
#include "test_highlighter.moc"
