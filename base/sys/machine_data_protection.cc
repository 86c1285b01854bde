#include "base/sys/machine_data_protection.h"

#include "base/crypto/data_cryptor_chacha20_poly1305.h"
#include "base/crypto/random.h"
#include "base/logging.h"
#include "base/sys/paths.h"
#include "base/sys/store_file.h"
#include "base/sys/sys_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace base::sys {

namespace {

const char kPrefix[] = "kp1:";
constexpr qsizetype kKeySize = 32;
constexpr QFile::Permissions kKeyPermissions = QFile::ReadOwner | QFile::WriteOwner;

std::mutex g_key_lock;

// The key, or empty. |create| makes a missing file.
QByteArray loadKey(bool create)
{
    std::lock_guard<std::mutex> lock(g_key_lock);

    const QString path = machineKeyFilePath();
    QFile file(path);
    if (file.exists())
    {
        if (!file.open(QIODevice::ReadOnly))
        {
            LOG(ERROR) << "Unable to open the machine key file:" << path << file.errorString();
            return QByteArray();
        }
        const QByteArray key = file.read(kKeySize + 1);
        if (key.size() != kKeySize)
        {
            LOG(ERROR) << "The machine key file has a wrong size:" << path << key.size();
            return QByteArray();
        }
        return key;
    }
    if (!create)
        return QByteArray();

    // The folder keeps the service's other secrets too: closed to other users, whichever command
    // makes it first.
    const QString dir_path = QFileInfo(path).absolutePath();
    if (!makePrivateDirectory(dir_path))
    {
        LOG(ERROR) << "Unable to create the folder of the machine key:" << dir_path;
        return QByteArray();
    }
    const QByteArray key = base::Random::byteArray(kKeySize);
    // Its owner's alone, like every other key of the machine's data folder.
    base::sys::StoreWriteOptions options;
    options.mode = 0600;
    if (key.size() != kKeySize || !base::sys::writeStoreFile(path, key, options))
    {
        LOG(ERROR) << "Unable to write the machine key file:" << path;
        return QByteArray();
    }
    return key;
}

} // namespace

QString machineKeyFilePath()
{
    return machineDataPath() + QStringLiteral("/machine.key");
}

bool ensureMachineKey()
{
    if (loadKey(true).isEmpty())
        return false;
    // A key an older version left readable by everyone is closed like a new one.
    const QString path = machineKeyFilePath();
    constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if ((QFile::permissions(path) & kOthers) && !QFile::setPermissions(path, kKeyPermissions))
        LOG(ERROR) << "Unable to restrict the machine key file:" << path;
    return true;
}

QString protectMachineScope(const QString& plain)
{
    if (plain.isEmpty())
        return QString();
    const QByteArray key = loadKey(true);
    if (key.isEmpty())
        return QString();

    base::DataCryptorChaCha20Poly1305 cryptor(key);
    QByteArray sealed;
    if (!cryptor.encrypt(plain.toUtf8(), &sealed))
    {
        LOG(ERROR) << "Unable to protect a value";
        return QString();
    }
    return QLatin1String(kPrefix) + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> unprotectMachineScope(const QString& stored)
{
    if (!stored.startsWith(QLatin1String(kPrefix)))
        return std::nullopt;

    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(qsizetype(sizeof(kPrefix) - 1)).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
    {
        LOG(ERROR) << "A protected value is not valid Base64";
        return QString();
    }

    const QByteArray key = loadKey(false);
    if (key.isEmpty())
    {
        LOG(ERROR) << "No machine key to open a protected value";
        return QString();
    }

    base::DataCryptorChaCha20Poly1305 cryptor(key);
    QByteArray plain;
    if (!cryptor.decrypt(*decoded, &plain))
    {
        LOG(ERROR) << "Unable to open a protected value";
        return QString();
    }
    return QString::fromUtf8(plain);
}

} // namespace base::sys
