// Reading and writing address-book files: one serialised proto::address_book::File whose data
// field holds the serialised Data, plain or sealed with ChaCha20-Poly1305 under a key made by
// scrypt from the book's password and salt. No widgets: the tab turns the results into message
// boxes. Every input byte is untrusted; nothing here aborts on a bad file or a failing cryptor.

#ifndef CONSOLE_ADDRESS_BOOK_FILE_H
#define CONSOLE_ADDRESS_BOOK_FILE_H

#include "proto/address_book.pb.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace console {

// What went wrong when reading a book; each value maps to one message for the user.
enum class BookReadError
{
    NONE,
    EMPTY_PATH,         // Reported to nobody.
    OPEN_FAILED,        // The file cannot be opened.
    EMPTY_FILE,         // Nothing could be read.
    FILE_CORRUPTED,     // The bytes are no File.
    UNSUPPORTED_TYPE,   // encryption_type is neither NONE nor CHACHA20_POLY1305.
    CANCELLED,          // The password prompt was cancelled; reported to nobody.
    DECRYPT_FAILED,     // Wrong password or damaged payload.
    DATA_CORRUPTED      // The plaintext is no Data.
};

enum class BookWriteError
{
    NONE,
    UNKNOWN_ENCRYPTION,  // Not written; reported only in the log.
    ENCRYPT_FAILED,      // The cryptor refused (for example a key of the wrong size).
    OPEN_FAILED,         // The target (or its temporary file) cannot be created.
    WRITE_FAILED         // Short write or the final rename failed; the old file is intact.
};

// Asks for the password of an encrypted book; returns nothing when the user cancels.
using PasswordProvider = std::function<std::optional<QString>()>;

struct LoadedBook
{
    proto::address_book::File file;
    proto::address_book::Data data;
    QByteArray key;  // 32 bytes for an encrypted book, empty otherwise.
};

// Parses |bytes| as a book file. |password| is asked only for an encrypted file.
BookReadError parseAddressBook(const QByteArray& bytes, const PasswordProvider& password,
                               LoadedBook* book);

// Reads the file at |path| and parses it as above.
BookReadError readAddressBook(const QString& path, const PasswordProvider& password,
                              LoadedBook* book);

// Seals |data| into |file|'s data field as file's encryption type says (with |key| for
// ChaCha20-Poly1305). |file| is changed only on success.
BookWriteError sealAddressBook(const proto::address_book::Data& data, const QByteArray& key,
                               proto::address_book::File* file);

// Writes |file| to |path| through a temporary file in the same directory that replaces the
// target only once it is complete, so a failed write leaves the previous file as it was.
BookWriteError writeAddressBookFile(const proto::address_book::File& file, const QString& path,
                                    QString* error_string);

// The message the user sees for a read error ("" for errors reported to nobody).
QString readErrorMessage(BookReadError error, const QString& path);
QString writeErrorMessage(BookWriteError error);

// The enumerator's name, or "proto::address_book::EncryptionType(UNKNOWN)".
QString encryptionTypeName(int type);

// The 256 random bytes of a new salt and the key made from |password| with it.
QByteArray newHashingSalt();
QByteArray keyFromPassword(const QString& password, const QByteArray& salt);

// Overwrites the bytes before they are released.
void wipe(QByteArray* bytes);
void wipe(std::string* text);

// Wipes the texts of a computer and, recursively, of a group's computers and subgroups.
void cleanupComputer(proto::address_book::Computer* computer);
void cleanupComputerGroup(proto::address_book::ComputerGroup* group);

} // namespace console

#endif // CONSOLE_ADDRESS_BOOK_FILE_H
