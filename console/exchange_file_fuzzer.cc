// Arbitrary bytes as CSV, JSON and address-book exchange documents.

#include "console/exchange_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<proto::address_book::Computer> computers;
    QString error;
    console::parseCsvComputers(bytes, &computers, &error);
    console::parseJsonComputers(bytes, console::ExchangeFormat::JSON, &computers, &error);
    console::parseJsonComputers(bytes, console::ExchangeFormat::ADDRESS_BOOK, &computers, &error);
    return 0;
}
