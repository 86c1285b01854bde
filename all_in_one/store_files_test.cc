// Every store of the suite against what a disk does to it: full, read-only, a symbolic link in
// place of the file, a damaged file, a huge file. Whatever happens, the bytes the store held stay
// (in place, or kept aside beside it), a write that did not happen is not reported as done, and
// the log names the file.
//
// The full and the read-only file systems are small tmpfs mounts made in a private mount
// namespace: the test runs itself again under "unshare -m" and skips, saying why, where that is
// not allowed.

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/service/kelto_service_ready.h"
#include "base/json_settings_format.h"
#include "base/sys/machine_data_protection.h"
#include "base/sys/store_file.h"
#include "base/sys/systemd_service_manager.h"
#include "base/sys/sys_root.h"
#include "client/client_settings.h"
#include "client/user_data_protection.h"
#include "common/file_transfer/file_worker.h"
#include "console/address_book_file.h"
#include "host/host_storage.h"
#include "host/system_settings.h"
#include "relay/settings.h"
#include "router/settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <type_traits>
#include <unistd.h>

namespace {

constexpr char kNamespaceVariable[] = "KELTO_STORE_FILES_NAMESPACE";
constexpr char kServiceName[] = "kelto-store-test";

// Collects the critical (ERROR) lines written while it exists.
class ErrorCapture
{
public:
    ErrorCapture() { previous_ = qInstallMessageHandler(&ErrorCapture::handler); }
    ~ErrorCapture() { qInstallMessageHandler(previous_); }

    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

    static bool named(const QString& path)
    {
        for (const QString& line : lines())
        {
            if (line.contains(path))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            lines().append(text);
    }

    QtMessageHandler previous_;
};

// The result of a store call that may or may not say whether it wrote: one that says nothing
// counts as a claim of success.
template <typename Call>
bool claimed(Call&& call)
{
    if constexpr (std::is_void_v<decltype(call())>)
    {
        call();
        return true;
    }
    else
    {
        return static_cast<bool>(call());
    }
}

// What a store does with a file it cannot use.
enum class Damage
{
    REFUSED,     // Nothing is written: the save fails and the file stays in place.
    KEPT_ASIDE,  // The file is kept aside ("<name>.damaged-<time>") before anything new is written.
    REPLACED,    // The store's own transient file, rewritten whole by design (the ready report).
};

struct Store
{
    const char* name;
    std::function<QString()> path;
    // Writes a first, sound version through the store itself (nothing for a key made once).
    std::function<void()> create;
    // Loads, changes and saves through the store; the store's own word on the save.
    std::function<bool()> update;
    Damage damage;
};

// The folder every store writes into, set up for one condition: the emulated system root's
// machine-data folder, the user's configuration folder and the other paths all lie in it.
class StoreFolder
{
public:
    explicit StoreFolder(const QString& root)
        : root_(root),
          state_(root + QStringLiteral("/var/lib/kelto"))
    {
        QDir().mkpath(state_);
        previous_root_ = qgetenv("KELTO_SYS_ROOT");
        previous_config_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("KELTO_SYS_ROOT", QFile::encodeName(root_));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(state_));
        QSettings::setPath(base::JsonSettingsFormat::format(), QSettings::UserScope, state_);
    }

    ~StoreFolder()
    {
        qputenv("KELTO_SYS_ROOT", previous_root_);
        qputenv("XDG_CONFIG_HOME", previous_config_);
    }

    const QString& state() const { return state_; }

private:
    const QString root_;
    const QString state_;
    QByteArray previous_root_;
    QByteArray previous_config_;
};

QString statePath(const QString& name)
{
    return base::sys::machineDataPath() + QLatin1Char('/') + name;
}

base::sys::SystemdServiceManager serviceManager()
{
    return base::sys::SystemdServiceManager(statePath(QStringLiteral("units")), statePath(QStringLiteral("env")),
                                            QStringLiteral("/bin/true"));
}

proto::address_book::File bookFile(const std::string& comment)
{
    proto::address_book::Data data;
    data.mutable_root_group()->set_name("root");
    data.mutable_root_group()->set_comment(comment);
    proto::address_book::File file;
    file.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
    EXPECT_EQ(console::sealAddressBook(data, QByteArray(), &file), console::BookWriteError::NONE);
    return file;
}

std::vector<Store> stores()
{
    const QByteArray key(32, 'k');
    return {
        { "host settings", [] { return statePath(QStringLiteral("host_settings.json")); },
          [] {
              host::SystemSettings settings(statePath(QStringLiteral("host_settings.json")));
              settings.setTcpPort(9001);
              ASSERT_TRUE(settings.save());
          },
          [] {
              host::SystemSettings settings(statePath(QStringLiteral("host_settings.json")));
              settings.setTcpPort(9002);
              return settings.save();
          },
          Damage::REFUSED },
        { "relay", [] { return relay::Settings().filePath(); },
          [] {
              relay::Settings settings;
              settings.reset();
              ASSERT_TRUE(settings.save());
          },
          [] {
              relay::Settings settings;
              settings.setPeerAddress(QStringLiteral("10.0.0.1"));
              return settings.save();
          },
          Damage::REFUSED },
        { "router", [] { return router::Settings().filePath(); },
          [key] {
              router::Settings settings;
              settings.reset();
              settings.setPrivateKey(key);
              ASSERT_TRUE(settings.save());
          },
          [] {
              router::Settings settings;
              settings.setSeedKey(QByteArray(64, 's'));
              return settings.save();
          },
          Damage::REFUSED },
        { "host storage", [] { return host::HostStorage::filePath(); },
          [key] {
              host::HostStorage storage;
              storage.setHostId(123456789);
              storage.setHostKey(key);
              ASSERT_TRUE(claimed([&] { return storage.sync(); }));
          },
          [] {
              host::HostStorage storage;
              storage.setLastUpdateCheck(1700000000);
              return claimed([&] { return storage.sync(); });
          },
          Damage::KEPT_ASIDE },
        { "address book", [] { return statePath(QStringLiteral("book.kab")); },
          [] {
              ASSERT_EQ(console::writeAddressBookFile(bookFile("first"), statePath(QStringLiteral("book.kab")), nullptr),
                        console::BookWriteError::NONE);
          },
          [] {
              console::LoadedBook book;
              if (console::readAddressBook(statePath(QStringLiteral("book.kab")), {}, &book) !=
                  console::BookReadError::NONE)
              {
                  return false;
              }
              return console::writeAddressBookFile(bookFile("second"), statePath(QStringLiteral("book.kab")),
                                                   nullptr) == console::BookWriteError::NONE;
          },
          Damage::REFUSED },
        { "client settings", [] { return client::ClientSettings().fileName(); },
          [] {
              client::ClientSettings settings;
              settings.setScale(80);
              ASSERT_TRUE(claimed([&] { return settings.sync(); }));
          },
          [] {
              client::ClientSettings settings;
              settings.setScale(90);
              return claimed([&] { return settings.sync(); });
          },
          Damage::KEPT_ASIDE },
        { "window settings", [] { return statePath(QStringLiteral("window_settings.json")); },
          [] {
              AllInOneSettings settings(statePath(QStringLiteral("window_settings.json")));
              settings.setTheme(1);
              ASSERT_TRUE(settings.save());
          },
          [] {
              AllInOneSettings settings(statePath(QStringLiteral("window_settings.json")));
              settings.setTheme(2);
              return settings.save();
          },
          Damage::REFUSED },
        { "machine key", [] { return base::sys::machineKeyFilePath(); }, [] {},
          [] { return base::sys::ensureMachineKey(); }, Damage::REFUSED },
        { "user key", [] { return client::userKeyFilePath(); }, [] {},
          [] { return !client::protectForCurrentUser("secret").isEmpty(); }, Damage::REFUSED },
        { "service record",
          [] { return statePath(QStringLiteral("units/") + QLatin1String(kServiceName) + QStringLiteral(".service")); },
          [] {
              base::sys::ServiceConfig config;
              config.name = QLatin1String(kServiceName);
              config.display_name = QStringLiteral("Store test");
              config.binary_path = QStringLiteral("\"/bin/true\"");
              ASSERT_EQ(serviceManager().install(config), 0u);
          },
          [] {
              base::sys::ServiceConfigChange change;
              change.description = QStringLiteral("changed");
              return serviceManager().changeConfig(QLatin1String(kServiceName), change) == 0u;
          },
          Damage::REFUSED },
        { "ready report", [] { return all_in_one::ServiceReadyReport::filePath(); },
          [] {
              all_in_one::ServiceReadyReport report;
              report.pid = 1;
              ASSERT_TRUE(report.write());
          },
          [] {
              all_in_one::ServiceReadyReport report;
              report.pid = 2;
              report.failures = QStringList{ QStringLiteral("none") };
              return report.write();
          },
          Damage::REPLACED },
    };
}

QByteArray digestOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The copies a store kept aside of |path|.
QStringList keptAside(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath())
        .entryList({ info.fileName() + QStringLiteral(".damaged-*") }, QDir::Files | QDir::Hidden);
}

// Temporary files a failed write left beside |path|.
QStringList leftovers(const QString& path)
{
    const QFileInfo info(path);
    QStringList found;
    for (const QString& name : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System))
    {
        if (name.contains(QLatin1String(".tmp")) || name.contains(QLatin1String("XXXXXX")))
            found.append(name);
    }
    return found;
}

enum class Condition
{
    FULL,
    READ_ONLY,
    SYMLINK,
    DAMAGED,
    HUGE,
};

const char* conditionName(Condition condition)
{
    switch (condition)
    {
        case Condition::FULL: return "full file system";
        case Condition::READ_ONLY: return "read-only folder";
        case Condition::SYMLINK: return "symbolic link";
        case Condition::DAMAGED: return "damaged file";
        case Condition::HUGE: return "huge file";
    }
    return "";
}

// Fills the file system of |folder| to the last byte.
void fillFileSystem(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray block(4096, 'f');
    // Bounded: the mount is a few hundred kilobytes.
    for (int i = 0; i < 100000; ++i)
    {
        if (::write(fd, block.constData(), static_cast<size_t>(block.size())) < 0)
            break;
    }
    for (int i = 0; i < 4096; ++i)
    {
        if (::write(fd, "f", 1) < 0)
            break;
    }
    ::close(fd);
    // Inodes are left: a temporary file can still be made, and its writes are what fail (the
    // case in which a buffered write's failure went unseen and an empty file was put in place).
}

// Drives every store through |condition| in the folder set up by |folder|; |prepare| applies
// the condition after the stores have written their first versions.
void driveStores(Condition condition, const std::function<void()>& prepare = {})
{
    const QString outside = base::sys::machineDataPath() + QStringLiteral("/../outside");
    QDir().mkpath(outside);

    struct Before
    {
        QString path;
        bool existed = false;
        QByteArray digest;
        QString link_target;
    };
    const std::vector<Store> list = stores();
    std::vector<Before> before;
    for (const Store& store : list)
    {
        SCOPED_TRACE(store.name);
        store.create();
        Before entry;
        entry.path = store.path();
        QDir().mkpath(QFileInfo(entry.path).absolutePath());

        switch (condition)
        {
            case Condition::SYMLINK:
            {
                // The link leads to a file of the same bytes elsewhere (or to nothing, for a
                // key that does not exist yet).
                entry.link_target = outside + QLatin1Char('/') + QFileInfo(entry.path).fileName();
                if (QFileInfo::exists(entry.path))
                    ASSERT_TRUE(QFile::rename(entry.path, entry.link_target));
                ASSERT_TRUE(QFile::link(entry.link_target, entry.path));
                break;
            }
            case Condition::DAMAGED:
            {
                QFile file(entry.path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write("{\"host_key\": \"_bytes:a2V5\", \"port\": 8060,,\n\x01\x02");
                break;
            }
            case Condition::HUGE:
            {
                QFile file(entry.path);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                file.seek(file.size());
                file.write("\n");
                ASSERT_TRUE(file.resize(17 * 1024 * 1024));
                break;
            }
            case Condition::FULL:
            case Condition::READ_ONLY:
                break;
        }
        const QString measured = entry.link_target.isEmpty() ? entry.path : entry.link_target;
        entry.existed = QFileInfo::exists(measured);
        entry.digest = digestOf(measured);
        before.push_back(entry);
    }

    if (prepare)
        prepare();

    for (size_t i = 0; i < list.size(); ++i)
    {
        const Store& store = list[i];
        const Before& entry = before[i];
        SCOPED_TRACE(testing::Message() << store.name << " / " << conditionName(condition));

        const bool damaged = condition == Condition::DAMAGED || condition == Condition::HUGE;
        if (damaged && store.damage == Damage::REPLACED)
            continue;

        ErrorCapture::lines().clear();
        bool saved = false;
        {
            ErrorCapture capture;
            saved = store.update();
        }

        if (condition == Condition::SYMLINK)
        {
            EXPECT_FALSE(saved);
            EXPECT_TRUE(QFileInfo(entry.path).isSymLink());
            EXPECT_EQ(QFileInfo::exists(entry.link_target), entry.existed);
            EXPECT_EQ(digestOf(entry.link_target), entry.digest);
        }
        else if (damaged && store.damage == Damage::KEPT_ASIDE)
        {
            const QStringList aside = keptAside(entry.path);
            ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
            EXPECT_EQ(digestOf(QFileInfo(entry.path).absolutePath() + QLatin1Char('/') + aside.first()),
                      entry.digest);
        }
        else
        {
            EXPECT_FALSE(saved);
            EXPECT_EQ(QFileInfo::exists(entry.path), entry.existed);
            EXPECT_EQ(digestOf(entry.path), entry.digest);
            EXPECT_TRUE(leftovers(entry.path).isEmpty()) << leftovers(entry.path).join(' ').toStdString();
        }
        EXPECT_TRUE(ErrorCapture::named(entry.path) || ErrorCapture::named(entry.link_target))
            << "no ERROR line names " << entry.path.toStdString() << ":\n"
            << ErrorCapture::lines().join('\n').toStdString();
    }
}

class StoreFilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        folder_ = std::make_unique<StoreFolder>(root_.path());
    }

    void TearDown() override
    {
        // A read-only folder made by a row is made writable again, so the folder can go.
        QFile::setPermissions(folder_->state(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        folder_.reset();
    }

    QTemporaryDir root_;
    std::unique_ptr<StoreFolder> folder_;
};

TEST_F(StoreFilesTest, SymbolicLinkInPlaceOfTheFile)
{
    driveStores(Condition::SYMLINK);
}

TEST_F(StoreFilesTest, DamagedFile)
{
    driveStores(Condition::DAMAGED);
}

TEST_F(StoreFilesTest, HugeFile)
{
    driveStores(Condition::HUGE);
}

TEST_F(StoreFilesTest, ReadOnlyFolderOfAnOrdinaryUser)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a folder of mode 0555; the read-only mount covers root";
    driveStores(Condition::READ_ONLY, [this] {
        for (const QString& folder : QStringList{ folder_->state(), folder_->state() + QStringLiteral("/kelto"),
                                                  folder_->state() + QStringLiteral("/units") })
        {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        }
    });
    for (const QString& folder : QStringList{ folder_->state() + QStringLiteral("/kelto"),
                                              folder_->state() + QStringLiteral("/units") })
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A host storage that does not parse is kept aside; the host key (and with it the host's ID at
// its router) is carried over when it can still be read, and the log says which it was.
TEST_F(StoreFilesTest, DamagedHostStorageKeepsItsIdOrSaysSo)
{
    const QByteArray key(32, 'k');
    struct Case
    {
        const char* name;
        QByteArray content;
        bool recovered;
        const char* said;
    } const cases[] = {
        { "cut short", "{\n    \"host_id\": 123456789,\n    \"host_key\": \"_bytes:" + key.toBase64() + "\",\n    \"last_",
          true, "was recovered from the damaged" },
        { "garbage", QByteArray("\x00\x01{{{", 5), false, "No host ID and key could be read from the damaged" },
        // Parsed, but nothing a host store would be: a new ID must not follow silently.
        { "empty", QByteArray(), false, "No host ID and key could be read from the damaged" },
        { "nothing in it", "{}", false, "No host ID and key could be read from the damaged" },
        { "the ID without the key", "{\n    \"host_id\": 123456789,\n    \"ui_channel_id\": \"x\"\n}\n", false,
          "No host ID and key could be read from the damaged" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = host::HostStorage::filePath();
        QDir().mkpath(host::HostStorage::folderPath());
        for (const QString& aside : keptAside(path))
            QFile::remove(host::HostStorage::folderPath() + QLatin1Char('/') + aside);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.content);
        }

        ErrorCapture::lines().clear();
        {
            ErrorCapture capture;
            host::HostStorage storage;
            EXPECT_EQ(storage.hostKey(), c.recovered ? key : QByteArray());
            EXPECT_EQ(storage.hostId(), c.recovered ? 123456789u : 0u);
        }
        bool said = false;
        for (const QString& line : ErrorCapture::lines())
            said = said || (line.contains(QLatin1String(c.said)) && line.contains(path));
        EXPECT_TRUE(said) << ErrorCapture::lines().join('\n').toStdString();

        // The damaged bytes are kept beside it, and what was recovered is on disk.
        const QStringList aside = keptAside(path);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(host::HostStorage::folderPath() + QLatin1Char('/') + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.content);
        EXPECT_EQ(host::HostStorage().hostKey(), c.recovered ? key : QByteArray());
        EXPECT_TRUE(host::HostStorage::hasDamagedCopy());
        // Opened again, the store is not taken for damaged a second time.
        EXPECT_EQ(keptAside(path).size(), 1);
    }
}

// A store damaged again and again keeps only its newest copies aside, so its folder does not fill.
TEST_F(StoreFilesTest, KeptAsideCopiesAreTheNewestFive)
{
    const QString path = host::HostStorage::filePath();
    QDir().mkpath(host::HostStorage::folderPath());
    constexpr int kDamages = base::sys::kMaxKeptDamagedCopies + 3;
    for (int i = 0; i < kDamages; ++i)
    {
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{ damaged " + QByteArray::number(i));
        }
        host::HostStorage storage;
    }
    const QStringList aside = keptAside(path);
    ASSERT_EQ(aside.size(), base::sys::kMaxKeptDamagedCopies) << aside.join(' ').toStdString();
    QSet<QByteArray> contents;
    for (const QString& name : aside)
    {
        QFile kept(host::HostStorage::folderPath() + QLatin1Char('/') + name);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        contents.insert(kept.readAll());
    }
    for (int i = kDamages - base::sys::kMaxKeptDamagedCopies; i < kDamages; ++i)
        EXPECT_TRUE(contents.contains("{ damaged " + QByteArray::number(i))) << i;
}

// Runs in a private mount namespace only (see FullAndReadOnlyFileSystems below).
TEST_F(StoreFilesTest, MountedFullFileSystem)
{
    if (!qEnvironmentVariableIsSet(kNamespaceVariable))
        GTEST_SKIP() << "runs inside the private mount namespace of FullAndReadOnlyFileSystems";
    const QByteArray state = QFile::encodeName(folder_->state());
    ASSERT_EQ(::mount("tmpfs", state.constData(), "tmpfs", 0, "size=512k,mode=0700"), 0)
        << std::strerror(errno);
    driveStores(Condition::FULL, [&] { fillFileSystem(folder_->state()); });
    ::umount2(state.constData(), MNT_DETACH);
}

TEST_F(StoreFilesTest, MountedReadOnlyFileSystem)
{
    if (!qEnvironmentVariableIsSet(kNamespaceVariable))
        GTEST_SKIP() << "runs inside the private mount namespace of FullAndReadOnlyFileSystems";
    const QByteArray state = QFile::encodeName(folder_->state());
    ASSERT_EQ(::mount("tmpfs", state.constData(), "tmpfs", 0, "size=4m,mode=0700"), 0) << std::strerror(errno);
    driveStores(Condition::READ_ONLY, [&] {
        ASSERT_EQ(::mount(nullptr, state.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    });
    ::umount2(state.constData(), MNT_DETACH);
}

// A host store saved for the first time on a full file system leaves no empty file behind, which
// the next start would take for a store (a damaged one, or, before, a new host).
TEST_F(StoreFilesTest, MountedFullFileSystemFirstHostStorage)
{
    if (!qEnvironmentVariableIsSet(kNamespaceVariable))
        GTEST_SKIP() << "runs inside the private mount namespace of FullAndReadOnlyFileSystems";
    const QByteArray state = QFile::encodeName(folder_->state());
    ASSERT_EQ(::mount("tmpfs", state.constData(), "tmpfs", 0, "size=64k,mode=0700"), 0) << std::strerror(errno);
    fillFileSystem(folder_->state());
    {
        host::HostStorage storage;
        storage.setHostId(123456789);
        storage.setHostKey(QByteArray(32, 'k'));
        EXPECT_FALSE(storage.sync());
    }
    EXPECT_FALSE(QFileInfo::exists(host::HostStorage::filePath()));
    ::umount2(state.constData(), MNT_DETACH);
}

// An upload into a full file system is answered with the protocol's disk-full code, and leaves
// neither the file nor its temporary part behind.
TEST_F(StoreFilesTest, MountedFullFileSystemUpload)
{
    if (!qEnvironmentVariableIsSet(kNamespaceVariable))
        GTEST_SKIP() << "runs inside the private mount namespace of FullAndReadOnlyFileSystems";
    const QByteArray state = QFile::encodeName(folder_->state());
    ASSERT_EQ(::mount("tmpfs", state.constData(), "tmpfs", 0, "size=64k,mode=0700"), 0) << std::strerror(errno);

    common::FileWorker worker;
    const QString target = folder_->state() + QStringLiteral("/upload.bin");
    proto::file_transfer::Request upload;
    upload.mutable_upload_request()->set_path(target.toStdString());
    proto::file_transfer::Reply reply;
    worker.doRequest(upload, &reply);
    ASSERT_EQ(reply.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);

    proto::file_transfer::Request packet;
    packet.mutable_packet()->set_flags(proto::file_transfer::Packet::FIRST_PACKET |
                                       proto::file_transfer::Packet::LAST_PACKET);
    packet.mutable_packet()->set_file_size(256 * 1024);
    packet.mutable_packet()->set_data(std::string(256 * 1024, 'u'));
    reply.Clear();
    worker.doRequest(packet, &reply);
    EXPECT_EQ(reply.error_code(), proto::file_transfer::ERROR_CODE_DISK_FULL);
    EXPECT_TRUE(QDir(folder_->state()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(folder_->state()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    ::umount2(state.constData(), MNT_DETACH);
}

// An upload into a folder whose file system has no inode left is answered with the disk-full
// code too: the user has to make room, not look for a fault in the folder.
TEST_F(StoreFilesTest, MountedOutOfInodesUpload)
{
    if (!qEnvironmentVariableIsSet(kNamespaceVariable))
        GTEST_SKIP() << "runs inside the private mount namespace of FullAndReadOnlyFileSystems";
    const QByteArray state = QFile::encodeName(folder_->state());
    ASSERT_EQ(::mount("tmpfs", state.constData(), "tmpfs", 0, "size=4m,nr_inodes=64,mode=0700"), 0)
        << std::strerror(errno);
    // Bounded by the inodes of the mount.
    for (int i = 0; i < 1000; ++i)
    {
        QFile file(folder_->state() + QStringLiteral("/f%1").arg(i));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
    }

    common::FileWorker worker;
    proto::file_transfer::Request upload;
    upload.mutable_upload_request()->set_path(QString(folder_->state() + QStringLiteral("/upload.bin")).toStdString());
    proto::file_transfer::Reply reply;
    worker.doRequest(upload, &reply);
    EXPECT_EQ(reply.error_code(), proto::file_transfer::ERROR_CODE_DISK_FULL);
    ::umount2(state.constData(), MNT_DETACH);
}

// The two tests above, run again by this one in a private mount namespace, where this process
// may mount a small tmpfs without touching the machine's mounts.
TEST(StoreFilesNamespaceTest, FullAndReadOnlyFileSystems)
{
    if (qEnvironmentVariableIsSet(kNamespaceVariable))
        GTEST_SKIP() << "already inside the namespace";

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kNamespaceVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{ QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private") };
    if (geteuid() != 0)
        arguments.prepend(QStringLiteral("--map-root-user"));
    arguments << QCoreApplication::applicationFilePath()
              << QStringLiteral("--gtest_filter=StoreFilesTest.Mounted*");
    child.start(QStringLiteral("unshare"), arguments);
    ASSERT_TRUE(child.waitForStarted(30000)) << "unshare cannot be run: " << child.errorString().toStdString();
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    if (child.exitCode() != 0 && output.contains("unshare failed"))
        GTEST_SKIP() << "a private mount namespace is not allowed here: " << output.trimmed().constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 5 tests")) << output.constData();
}

} // namespace
