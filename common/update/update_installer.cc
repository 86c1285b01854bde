#include "common/update/update_installer.h"

#include "base/logging.h"
#include "base/sys/detached_process.h"
#include "base/sys/system_programs.h"
#include "base/win/security_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace common {

namespace {

QMutex g_installer_lock;
QString g_installer_program;
QStringList g_installer_arguments;

struct EvpPkeyDeleter { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct EvpMdCtxDeleter { void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); } };
struct BioDeleter { void operator()(BIO* bio) const { BIO_free(bio); } };

// Packages are far smaller; this bounds what verification reads into memory.
constexpr qint64 kMaxPackageSize = 1024ll * 1024 * 1024;

} // namespace

// static
bool UpdateInstaller::verifyPackage(const QString& path, const QByteArray& signature,
                                    const QByteArray& publisher_key_pem, QString* error)
{
    auto fail = [error](const QString& text) {
        LOG(ERROR) << "Package verification failed:" << text;
        if (error)
            *error = text;
        return false;
    };

    if (publisher_key_pem.trimmed().isEmpty())
        return fail(QStringLiteral("No publisher key is configured; updates cannot be verified"));

    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(publisher_key_pem.constData(), static_cast<int>(publisher_key_pem.size())));
    std::unique_ptr<EVP_PKEY, EvpPkeyDeleter> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return fail(QStringLiteral("The publisher key is not an Ed25519 public key"));

    if (signature.isEmpty())
        return fail(QStringLiteral("The package has no signature"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Unable to read the package: %1").arg(file.errorString()));
    if (file.size() > kMaxPackageSize)
        return fail(QStringLiteral("The package is too large"));
    const QByteArray content = file.readAll();
    if (content.size() != file.size())
        return fail(QStringLiteral("Unable to read the package: %1").arg(file.errorString()));

    std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail(QStringLiteral("Unable to set up the signature check"));

    const int verified = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
        static_cast<size_t>(signature.size()),
        reinterpret_cast<const unsigned char*>(content.constData()), static_cast<size_t>(content.size()));
    if (verified != 1)
        return fail(QStringLiteral("The package signature is not valid"));

    LOG(INFO) << "Package signature verified:" << path;
    return true;
}

// static
QString UpdateInstaller::installerProgram()
{
    QMutexLocker locker(&g_installer_lock);
    return g_installer_program.isEmpty() ? base::sys::systemProgram(QStringLiteral("apt-get")) : g_installer_program;
}

// static
QStringList UpdateInstaller::installerArguments(const QString& path)
{
    QMutexLocker locker(&g_installer_lock);
    QStringList arguments = g_installer_program.isEmpty()
        ? QStringList{ QStringLiteral("install"), QStringLiteral("-y") }
        : g_installer_arguments;
    // An absolute path: apt-get takes an argument with a slash as a package file, never as a
    // package name.
    arguments.append(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    return arguments;
}

// static
bool UpdateInstaller::startDetached(const QString& path, QString* error)
{
    // A session of its own, adopted by init: the installer outlives the service it replaces.
    return base::spawnDetached(QStringList{ installerProgram() } + installerArguments(path), error);
}

// static
bool UpdateInstaller::startElevated(const QString& path)
{
    return base::runElevated(installerProgram(), installerArguments(path));
}

// static
void UpdateInstaller::setInstallerForTesting(const QString& program, const QStringList& arguments_before_path)
{
    QMutexLocker locker(&g_installer_lock);
    g_installer_program = program;
    g_installer_arguments = arguments_before_path;
}

// static
QString UpdateInstaller::createPrivateFile(const QString& folder, const QString& prefix, const QString& suffix)
{
    if (!QDir().mkpath(folder))
    {
        LOG(ERROR) << "Unable to create folder:" << folder;
        return QString();
    }

    for (int attempt = 0; attempt < 8; ++attempt)
    {
        unsigned char random[16];
        if (RAND_bytes(random, sizeof(random)) != 1)
            return QString();
        const QString name = prefix +
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random), sizeof(random)).toHex()) +
            suffix;
        const QString path = QDir(folder).filePath(name);

        const int fd = open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
        {
            close(fd);
            return QDir::toNativeSeparators(path);
        }
        if (errno != EEXIST)
        {
            LOG(ERROR) << "Unable to create file:" << path << strerror(errno);
            return QString();
        }
    }
    return QString();
}

} // namespace common
