/*
 * Colours each line of a script with a single left-to-right state machine: digit runs, identifiers
 * looked up in keyword and built-in word sets, quoted strings, slash-delimited regular
 * expressions, comments and operators. The constructor fills the colour table, both word sets
 * (adding names from ScriptFunctionModel) and one foreground format per token class. setMark
 * stores a string that highlightBlock paints with the marker background on every line it
 * highlights afterwards. For each line, highlightBlock stores the brace depth and any open block
 * comment as depth * 16 + state in the block state, and the line's brace positions in a
 * JSBlockData on the block.
 */
#include "scripting/jshighlighter.h"

#include "scripting/scriptfunctionmodel.h"

#include <QTextCharFormat>
#include <QTextDocument>

#include <climits>

namespace {

// highlightBlock checks this set before the built-in one, so a word in both lists takes the
// keyword colour.
const char* const kKeywords[] = {
    "break", "case",   "catch",  "continue", "default", "delete", "do",     "else", "finally", "for",
    "function", "if",  "in",     "instanceof", "new",   "return", "switch", "this", "throw",   "try",
    "typeof", "var",   "void",   "while",    "with",    "true",   "false",  "null",
};

// Only whole identifiers match: in "myindexOf" the scan reads the whole word, so "indexOf" inside
// it is not coloured.
const char* const kBuiltIns[] = {
    "Object", "prototype", "create", "defineProperty", "defineProperties", "getOwnPropertyDescriptor", "keys",
    "getOwnPropertyNames", "constructor", "__parent__", "__proto__", "__defineGetter__", "__defineSetter__", "eval",
    "hasOwnProperty", "isPrototypeOf", "__lookupGetter__", "__lookupSetter__", "__noSuchMethod__",
    "propertyIsEnumerable", "toSource", "toLocaleString", "toString", "unwatch", "valueOf", "watch", "Function",
    "arguments", "arity", "caller", "length", "name", "apply", "bind", "call", "String", "fromCharCode", "charAt",
    "charCodeAt", "concat", "indexOf", "lastIndexOf", "localCompare", "match", "quote", "replace", "search", "slice",
    "split", "substr", "substring", "toLocaleLowerCase", "toLocaleUpperCase", "toLowerCase", "toUpperCase", "trim",
    "trimLeft", "trimRight", "Array", "isArray", "index", "input", "pop", "push", "reverse", "shift", "sort", "splice",
    "unshift", "join", "filter", "forEach", "every", "map", "some", "reduce", "reduceRight", "RegExp", "global",
    "ignoreCase", "lastIndex", "multiline", "source", "exec", "test", "JSON", "parse", "stringify", "decodeURI",
    "decodeURIComponent", "encodeURI", "encodeURIComponent", "isFinite", "isNaN", "parseFloat", "parseInt", "Infinity",
    "NaN", "undefined", "Math", "E", "LN2", "LN10", "LOG2E", "LOG10E", "PI", "SQRT1_2", "SQRT2", "abs", "acos", "asin",
    "atan", "atan2", "ceil", "cos", "exp", "floor", "log", "max", "min", "pow", "random", "round", "sin", "sqrt", "tan",
    "document", "window", "navigator", "userAgent",
};

// The depth is stored as depth * 16 in an int: a line with hundreds of millions of braces
// must not overflow it. No real script comes near this bound.
constexpr int kMaxDepth = INT_MAX / 16 - 1;

// Bracket characters are the only operator characters left uncoloured.
inline bool isBracket(QChar c)
{
    switch (c.unicode()) {
    case '(': case ')': case '{': case '}': case '[': case ']':
        return true;
    default:
        return false;
    }
}

// Only curly braces change the depth and are recorded; round and square brackets are not.
inline bool isBrace(QChar c)
{
    return c == QLatin1Char('{') || c == QLatin1Char('}');
}

} // namespace

JSHighlighter::JSHighlighter(QTextDocument* parent)
    : QSyntaxHighlighter(parent)
{
    m_tokenColors.insert(TC_Normal, QColor(QStringLiteral("#000000")));
    m_tokenColors.insert(TC_Comment, QColor(QStringLiteral("#808080")));
    m_tokenColors.insert(TC_Number, QColor(QStringLiteral("#008000")));
    m_tokenColors.insert(TC_String, QColor(QStringLiteral("#800000")));
    m_tokenColors.insert(TC_Operator, QColor(QStringLiteral("#808000")));
    m_tokenColors.insert(TC_Keyword, QColor(QStringLiteral("#000080")));
    m_tokenColors.insert(TC_BuiltIn, QColor(QStringLiteral("#008080")));
    m_tokenColors.insert(TC_Marker, QColor(QStringLiteral("#ffff00")));

    for (const char* word : kKeywords)
        m_keywordSet.insert(QString::fromLatin1(word));
    for (const char* word : kBuiltIns)
        m_builtInSet.insert(QString::fromLatin1(word));
    m_builtInSet.unite(ScriptFunctionModel::builtInFunctionNames());

    // Only the foreground is set here; the marker gets its own format, with a background, inside
    // highlightBlock.
    for (auto it = m_tokenColors.constBegin(); it != m_tokenColors.constEnd(); ++it) {
        m_tokenFormats[it.key()].setForeground(it.value());
    }
}

// Nothing is recoloured here; the mark shows on lines as they are highlighted again.
void JSHighlighter::setMark(const QString& text, Qt::CaseSensitivity sensitivity)
{
    m_markString = text;
    m_markCaseSensitivity = sensitivity;
}

void JSHighlighter::colour(int start, int length, TokenClass tokenClass)
{
    setFormat(start, length, m_tokenFormats[tokenClass]);
}

void JSHighlighter::highlightBlock(const QString& text)
{
    ++m_highlightedLines;
    const int length = text.length();

    int state = TS_Start;
    int depth = 0;
    const int previous = previousBlockState();
    // A negative previous state means no state was stored, so the line starts at depth 0. For
    // example, a previous state of 2 * 16 + TS_Comment gives depth 2 and a continued comment.
    if (previous >= 0) {
        depth = previous >> 4;
        // Only an open block comment continues on the next line; any other stored value
        // (set by someone else) starts the line afresh rather than reading a token start
        // that lies on another line.
        state = (previous & 15) == TS_Comment ? TS_Comment : TS_Start;
    }

    int start = 0;
    QList<int> braces;

    // Each round either advances i or returns to TS_Start, from which every rule advances:
    // the loop ends after at most 2 * (length + 1) rounds whatever the text holds.
    int i = 0;
    // The loop also runs at i == length with a null c, which ends a number or identifier that
    // reaches the line end so it still gets coloured.
    while (i <= length) {
        const QChar c = i < length ? text.at(i) : QChar();
        const QChar n = i + 1 < length ? text.at(i + 1) : QChar();
        switch (state) {
        case TS_Start:
            // A comment carried over from the line before never passes through here, so start
            // stays 0 and its colour begins at column 0.
            start = i;
            if (i >= length) {
                ++i;
            } else if (c.isSpace()) {
                ++i;
            } else if (c.isDigit()) {
                ++i;
                state = TS_Number;
            } else if (c.isLetter() || c == QLatin1Char('_')) {
                ++i;
                state = TS_Identifier;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                ++i;
                state = TS_String;
            } else if (c == QLatin1Char('/') && n == QLatin1Char('*')) {
                i += 2;
                state = TS_Comment;
            } else if (c == QLatin1Char('/') && n == QLatin1Char('/')) {
                // Braces inside comments, strings and regular expressions are never recorded or
                // counted, because only TS_Start looks for them.
                colour(i, length - i, TC_Comment);
                i = length;
            } else if (c == QLatin1Char('/')) {
                ++i;
                state = TS_RegExp;
            } else {
                if (!isBracket(c))
                    colour(i, 1, TC_Operator);
                // Each "{" adds one and each "}" subtracts one, so "}{" leaves the depth unchanged
                // while recording both positions.
                if (isBrace(c)) {
                    braces.append(i);
                    if (c == QLatin1Char('{'))
                        depth = qMin(depth + 1, kMaxDepth);
                    else
                        depth = qMax(depth - 1, -kMaxDepth);
                }
                ++i;
            }
            break;
        case TS_Number:
            if (c.isDigit()) {
                ++i;
            } else {
                colour(start, i - start, TC_Number);
                state = TS_Start;
            }
            break;
        case TS_Identifier:
            if (c.isLetter() || c.isDigit() || c == QLatin1Char('_')) {
                ++i;
            } else {
                // A view into the line, not a copy: looked up once and dropped.
                const QString word = QString::fromRawData(text.constData() + start, i - start);
                if (m_keywordSet.contains(word))
                    colour(start, i - start, TC_Keyword);
                else if (m_builtInSet.contains(word))
                    colour(start, i - start, TC_BuiltIn);
                state = TS_Start;
            }
            break;
        case TS_String:
            // start < i here: the opening quote is on this line.
            if (c == text.at(start) && text.at(i - 1) != QLatin1Char('\\')) {
                ++i;
                colour(start, i - start, TC_String);
                state = TS_Start;
            } else {
                ++i;
            }
            break;
        case TS_Comment:
            if (c == QLatin1Char('*') && n == QLatin1Char('/')) {
                i += 2;
                colour(start, i - start, TC_Comment);
                state = TS_Start;
            } else {
                ++i;
            }
            break;
        case TS_RegExp:
            // A regular expression still open at the line end is likewise left uncoloured and ends
            // with the line.
            if (c == QLatin1Char('/') && text.at(i - 1) != QLatin1Char('\\')) {
                ++i;
                colour(start, i - start, TC_String);
                state = TS_Start;
            } else {
                ++i;
            }
            break;
        default:
            state = TS_Start;
            break;
        }
    }

    // A block comment is the only token that stays open past the line end; it is coloured to the
    // end and its state is stored for the next line.
    if (state == TS_Comment)
        colour(start, length - start, TC_Comment);
    else
        state = TS_Start;

    if (!m_markString.isEmpty()) {
        QTextCharFormat marker;
        marker.setBackground(QBrush(m_tokenColors.value(TC_Marker), Qt::SolidPattern));
        marker.setForeground(m_tokenColors.value(TC_Normal));
        const int markLength = m_markString.length();
        int from = 0;
        // The search resumes one character after each match, so overlapping matches are all
        // painted: marking "aa" in "aaa" formats columns 0-1 and 1-2.
        while (from <= length) {
            const int found = text.indexOf(m_markString, from, m_markCaseSensitivity);
            if (found < 0)
                break;
            setFormat(found, markLength, marker);
            from = found + 1;
        }
    }

    // Existing JSBlockData is reused. A block with no braces gets no new object; old data is only
    // emptied, so stale positions never remain.
    auto* data = dynamic_cast<JSBlockData*>(currentBlockUserData());
    if (!braces.isEmpty()) {
        if (!data) {
            data = new JSBlockData;
            setCurrentBlockUserData(data);
        }
        data->bracePositions = braces;
    } else if (data) {
        data->bracePositions.clear();
    }

    // Depth 3 with the line ending outside a comment stores 48 + TS_Start. A negative depth (more
    // closers than openers) stores a negative value, which the next line reads as no state, so it
    // restarts at depth 0.
    setCurrentBlockState(depth * 16 + state);
}
