// Opens a generated 20,000-line script in the code editor (with its highlighter, side bar
// and brace matching) and, in the same run, the same text in a plain QPlainTextEdit without
// highlighter. For each it times the load (the text set, coloured and laid out, the window
// painted once) and one keystroke in the middle of the text; for the code editor it also
// counts the lines that each keystroke re-highlighted: a letter changes no line's state, so
// one line; a "{" changes the depth of every later line, so all of them. Figures are medians
// over the rounds; the last line is "ratio: <plain load time / highlighted load time>".
// Runs on any Qt platform (QT_QPA_PLATFORM=offscreen works).

#include "scripting/jsedit.h"
#include "scripting/jshighlighter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kLines = 20000;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// A script with what the highlighter meets in practice: functions with nested blocks,
// strings, numbers, comments, regular expressions and the program's script functions.
QString generateScript()
{
    QStringList lines;
    lines.reserve(kLines);
    int n = 0;
    while (lines.size() < kLines) {
        lines << QStringLiteral("// Step %1: record and download").arg(n)
              << QStringLiteral("function step%1(cam) {").arg(n)
              << QStringLiteral("    var result = startRecording(cam); /* starts at once */")
              << QStringLiteral("    if (!result.ok) {")
              << QStringLiteral("        logMessage(\"Error: \" + result.message + ' {not a brace}', true);")
              << QStringLiteral("        return false;")
              << QStringLiteral("    }")
              << QStringLiteral("    waitMilliseconds(%1 * 1000 + 0.5);").arg(n % 60)
              << QStringLiteral("    var name = result.message.replace(/\\s+/g, \"_\");")
              << QStringLiteral("    return Math.max(name.length, %1) > 0;").arg(n)
              << QStringLiteral("}");
        ++n;
    }
    while (lines.size() > kLines)
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

double msSince(const QElapsedTimer& clock)
{
    return clock.nsecsElapsed() / 1e6;
}

// Sets the text, lets the queued work (first highlight, layout) run and paints once.
double load(QPlainTextEdit* edit, const QString& text)
{
    QElapsedTimer clock;
    clock.start();
    edit->setPlainText(text);
    edit->show();
    QCoreApplication::processEvents();
    edit->grab();
    return msSince(clock);
}

// Types one character at the start of the middle line, as a key press.
double keystroke(QPlainTextEdit* edit, QChar character)
{
    QTextCursor cursor(edit->document()->findBlockByNumber(kLines / 2));
    edit->setTextCursor(cursor);
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
    QCoreApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
    QCoreApplication::sendEvent(edit, &release);
    QCoreApplication::processEvents();
    return msSince(clock);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    const QString text = generateScript();

    QList<double> plainLoad, plainKey, codeLoad, codeLetter, codeBrace;
    QList<double> letterLines, braceLines;
    for (int round = 0; round < rounds; ++round) {
        {
            QPlainTextEdit plain;
            plain.resize(1000, 700);
            plainLoad << load(&plain, text);
            plainKey << keystroke(&plain, QLatin1Char('x'));
        }
        {
            JSEdit code;
            code.resize(1000, 700);
            codeLoad << load(&code, text);
            const JSHighlighter* highlighter = code.highlighter();
            quint64 before = highlighter->highlightedLineCount();
            codeLetter << keystroke(&code, QLatin1Char('x'));
            letterLines << double(highlighter->highlightedLineCount() - before);
            before = highlighter->highlightedLineCount();
            codeBrace << keystroke(&code, QLatin1Char('{'));
            braceLines << double(highlighter->highlightedLineCount() - before);
        }
    }

    std::printf("lines: %d, rounds: %d (medians)\n", kLines, rounds);
    std::printf("plain editor load: %.1f ms\n", median(plainLoad));
    std::printf("plain editor keystroke: %.2f ms\n", median(plainKey));
    std::printf("code editor load (first full highlight): %.1f ms\n", median(codeLoad));
    std::printf("code editor keystroke 'x' mid-text: %.2f ms, lines re-highlighted: %.0f\n", median(codeLetter),
                median(letterLines));
    std::printf("code editor keystroke '{' mid-text: %.2f ms, lines re-highlighted: %.0f\n", median(codeBrace),
                median(braceLines));
    std::printf("ratio: %.2f\n", median(plainLoad) / median(codeLoad));
    return 0;
}
