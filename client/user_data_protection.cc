#include "client/user_data_protection.h"

#include "base/crypto/data_cryptor_chacha20_poly1305.h"
#include "base/crypto/random.h"
#include "base/logging.h"
#include "base/sys/store_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace client {

namespace {

const char kPrefix[] = "kprot1:";
constexpr qsizetype kKeySize = 32;

std::mutex g_key_lock;

QByteArray loadOrCreateKey()
{
    std::lock_guard<std::mutex> lock(g_key_lock);

    const QString path = userKeyFilePath();
    QFile file(path);
    if (file.exists())
    {
        if (!file.open(QIODevice::ReadOnly))
        {
            LOG(ERROR) << "Unable to open the user key file:" << path << file.errorString();
            return QByteArray();
        }
        QByteArray key = file.read(kKeySize + 1);
        if (key.size() != kKeySize)
        {
            // Never replace a damaged key: values sealed with it would be lost for good.
            LOG(ERROR) << "The user key file has a wrong size:" << path << key.size();
            return QByteArray();
        }
        return key;
    }

    const QString dir_path = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir_path))
    {
        LOG(ERROR) << "Unable to create the folder of the user key:" << dir_path;
        return QByteArray();
    }
    QFile::setPermissions(dir_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QByteArray key = base::Random::byteArray(kKeySize);
    // The temporary file gets its mode before it holds the key.
    if (!base::sys::writeStoreFile(path, key))
    {
        LOG(ERROR) << "Unable to write the user key file:" << path;
        return QByteArray();
    }
    return key;
}

} // namespace

QString userKeyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kelto/.user-key");
}

QByteArray protectForCurrentUser(const QByteArray& plain)
{
    const QByteArray key = loadOrCreateKey();
    if (key.isEmpty())
        return QByteArray();

    base::DataCryptorChaCha20Poly1305 cryptor(key);
    QByteArray sealed;
    if (!cryptor.encrypt(plain, &sealed))
    {
        LOG(ERROR) << "Unable to protect a value";
        return QByteArray();
    }
    return QByteArray(kPrefix) + sealed.toBase64();
}

std::optional<QByteArray> unprotectForCurrentUser(const QByteArray& stored)
{
    if (!stored.startsWith(kPrefix))
        return std::nullopt;

    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(qsizetype(sizeof(kPrefix) - 1)), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
    {
        LOG(ERROR) << "A protected value is not valid Base64";
        return QByteArray();
    }

    const QByteArray key = loadOrCreateKey();
    if (key.isEmpty())
        return QByteArray();

    base::DataCryptorChaCha20Poly1305 cryptor(key);
    QByteArray plain;
    if (!cryptor.decrypt(*decoded, &plain))
    {
        LOG(ERROR) << "Unable to open a protected value";
        return QByteArray();
    }
    return plain;
}

} // namespace client
