#include "console/address_book_file.h"

#include "base/crypto/password_hash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <sys/stat.h>
#include <unistd.h>

namespace console {
namespace {

using proto::address_book::Data;
using proto::address_book::File;

std::optional<QString> answer(const QString& password)
{
    return password;
}

Data sampleData()
{
    Data data;
    auto* root = data.mutable_root_group();
    root->set_name("Office");
    root->set_comment("Main site");
    auto* computer = root->add_computer();
    computer->set_name("Reception ПК");
    computer->set_address("10.0.0.5");
    computer->set_port(8051);
    computer->set_username("admin");
    computer->set_password("s3cret");
    auto* group = root->add_computer_group();
    group->set_name("Lab");
    group->add_computer()->set_address("123456789");
    data.set_guid("{00000000-0000-0000-0000-000000000001}");
    return data;
}

// Seals |data| as |file| says and writes it to |path|.
void saveBook(const Data& data, const QByteArray& key, File* file, const QString& path)
{
    ASSERT_EQ(sealAddressBook(data, key, file), BookWriteError::NONE);
    ASSERT_EQ(writeAddressBookFile(*file, path, nullptr), BookWriteError::NONE);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// scrypt and ChaCha20-Poly1305 straight from OpenSSL's EVP interfaces, following the file
// layout: nonce (12), tag (16), ciphertext; no associated data.
std::optional<QByteArray> decryptIndependently(const File& file, const QByteArray& password)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
    uint64_t n = 16384;
    uint32_t r = 8;
    uint32_t p = 2;
    uint64_t maxmem = 32 * 1024 * 1024;
    std::string salt = file.hashing_salt();
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.constData()),
                                          static_cast<size_t>(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
        OSSL_PARAM_construct_end()
    };
    unsigned char key[32];
    const int derived = EVP_KDF_derive(kctx, key, sizeof(key), params);
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);
    if (derived != 1)
        return std::nullopt;

    const std::string& sealed = file.data();
    if (sealed.size() <= 28)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    const int length = static_cast<int>(sealed.size() - 28);

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray plain(length, Qt::Uninitialized);
    int out_length = 0;
    int final_length = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, bytes) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &out_length, bytes + 28,
                          length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<unsigned char*>(bytes + 12)) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + out_length,
                            &final_length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return plain;
}

class AddressBookFileTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(AddressBookFileTest, EncryptedBookReopensWithItsPasswordOnly)
{
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
    file.set_hashing_salt(newHashingSalt().toStdString());
    const QByteArray key = keyFromPassword(QStringLiteral("Corr3ct-horse"),
                                           QByteArray::fromStdString(file.hashing_salt()));
    const Data data = sampleData();
    saveBook(data, key, &file, path("book.kab"));

    LoadedBook book;
    ASSERT_EQ(readAddressBook(path("book.kab"), [] { return answer("Corr3ct-horse"); }, &book),
              BookReadError::NONE);
    EXPECT_EQ(book.data.SerializeAsString(), data.SerializeAsString());
    EXPECT_EQ(book.key, key);

    LoadedBook refused;
    const BookReadError error =
        readAddressBook(path("book.kab"), [] { return answer("corr3ct-horse"); }, &refused);
    EXPECT_EQ(error, BookReadError::DECRYPT_FAILED);
    EXPECT_EQ(readErrorMessage(error, path("book.kab")),
              QStringLiteral("Unable to decrypt the address book with the specified password."));
}

TEST_F(AddressBookFileTest, OpenSslDecryptsTheFileFromItsDocumentedLayout)
{
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
    file.set_hashing_salt(newHashingSalt().toStdString());
    ASSERT_EQ(file.hashing_salt().size(), 256u);
    const QByteArray key = keyFromPassword(QStringLiteral("Ünïcode-9"),
                                           QByteArray::fromStdString(file.hashing_salt()));
    const Data data = sampleData();
    saveBook(data, key, &file, path("book.kab"));

    File on_disk;
    const QByteArray bytes = readAll(path("book.kab"));
    ASSERT_TRUE(on_disk.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    const std::optional<QByteArray> plain =
        decryptIndependently(on_disk, QStringLiteral("Ünïcode-9").toUtf8());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->toStdString(), data.SerializeAsString());
}

TEST_F(AddressBookFileTest, EverySaveUsesAFreshNonce)
{
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
    file.set_hashing_salt(newHashingSalt().toStdString());
    const QByteArray key = keyFromPassword(QStringLiteral("Passw0rd!"),
                                           QByteArray::fromStdString(file.hashing_salt()));
    saveBook(sampleData(), key, &file, path("a.kab"));
    saveBook(sampleData(), key, &file, path("b.kab"));
    EXPECT_NE(readAll(path("a.kab")), readAll(path("b.kab")));
    for (const char* name : { "a.kab", "b.kab" })
    {
        LoadedBook book;
        EXPECT_EQ(readAddressBook(path(name), [] { return answer("Passw0rd!"); }, &book),
                  BookReadError::NONE);
    }
}

TEST_F(AddressBookFileTest, PlainBookHoldsTheSerializedDataAndNoSalt)
{
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
    saveBook(sampleData(), QByteArray(), &file, path("plain.kab"));

    File on_disk;
    const QByteArray bytes = readAll(path("plain.kab"));
    ASSERT_TRUE(on_disk.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    EXPECT_EQ(on_disk.data(), sampleData().SerializeAsString());
    EXPECT_TRUE(on_disk.hashing_salt().empty());

    bool asked = false;
    LoadedBook book;
    ASSERT_EQ(readAddressBook(path("plain.kab"), [&] { asked = true; return answer("x"); }, &book),
              BookReadError::NONE);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(book.key.isEmpty());
}

TEST_F(AddressBookFileTest, NewBooksAreTheOwnersAloneAndExistingOnesKeepTheirRights)
{
    const mode_t old_mask = ::umask(022);
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
    saveBook(sampleData(), QByteArray(), &file, path("new.kab"));

    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path("new.kab")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_EQ(::chmod(QFile::encodeName(path("new.kab")).constData(), 0640), 0);
    saveBook(sampleData(), QByteArray(), &file, path("new.kab"));
    ASSERT_EQ(::stat(QFile::encodeName(path("new.kab")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ::umask(old_mask);
}

TEST_F(AddressBookFileTest, UnknownFieldsSurviveOpenAndSave)
{
    // Field 15 of File and field 30 of Data and of the root group are not defined here; a newer
    // version may have written them.
    Data data = sampleData();
    std::string data_bytes = data.SerializeAsString();
    data_bytes += std::string("\xF2\x01\x03" "new", 6);  // Field 30, length-delimited "new".
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
    file.set_data(data_bytes);
    std::string file_bytes = file.SerializeAsString();
    file_bytes += std::string("\x78\x2A", 2);  // Field 15, varint 42.
    writeAll(path("newer.kab"), QByteArray::fromStdString(file_bytes));

    LoadedBook book;
    ASSERT_EQ(readAddressBook(path("newer.kab"), {}, &book), BookReadError::NONE);
    book.data.mutable_root_group()->set_name("Renamed");
    saveBook(book.data, book.key, &book.file, path("newer.kab"));

    const std::string saved = readAll(path("newer.kab")).toStdString();
    EXPECT_NE(saved.find(std::string("\x78\x2A", 2)), std::string::npos);
    File reread;
    ASSERT_TRUE(reread.ParseFromString(saved));
    EXPECT_NE(reread.data().find(std::string("\xF2\x01\x03" "new", 6)), std::string::npos);
    EXPECT_NE(reread.data().find("Renamed"), std::string::npos);
}

TEST_F(AddressBookFileTest, DamagedFilesAreRefusedWithTheirMessage)
{
    auto file_with = [](int type, const std::string& data) {
        File file;
        file.set_encryption_type(static_cast<proto::address_book::EncryptionType>(type));
        file.set_data(data);
        return QByteArray::fromStdString(file.SerializeAsString());
    };
    struct Case
    {
        const char* name;
        QByteArray bytes;
        BookReadError error;
        const char* message;
    } cases[] = {
        { "empty", QByteArray(), BookReadError::EMPTY_FILE, "Unable to read address book file \"%1\"." },
        { "garbage", QByteArray("\xFF\xFF\xFF\xFF", 4), BookReadError::FILE_CORRUPTED,
          "The address book file \"%1\" is corrupted or has an unknown format." },
        { "unknown type", file_with(0, "x"), BookReadError::UNSUPPORTED_TYPE,
          "The address book file is encrypted with an unsupported encryption type." },
        { "xchacha", file_with(2, "x"), BookReadError::UNSUPPORTED_TYPE,
          "The address book file is encrypted with an unsupported encryption type." },
        { "out of enum", file_with(77, "x"), BookReadError::UNSUPPORTED_TYPE,
          "The address book file is encrypted with an unsupported encryption type." },
        { "sealed 28 bytes", file_with(3, std::string(28, 'a')), BookReadError::DECRYPT_FAILED,
          "Unable to decrypt the address book with the specified password." },
        { "plain not Data", file_with(1, "\xFF\xFF"), BookReadError::DATA_CORRUPTED,
          "The address book file is corrupted or has an unknown format." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString file_path = path(QStringLiteral("damaged.kab"));
        writeAll(file_path, c.bytes);
        LoadedBook book;
        const BookReadError error = readAddressBook(file_path, [] { return answer("password"); }, &book);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(readErrorMessage(error, file_path), QString::fromUtf8(c.message).arg(file_path));
    }
}

TEST_F(AddressBookFileTest, MissingPathsAndCancelledPromptsReportNothing)
{
    LoadedBook book;
    EXPECT_EQ(readAddressBook(QString(), {}, &book), BookReadError::EMPTY_PATH);
    EXPECT_EQ(readAddressBook(path("absent.kab"), {}, &book), BookReadError::OPEN_FAILED);

    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
    file.set_data(std::string(64, 'x'));
    writeAll(path("locked.kab"), QByteArray::fromStdString(file.SerializeAsString()));
    EXPECT_EQ(readAddressBook(path("locked.kab"), [] { return std::optional<QString>(); }, &book),
              BookReadError::CANCELLED);
    EXPECT_TRUE(readErrorMessage(BookReadError::CANCELLED, path("locked.kab")).isEmpty());
}

TEST_F(AddressBookFileTest, PlainFileWithoutDataOpensAsAnEmptyBook)
{
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
    writeAll(path("bare.kab"), QByteArray::fromStdString(file.SerializeAsString()));
    LoadedBook book;
    ASSERT_EQ(readAddressBook(path("bare.kab"), {}, &book), BookReadError::NONE);
    EXPECT_TRUE(book.data.root_group().name().empty());
}

TEST_F(AddressBookFileTest, CryptorFailureLeavesFileAndMessageUntouched)
{
    // An encrypted book without a key (its password never set) cannot be sealed; the caller
    // reports it instead of losing the process.
    File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
    file.set_data("previous");
    EXPECT_EQ(sealAddressBook(sampleData(), QByteArray(), &file), BookWriteError::ENCRYPT_FAILED);
    EXPECT_EQ(file.data(), "previous");

    // An empty payload is refused by the cipher itself.
    const QByteArray key(32, '\x01');
    EXPECT_EQ(sealAddressBook(Data(), key, &file), BookWriteError::ENCRYPT_FAILED);
    EXPECT_EQ(file.data(), "previous");

    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_XCHACHA20_POLY1305);
    EXPECT_EQ(sealAddressBook(sampleData(), key, &file), BookWriteError::UNKNOWN_ENCRYPTION);
}

TEST_F(AddressBookFileTest, FailedWriteKeepsThePreviousFile)
{
    File old_file;
    old_file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
    saveBook(sampleData(), QByteArray(), &old_file, path("book.kab"));
    const QByteArray before = readAll(path("book.kab"));

    // The temporary file cannot be created beside a target in a directory that does not exist,
    // nor can a directory be replaced by a file.
    File file = old_file;
    EXPECT_EQ(writeAddressBookFile(file, path("missing/book.kab"), nullptr), BookWriteError::OPEN_FAILED);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.kab"));
    EXPECT_NE(writeAddressBookFile(file, path("folder.kab"), nullptr), BookWriteError::NONE);
    EXPECT_TRUE(QFileInfo(path("folder.kab")).isDir());

    if (geteuid() != 0)
    {
        // A directory that allows no new files: the old file stays as it was.
        ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0500), 0);
        EXPECT_EQ(writeAddressBookFile(file, path("book.kab"), nullptr), BookWriteError::OPEN_FAILED);
        chmod(QFile::encodeName(dir_.path()).constData(), 0700);
    }
    EXPECT_EQ(readAll(path("book.kab")), before);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList { "book.kab" });
}

} // namespace
} // namespace console
