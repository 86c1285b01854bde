// Feeds arbitrary bytes to the shell window's terminal screen as a host's output: nothing a host
// sends may crash it, put its cursor off the grid, or make a row hold more than its cells allow.

#include "client/tools/terminal_screen.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The first bytes choose the screen's size and where it is resized once.
    client::TerminalScreen screen(1 + data[0] % 120, 1 + data[1] % 40);
    const size_t resize_at = 3 + data[2] % 64;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 3), static_cast<qsizetype>(size - 3));

    const qsizetype split = std::min<qsizetype>(static_cast<qsizetype>(resize_at), text.size());
    screen.write(QStringView(text).first(split));
    screen.resize(1 + data[2] % 90, 1 + data[0] % 30);
    screen.write(QStringView(text).sliced(split));

    if (screen.cursorRow() < 0 || screen.cursorRow() >= screen.rows() || screen.cursorColumn() < 0 ||
        screen.cursorColumn() >= screen.columns())
        std::abort();
    // A cell holds a character and a handful of marks, each at most two UTF-16 units.
    const qsizetype max_row = static_cast<qsizetype>(screen.columns()) * 2 * (1 + client::TerminalScreen::kMaxCombiningMarks);
    for (int row = 0; row < screen.rows(); ++row)
    {
        if (screen.line(row, screen.columns()).text.size() > max_row)
            std::abort();
    }
    for (const client::TerminalScreen::Line& line : screen.takeScrolledLines())
    {
        if (line.text.size() > 2 * 120 * (1 + client::TerminalScreen::kMaxCombiningMarks))
            std::abort();
    }
    return 0;
}
