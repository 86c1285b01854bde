#include "proto/printer_support.h"

#include <QByteArray>
#include <QString>

namespace proto::detail {

QDebug printEnum(QDebug d, int value, const EnumName* names, size_t count, const char* unknown)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (names[i].value == value)
            return d << names[i].name;
    }
    return d << unknown;
}

void printText(QDebug& d, const std::string& text)
{
    d << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void printSecretText(QDebug& d, const std::string& text)
{
    d << (text.empty() ? "(empty)" : "***");
}

void printHex(QDebug& d, const std::string& bytes)
{
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    d << QString::fromLatin1(raw.toHex());
}

} // namespace proto::detail
