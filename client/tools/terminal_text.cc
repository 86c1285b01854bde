#include "client/tools/terminal_text.h"

#include <QCoreApplication>

#include <algorithm>

namespace client {

namespace {

// Longer escape sequences are not real ones: past these bounds they end and what follows is
// text again, so a stray ESC cannot swallow the rest of the session.
constexpr qsizetype kMaxSequence = 32;
constexpr qsizetype kMaxStringSequence = 4096;

bool isText(char16_t c)
{
    if (c == u'\t')
        return true;
    return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c <= 0x9f);
}

} // namespace

// static
QString TerminalText::cutMarker()
{
    return QCoreApplication::translate("client::TerminalText", " \u2026 [line cut: longer than %1 characters]")
        .arg(kMaxLineChars);
}

void TerminalText::reset()
{
    *this = TerminalText();
}

void TerminalText::setLine(const QString& line)
{
    line_ = line;
    column_ = line_.size();
    dirty_from_ = line_.size();
    line_ended_ = false;
    changed_ = false;
    completed_.clear();
}

void TerminalText::write(QStringView output)
{
    const qsizetype size = output.size();
    qsizetype i = 0;
    while (i < size)
    {
        if (state_ == State::TEXT)
        {
            qsizetype end = i;
            while (end < size && isText(output[end].unicode()))
                ++end;
            if (end > i)
            {
                putText(output.sliced(i, end - i));
                i = end;
                continue;
            }
            onControl(output[i]);
            ++i;
            continue;
        }

        const char16_t c = output[i].unicode();
        ++i;
        switch (state_)
        {
            case State::ESCAPE:
                if (c == u'[')
                {
                    state_ = State::CSI;
                    parameters_.clear();
                }
                else if (c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_')
                {
                    // Strings up to ST or BEL (title, device control): never shown.
                    state_ = State::OSC;
                    parameters_.clear();
                }
                else if (c == u'(' || c == u')' || c == u'*' || c == u'+' || c == u'#' || c == u'%')
                {
                    // Character set selection: one more character belongs to it.
                    state_ = State::CHARSET;
                }
                else
                {
                    state_ = State::TEXT;
                }
                break;

            case State::CHARSET:
                state_ = State::TEXT;
                break;

            case State::CSI:
                if (c >= 0x40 && c <= 0x7e)
                {
                    state_ = State::TEXT;
                    onSequenceEnd(QChar(c));
                    parameters_.clear();
                }
                else if (c >= 0x20 && c <= 0x3f && parameters_.size() < kMaxSequence)
                {
                    parameters_.append(QChar(c));
                }
                else
                {
                    state_ = State::TEXT;
                    parameters_.clear();
                    if (!isText(c))
                        onControl(QChar(c));
                }
                break;

            case State::OSC:
                if (c == 0x07)
                    state_ = State::TEXT;
                else if (c == 0x1b)
                    state_ = State::OSC_ESCAPE;
                else if (parameters_.size() < kMaxStringSequence)
                    parameters_.append(QLatin1Char(' '));
                else
                    state_ = State::TEXT;
                break;

            case State::OSC_ESCAPE:
                state_ = c == u'\\' ? State::TEXT : State::OSC;
                break;

            case State::TEXT:
                break;
        }
    }
}

TerminalText::Update TerminalText::take()
{
    Update update;
    update.changed = changed_;
    if (line_ended_)
    {
        update.keep = first_keep_;
        update.text = completed_ + line_;
    }
    else
    {
        update.keep = dirty_from_;
        update.text = line_.mid(dirty_from_);
    }
    dirty_from_ = line_.size();
    line_ended_ = false;
    changed_ = false;
    completed_.clear();
    return update;
}

void TerminalText::putText(QStringView text)
{
    if (cutting_)
        return;

    const qsizetype room = kMaxLineChars - column_;
    const bool cut = text.size() > room;
    if (cut)
        text = text.first(std::max<qsizetype>(room, 0));

    if (!text.isEmpty())
    {
        if (column_ >= line_.size())
        {
            line_.append(text);
        }
        else
        {
            touch(column_);
            line_.replace(column_, std::min(text.size(), line_.size() - column_), text.toString());
        }
        column_ += text.size();
        changed_ = true;
    }

    if (cut)
    {
        if (line_.size() > kMaxLineChars)
        {
            touch(kMaxLineChars);
            line_.truncate(kMaxLineChars);
        }
        line_.append(cutMarker());
        column_ = line_.size();
        cutting_ = true;
        changed_ = true;
    }
}

void TerminalText::endLine()
{
    if (!line_ended_)
    {
        first_keep_ = dirty_from_;
        completed_ = line_.mid(dirty_from_);
        line_ended_ = true;
    }
    else
    {
        completed_ += line_;
    }
    completed_ += QLatin1Char('\n');
    line_.clear();
    column_ = 0;
    cutting_ = false;
    dirty_from_ = 0;
    changed_ = true;
}

void TerminalText::onControl(QChar c)
{
    switch (c.unicode())
    {
        case u'\n':
            endLine();
            break;
        case u'\r':
            if (!cutting_)
                column_ = 0;
            break;
        case u'\b':
            if (!cutting_ && column_ > 0)
                --column_;
            break;
        case 0x1b:
            state_ = State::ESCAPE;
            break;
        default:
            // The bell, NUL and the rest: nothing to show.
            break;
    }
}

void TerminalText::onSequenceEnd(QChar final_byte)
{
    if (cutting_)
        return;

    bool ok = false;
    const int number = parameters_.isEmpty() ? 0 : parameters_.toInt(&ok);
    const int count = std::clamp(ok ? number : 0, 0, static_cast<int>(kMaxLineChars));

    auto pad_to_column = [this]() {
        if (column_ > line_.size())
        {
            line_.append(QString(column_ - line_.size(), QLatin1Char(' ')));
            changed_ = true;
        }
    };

    switch (final_byte.unicode())
    {
        case u'K': // Erase in line: 0 to its end, 1 from its start, 2 all of it.
            if (count == 0 && column_ < line_.size())
            {
                touch(column_);
                line_.truncate(column_);
            }
            else if (count == 1 || count == 2)
            {
                touch(0);
                const qsizetype blank = count == 1 ? std::min(column_ + 1, line_.size()) : line_.size();
                line_.replace(0, blank, QString(blank, QLatin1Char(' ')));
            }
            break;
        case u'C': // Cursor forward.
            column_ = std::min(column_ + std::max(count, 1), kMaxLineChars);
            pad_to_column();
            break;
        case u'D': // Cursor back.
            column_ = std::max<qsizetype>(column_ - std::max(count, 1), 0);
            break;
        case u'G': // Cursor to a column, counted from 1.
            column_ = std::clamp<qsizetype>(count - 1, 0, kMaxLineChars);
            pad_to_column();
            break;
        default:
            // Colours, modes and the rest: the console shows plain text.
            break;
    }
}

void TerminalText::touch(qsizetype column)
{
    dirty_from_ = std::min(dirty_from_, column);
    changed_ = true;
}

} // namespace client
