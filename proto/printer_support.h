// Helpers shared by the generated debug printers of every message package (the .pb.cc files
// include this header); not meant for other callers.

#ifndef PROTO_PRINTER_SUPPORT_H
#define PROTO_PRINTER_SUPPORT_H

#include <QDebug>

#include <cstddef>
#include <string>

namespace proto::detail {

struct EnumName
{
    int value;
    const char* name;
};

// Writes the name of |value| from |names|, or |unknown| (unquoted) when no name has it.
QDebug printEnum(QDebug d, int value, const EnumName* names, size_t count, const char* unknown);

// Writes UTF-8 text as a quoted, escaped string.
void printText(QDebug& d, const std::string& text);

// Writes a password or credential: "***" when it holds text, "(empty)" when it does not.
void printSecretText(QDebug& d, const std::string& text);

// Writes bytes as a quoted string of lower-case hexadecimal digits, two per byte.
void printHex(QDebug& d, const std::string& bytes);

} // namespace proto::detail

#endif // PROTO_PRINTER_SUPPORT_H
