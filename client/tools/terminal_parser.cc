#include "client/tools/terminal_parser.h"

#include <QChar>

#include <algorithm>

namespace client {

int TerminalParser::Csi::parameter(size_t index, int fallback) const
{
    if (index >= parameters.size())
        return fallback;
    const int value = parameters[index];
    return value <= 0 ? fallback : value;
}

void TerminalParser::write(QStringView text, Sink* sink)
{
    const QChar* it = text.begin();
    const QChar* const end = text.end();
    while (it != end)
    {
        const char16_t unit = it->unicode();
        // Plain text outside any sequence, the bulk of every output, goes to the sink a run at
        // a time.
        if (state_ == State::TEXT && unit >= 0x20 && unit < 0x7f)
        {
            if (high_surrogate_ != 0)
            {
                high_surrogate_ = 0;
                onCodePoint(QChar::ReplacementCharacter, sink);
            }
            const QChar* const run = it;
            do
                ++it;
            while (it != end && it->unicode() >= 0x20 && it->unicode() < 0x7f);
            sink->onText(QStringView(run, it));
            continue;
        }
        ++it;

        if (QChar::isHighSurrogate(unit))
        {
            if (high_surrogate_ != 0)
                onCodePoint(QChar::ReplacementCharacter, sink);
            high_surrogate_ = unit;
            continue;
        }
        if (QChar::isLowSurrogate(unit))
        {
            const char16_t high = high_surrogate_;
            high_surrogate_ = 0;
            onCodePoint(high != 0 ? QChar::surrogateToUcs4(high, unit)
                                  : char32_t(QChar::ReplacementCharacter),
                        sink);
            continue;
        }
        if (high_surrogate_ != 0)
        {
            high_surrogate_ = 0;
            onCodePoint(QChar::ReplacementCharacter, sink);
        }
        onCodePoint(unit, sink);
    }
}

void TerminalParser::onCodePoint(char32_t code, Sink* sink)
{
    const bool control = code < 0x20 || code == 0x7f;
    if (state_ != State::TEXT && state_ != State::STRING && state_ != State::STRING_ESCAPE)
    {
        if (++sequence_length_ > kMaxSequence)
            state_ = State::TEXT;
    }

    switch (state_)
    {
        case State::TEXT:
            if (control)
                onControl(code, sink);
            else if (code < 0x80 || code > 0x9f)
                sink->onPrint(code);
            return;

        case State::ESCAPE:
            if (control)
            {
                onControl(code, sink);
                return;
            }
            if (code >= 0x20 && code <= 0x2f)
            {
                intermediate_ = code;
                state_ = State::ESCAPE_INTERMEDIATE;
                return;
            }
            state_ = State::TEXT;
            onEscape(code, sink);
            return;

        case State::ESCAPE_INTERMEDIATE:
            if (control)
            {
                onControl(code, sink);
                return;
            }
            state_ = State::TEXT;
            if (intermediate_ == U'(' || intermediate_ == U')')
                sink->onCharset(intermediate_ == U'(' ? 0 : 1, code);
            return;

        case State::CSI:
            if (control)
            {
                onControl(code, sink);
                return;
            }
            if (code >= U'0' && code <= U'9')
            {
                if (parameters_.empty())
                    parameters_.push_back(-1);
                int& value = parameters_.back();
                value = std::min(kMaxParameterValue,
                                 std::max(value, 0) * 10 + static_cast<int>(code - U'0'));
            }
            else if (code == U';' || code == U':')
            {
                if (parameters_.empty())
                    parameters_.push_back(-1);
                if (parameters_.size() < kMaxParameters)
                    parameters_.push_back(-1);
            }
            else if (code >= U'<' && code <= U'?')
            {
                csi_private_ = code;
            }
            else if (code >= 0x20 && code <= 0x2f)
            {
                intermediate_ = code;
            }
            else if (code >= 0x40 && code <= 0x7e)
            {
                state_ = State::TEXT;
                Csi csi;
                csi.private_marker = csi_private_;
                csi.intermediate = intermediate_;
                csi.final_code = code;
                csi.parameters = parameters_;
                sink->onCsi(csi);
            }
            else
            {
                state_ = State::TEXT;
            }
            return;

        case State::STRING:
            if (code == 0x07 || code == 0x18 || code == 0x1a)
                state_ = State::TEXT;
            else if (code == 0x1b)
                state_ = State::STRING_ESCAPE;
            else if (++sequence_length_ > kMaxStringSequence)
                state_ = State::TEXT;
            return;

        case State::STRING_ESCAPE:
            state_ = code == U'\\' ? State::TEXT : State::STRING;
            return;
    }
}

void TerminalParser::onControl(char32_t code, Sink* sink)
{
    switch (code)
    {
        case 0x18: // Cancel and substitute end a sequence under way.
        case 0x1a:
            state_ = State::TEXT;
            break;
        case 0x1b:
            state_ = State::ESCAPE;
            intermediate_ = 0;
            sequence_length_ = 0;
            break;
        default:
            sink->onControl(code);
            break;
    }
}

void TerminalParser::onEscape(char32_t final_code, Sink* sink)
{
    switch (final_code)
    {
        case U'[':
            state_ = State::CSI;
            csi_private_ = 0;
            intermediate_ = 0;
            parameters_.clear();
            break;
        case U']': // Strings up to ST or BEL (title, device control, colours): never shown.
        case U'P':
        case U'X':
        case U'^':
        case U'_':
            state_ = State::STRING;
            sequence_length_ = 0;
            break;
        default:
            sink->onEscape(final_code);
            break;
    }
}

} // namespace client
