// The shell window's terminal on a 497 x 166 screen (a 4000 x 2500 pixel console at 10 points)
// in a shown console: a turn that repaints the whole screen in changing colours, a turn that
// changes one row (a clock in a status line), and a turn of lines that scroll through. Each turn is drawn twice in the same
// iteration: every row drawn again (the baseline) and only the rows that changed; the counters
// give both times in milliseconds and the baseline's over the other's.

#include "client/tools/terminal_document.h"
#include "client/tools/terminal_screen.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr int kColumns = 497;
constexpr int kRows = 166;

// A console and its terminal, as the shell window has them.
struct Console
{
    Console()
    {
        edit.setAcceptRichText(false);
        edit.setUndoRedoEnabled(false);
        edit.setWordWrapMode(QTextOption::WrapAnywhere);
        edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QFont font(QStringLiteral("Consolas"), 10);
        font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        edit.setFont(font);
        const QFontMetrics metrics(font);
        const int frame = 2 * edit.frameWidth() + 2 * static_cast<int>(edit.document()->documentMargin());
        edit.resize(metrics.horizontalAdvance(QLatin1Char('M')) * kColumns + frame +
                        edit.verticalScrollBar()->sizeHint().width() + 8,
                    metrics.lineSpacing() * kRows + frame);
        edit.show();
        document = std::make_unique<client::TerminalDocument>(edit.document());
        document->setLook(edit.palette(), metrics.lineSpacing());
    }

    // Takes |output| and draws it as one turn of the window does, then lets the console lay
    // out and paint what changed. Returns the time it took in nanoseconds.
    double turn(const std::string& output, bool whole)
    {
        const auto start = std::chrono::steady_clock::now();
        screen.write(QString::fromStdString(output));
        if (whole)
            document->redrawAll();
        document->draw(&screen, true, nullptr);
        QCoreApplication::processEvents();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }

    QTextEdit edit;
    client::TerminalScreen screen{ kColumns, kRows };
    std::unique_ptr<client::TerminalDocument> document;
};

// Every cell written, the colours changing every few cells and with |seed|.
std::string fullScreen(int seed)
{
    std::string out = "\x1b[H";
    for (int row = 0; row < kRows; ++row)
    {
        out += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int column = 0; column < kColumns; ++column)
        {
            if (column % 7 == 0)
                out += "\x1b[3" + std::to_string((row + column + seed) % 8) + ";4" +
                       std::to_string((column + seed) % 8) + "m";
            out += static_cast<char>('a' + (row + column + seed) % 26);
        }
    }
    return out + "\x1b[m\x1b[1;1H";
}

// Both consoles take |first|, then each iteration's turn of |next| (the clock's, for example).
void compare(benchmark::State& state, const std::string& first, const std::function<std::string(int)>& next)
{
    Console whole;
    Console changed;
    whole.turn(first, true);
    changed.turn(first, false);
    double whole_ns = 0;
    double changed_ns = 0;
    int turn = 1;
    for (auto _ : state)
    {
        const std::string output = next(turn++);
        whole_ns += whole.turn(output, true);
        changed_ns += changed.turn(output, false);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["whole_ms"] = whole_ns / 1e6 / iterations;
    state.counters["changed_ms"] = changed_ns / 1e6 / iterations;
    state.counters["whole_over_changed"] = whole_ns / changed_ns;
}

void BM_FullScreenRepaint(benchmark::State& state)
{
    compare(state, "\x1b[?1049h" + fullScreen(0), fullScreen);
}
BENCHMARK(BM_FullScreenRepaint)->Unit(benchmark::kMillisecond);

void BM_OneRowChange(benchmark::State& state)
{
    compare(state, "\x1b[?1049h" + fullScreen(0), [](int second) {
        return "\x1b[" + std::to_string(kRows) + ";1H\x1b[44m" + std::to_string(10 + second / 3600) + ":" +
               std::to_string(10 + second / 60 % 50) + ":" + std::to_string(10 + second % 50) + "\x1b[m\x1b[1;1H";
    });
}
BENCHMARK(BM_OneRowChange)->Unit(benchmark::kMillisecond);

// A program that prints lines without end on the main screen (a build log, cat of a file):
// each turn takes the window's 16 Ki characters, lines of 100, most of which scroll off.
void BM_ScrollingOutput(benchmark::State& state)
{
    std::string lines;
    while (lines.size() < 16 * 1024)
        lines += "\x1b[32m" + std::string(20, 'g') + "\x1b[m" + std::string(80, 'p') + "\r\n";
    compare(state, lines, [&](int) { return lines; });
}
BENCHMARK(BM_ScrollingOutput)->Unit(benchmark::kMillisecond);

} // namespace
