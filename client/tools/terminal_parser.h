// Reads what a program writes to a terminal into what the terminal acts on: plain text, C0
// controls, escape sequences, CSI sequences with their private marker, intermediate and
// parameters, and the strings (OSC, DCS, PM, APC, SOS) that are read to their end and dropped.
// UTF-16 surrogate pairs are joined; a lone surrogate reads as U+FFFD, and C1 controls
// (0x80..0x9F) are dropped. A sequence longer than its bound ends and what follows is text
// again, so a stray ESC cannot swallow the rest of the session. TerminalScreen owns one and
// acts on what it reads.
//
// The parser keeps the state of a sequence cut between two writes. The sink may replace the
// parser by a fresh one (a terminal reset) while it acts on a call; the parser then goes on in
// its fresh state.
// Threading: as its owner's.

#ifndef CLIENT_TOOLS_TERMINAL_PARSER_H
#define CLIENT_TOOLS_TERMINAL_PARSER_H

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace client {

class TerminalParser
{
public:
    // A CSI sequence as read: "CSI private parameters intermediate final". The values come from
    // the program: any of them may be missing or out of the sink's range.
    struct Csi
    {
        // '<', '=', '>', '?' or 0.
        char32_t private_marker = 0;
        // The last of 0x20..0x2F, or 0.
        char32_t intermediate = 0;
        char32_t final_code = 0;
        // 0..kMaxParameterValue each; -1 for one not given ("CSI ;5H"). At most kMaxParameters.
        std::span<const int> parameters;

        // The parameter at |index|, or |fallback| when it is not given or 0.
        int parameter(size_t index, int fallback) const;
    };

    // What the parser read, in order. Must not assume any value is meaningful.
    class Sink
    {
    public:
        virtual ~Sink() = default;
        // Printable ASCII (0x20..0x7E) outside any sequence, the bulk of every output, in runs.
        virtual void onText(QStringView ascii) = 0;
        // Any other character to show (never a control).
        virtual void onPrint(char32_t code) = 0;
        // A C0 control or DEL the parser does not take itself (it takes ESC, CAN and SUB), also
        // in the middle of a sequence, which then goes on.
        virtual void onControl(char32_t code) = 0;
        // "ESC final": every final but '[' and the string starts.
        virtual void onEscape(char32_t final_code) = 0;
        // "ESC ( code" (|set| 0) or "ESC ) code" (|set| 1): the character set of G0 or G1.
        virtual void onCharset(int set, char32_t code) = 0;
        virtual void onCsi(const Csi& csi) = 0;
    };

    // Longer escape sequences are not real ones.
    static constexpr qsizetype kMaxSequence = 64;
    static constexpr qsizetype kMaxStringSequence = 4096;
    static constexpr size_t kMaxParameters = 32;
    static constexpr int kMaxParameterValue = 65535;

    void write(QStringView text, Sink* sink);

private:
    enum class State { TEXT, ESCAPE, ESCAPE_INTERMEDIATE, CSI, STRING, STRING_ESCAPE };

    void onCodePoint(char32_t code, Sink* sink);
    void onControl(char32_t code, Sink* sink);
    void onEscape(char32_t final_code, Sink* sink);

    State state_ = State::TEXT;
    char16_t high_surrogate_ = 0;
    // The sequence read so far: its private marker, intermediate and parameters.
    char32_t csi_private_ = 0;
    char32_t intermediate_ = 0;
    std::vector<int> parameters_;
    qsizetype sequence_length_ = 0;
};

} // namespace client

#endif // CLIENT_TOOLS_TERMINAL_PARSER_H
