// Arbitrary bytes as an address-book file. The password prompt is cancelled, so encrypted
// files stop before the key derivation (16 MiB of scrypt per call would make every run slow);
// plain files go through the whole reader, the Data parse included.

#include "console/address_book_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    console::LoadedBook book;
    console::parseAddressBook(bytes, [] { return std::optional<QString>(); }, &book);
    return 0;
}
