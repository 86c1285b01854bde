// Arbitrary bytes as an address-book file, unencrypted and with a fixed password.

#include "console/address_book_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    console::LoadedBook book;
    // Without a password only plain books open; the prompt answer keeps scrypt (16 MiB, slow)
    // out of most runs by being asked for only when the file claims encryption.
    console::parseAddressBook(bytes, [] { return std::optional<QString>(); }, &book);
    return 0;
}
