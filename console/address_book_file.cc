#include "console/address_book_file.h"

#include "base/crypto/data_cryptor_chacha20_poly1305.h"
#include "base/crypto/data_cryptor_fake.h"
#include "base/crypto/password_hash.h"
#include "base/crypto/random.h"
#include "base/logging.h"
#include "base/sys/store_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>

#include <memory>

namespace console {

namespace {

constexpr qsizetype kSaltSize = 256;

QString tr(const char* text)
{
    return QCoreApplication::translate("console::AddressBookTab", text);
}

} // namespace

void wipe(QByteArray* bytes)
{
    if (!bytes->isEmpty())
        OPENSSL_cleanse(bytes->data(), static_cast<size_t>(bytes->size()));
    bytes->clear();
}

void wipe(std::string* text)
{
    if (!text->empty())
        OPENSSL_cleanse(text->data(), text->size());
    text->clear();
}

void cleanupComputer(proto::address_book::Computer* computer)
{
    wipe(computer->mutable_name());
    wipe(computer->mutable_comment());
    wipe(computer->mutable_address());
    wipe(computer->mutable_username());
    wipe(computer->mutable_password());
}

void cleanupComputerGroup(proto::address_book::ComputerGroup* group)
{
    for (auto& computer : *group->mutable_computer())
        cleanupComputer(&computer);
    for (auto& child : *group->mutable_computer_group())
    {
        wipe(child.mutable_name());
        wipe(child.mutable_comment());
        cleanupComputerGroup(&child);
    }
}

QString encryptionTypeName(int type)
{
    if (proto::address_book::EncryptionType_IsValid(type))
    {
        return QString::fromStdString(proto::address_book::EncryptionType_Name(
            static_cast<proto::address_book::EncryptionType>(type)));
    }
    return QStringLiteral("proto::address_book::EncryptionType(UNKNOWN)");
}

QByteArray newHashingSalt()
{
    return base::Random::byteArray(kSaltSize);
}

QByteArray keyFromPassword(const QString& password, const QByteArray& salt)
{
    return base::PasswordHash::hash(base::PasswordHash::SCRYPT, password, salt);
}

BookReadError parseAddressBook(const QByteArray& bytes, const PasswordProvider& password,
                               LoadedBook* book)
{
    if (bytes.isEmpty())
    {
        LOG(ERROR) << "Unable to read address book file";
        return BookReadError::EMPTY_FILE;
    }

    proto::address_book::File file;
    if (!file.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())))
    {
        LOG(ERROR) << "Unable to parse address book file";
        return BookReadError::FILE_CORRUPTED;
    }

    std::unique_ptr<base::DataCryptor> cryptor;
    QByteArray key;
    switch (file.encryption_type())
    {
        case proto::address_book::ENCRYPTION_TYPE_NONE:
            cryptor = std::make_unique<base::DataCryptorFake>();
            break;

        case proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305:
        {
            const std::optional<QString> entered = password ? password() : std::nullopt;
            if (!entered)
                return BookReadError::CANCELLED;
            key = keyFromPassword(*entered, QByteArray::fromStdString(file.hashing_salt()));
            cryptor = std::make_unique<base::DataCryptorChaCha20Poly1305>(key);
        }
        break;

        default:
            LOG(ERROR) << "Unexpected encryption type:" << encryptionTypeName(file.encryption_type());
            LOG(ERROR) << "Unsupported encryption type";
            return BookReadError::UNSUPPORTED_TYPE;
    }

    QByteArray plain;
    if (!cryptor->decrypt(QByteArrayView(file.data().data(), static_cast<qsizetype>(file.data().size())),
                          &plain))
    {
        LOG(ERROR) << "Unable to decrypt address book";
        wipe(&key);
        return BookReadError::DECRYPT_FAILED;
    }

    proto::address_book::Data data;
    const bool parsed = data.ParseFromArray(plain.constData(), static_cast<int>(plain.size()));
    wipe(&plain);
    if (!parsed)
    {
        LOG(ERROR) << "Unable to parse address book";
        wipe(&key);
        return BookReadError::DATA_CORRUPTED;
    }

    book->file = std::move(file);
    book->data = std::move(data);
    book->key = key;
    wipe(&key);
    return BookReadError::NONE;
}

BookReadError readAddressBook(const QString& path, const PasswordProvider& password,
                              LoadedBook* book)
{
    LOG(INFO) << "Open address book from file:" << path;
    if (path.isEmpty())
    {
        LOG(ERROR) << "Empty file path";
        return BookReadError::EMPTY_PATH;
    }

    QByteArray bytes;
    if (base::sys::readStoreFile(path, &bytes) != base::sys::StoreRead::OK)
    {
        LOG(ERROR) << "Unable to open file:" << path;
        return BookReadError::OPEN_FAILED;
    }

    const BookReadError error = parseAddressBook(bytes, password, book);
    wipe(&bytes);
    return error;
}

BookWriteError sealAddressBook(const proto::address_book::Data& data, const QByteArray& key,
                               proto::address_book::File* file)
{
    std::unique_ptr<base::DataCryptor> cryptor;
    switch (file->encryption_type())
    {
        case proto::address_book::ENCRYPTION_TYPE_NONE:
            cryptor = std::make_unique<base::DataCryptorFake>();
            break;
        case proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305:
            // A book whose password was never set has no key; the cipher would read past it.
            if (key.size() != static_cast<qsizetype>(base::PasswordHash::kBytesSize))
            {
                LOG(ERROR) << "Unable to encrypt address book: no key of" << base::PasswordHash::kBytesSize
                           << "bytes";
                return BookWriteError::ENCRYPT_FAILED;
            }
            cryptor = std::make_unique<base::DataCryptorChaCha20Poly1305>(key);
            break;
        default:
            LOG(ERROR) << "Unknown encryption type:" << encryptionTypeName(file->encryption_type());
            return BookWriteError::UNKNOWN_ENCRYPTION;
    }

    std::string serialized;
    data.SerializeToString(&serialized);
    QByteArray sealed;
    const bool encrypted = cryptor->encrypt(
        QByteArrayView(serialized.data(), static_cast<qsizetype>(serialized.size())), &sealed);
    wipe(&serialized);
    if (!encrypted)
    {
        // The edits stay in memory; the user can fix the password and save again.
        LOG(ERROR) << "Unable to encrypt address book";
        return BookWriteError::ENCRYPT_FAILED;
    }

    file->set_data(sealed.constData(), static_cast<size_t>(sealed.size()));
    wipe(&sealed);
    return BookWriteError::NONE;
}

BookWriteError writeAddressBookFile(const proto::address_book::File& file, const QString& path,
                                    QString* error_string)
{
    // A new book is its owner's alone (an unencrypted one holds passwords); an existing file
    // keeps the rights its owner gave it.
    if (QString cause; !base::sys::mayCreateBeside(path, &cause))
    {
        LOG(ERROR) << "Unable to open file for write:" << path << ":" << cause;
        if (error_string)
            *error_string = cause;
        return BookWriteError::OPEN_FAILED;
    }

    base::sys::StoreWriteOptions options;
    options.mode = 0600;
    options.keep_mode = true;
    std::string bytes;
    file.SerializeToString(&bytes);
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    wipe(&bytes);
    QString cause;
    const bool written = base::sys::writeStoreFile(path, data, options, &cause);
    wipe(&data);
    if (!written)
    {
        if (error_string)
            *error_string = cause;
        return BookWriteError::WRITE_FAILED;
    }
    return BookWriteError::NONE;
}

QString readErrorMessage(BookReadError error, const QString& path)
{
    switch (error)
    {
        case BookReadError::OPEN_FAILED:
            return tr("Unable to open address book file \"%1\".").arg(path);
        case BookReadError::EMPTY_FILE:
            return tr("Unable to read address book file \"%1\".").arg(path);
        case BookReadError::FILE_CORRUPTED:
            return tr("The address book file \"%1\" is corrupted or has an unknown format.").arg(path);
        case BookReadError::UNSUPPORTED_TYPE:
            return tr("The address book file is encrypted with an unsupported encryption type.");
        case BookReadError::DECRYPT_FAILED:
            return tr("Unable to decrypt the address book with the specified password.");
        case BookReadError::DATA_CORRUPTED:
            return tr("The address book file is corrupted or has an unknown format.");
        case BookReadError::NONE:
        case BookReadError::EMPTY_PATH:
        case BookReadError::CANCELLED:
            break;
    }
    return QString();
}

QString writeErrorMessage(BookWriteError error)
{
    switch (error)
    {
        case BookWriteError::OPEN_FAILED:
            return tr("Unable to create or open address book file.");
        case BookWriteError::WRITE_FAILED:
            return tr("Unable to write address book file.");
        case BookWriteError::ENCRYPT_FAILED:
            return tr("Unable to encrypt address book.");
        case BookWriteError::NONE:
        case BookWriteError::UNKNOWN_ENCRYPTION:
            break;
    }
    return QString();
}

} // namespace console
