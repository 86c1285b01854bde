#include "base/sys/ipc_socket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace base::sys {
namespace {

// A folder below |root| whose path is at least |length| characters long.
QString deepFolder(const QString& root, int length)
{
    QString folder = root;
    while (folder.size() < length)
        folder += QStringLiteral("/a_folder_named_with_thirty_chr");
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
}

class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(const char* name) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {}
    ~ScopedEnvironment()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// Binds a socket file at |path| and closes it, as a process killed outright leaves it.
void leaveSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const LocalSocketAddress address(path);
    sockaddr_un native{};
    socklen_t length = 0;
    ASSERT_TRUE(address.fill(&native, &length));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&native), length), 0);
    ::close(fd);
}

TEST(IpcSocketTest, SocketsOfEndedProcessesAreRemoved)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    // A process that has ended and been reaped.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);

    const QString dead = folder.filePath(QStringLiteral("kelto.%1.1.42").arg(ended));
    const QString mine = folder.filePath(QStringLiteral("kelto.%1.2.42").arg(::getpid()));
    const QString parent = folder.filePath(QStringLiteral("kelto.%1.3.42").arg(::getppid()));
    const QString not_a_socket = folder.filePath(QStringLiteral("kelto.%1.4.42").arg(ended));
    const QString other_name = folder.filePath(QStringLiteral("other.%1").arg(ended));
    leaveSocket(dead);
    leaveSocket(mine);
    leaveSocket(parent);
    leaveSocket(other_name);
    QFile file(not_a_socket);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_EQ(removeSocketsOfEndedProcesses(folder.path()), 1);
    EXPECT_FALSE(QFileInfo(dead).exists());
    for (const QString& kept : { mine, parent, not_a_socket, other_name })
        EXPECT_TRUE(QFileInfo(kept).exists()) << kept.toStdString();
}

TEST(IpcSocketTest, ServiceFolderIsTheSameForEveryUser)
{
    ScopedEnvironment ipc("KELTO_IPC_DIR");
    ScopedEnvironment root("KELTO_SYS_ROOT");
    ScopedEnvironment runtime("XDG_RUNTIME_DIR");
    qunsetenv("KELTO_IPC_DIR");
    qunsetenv("KELTO_SYS_ROOT");

    QTemporaryDir runtime_dir;
    ASSERT_TRUE(runtime_dir.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_dir.path()));
    EXPECT_EQ(ipcDirectory(), QStringLiteral("/run/kelto"));

    if (::geteuid() == 0)
    {
        // A user-side process of another user asks for the same folder as the service.
        ASSERT_EQ(::seteuid(65534), 0);
        const QString as_user = ipcDirectory();
        ASSERT_EQ(::seteuid(0), 0);
        EXPECT_EQ(as_user, QStringLiteral("/run/kelto"));
    }

    qputenv("KELTO_IPC_DIR", "/some/where//else/");
    EXPECT_EQ(ipcDirectory(), QStringLiteral("/some/where/else"));
}

// Every user-side process must reach the service's sockets: the folder is searchable by all
// whatever the umask, changed by its owner only, and never a symbolic link.
TEST(IpcSocketTest, SocketFolderIsSearchableByEveryUser)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const mode_t old_mask = ::umask(077);
    const QString created = root.filePath(QStringLiteral("created"));
    const bool made = prepareIpcDirectory(created);
    ::umask(old_mask);
    ASSERT_TRUE(made);

    const QString private_folder = root.filePath(QStringLiteral("private"));
    ASSERT_EQ(::mkdir(QFile::encodeName(private_folder).constData(), 0700), 0);
    const QString open_folder = root.filePath(QStringLiteral("open"));
    ASSERT_EQ(::mkdir(QFile::encodeName(open_folder).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open_folder).constData(), 0777), 0);
    ASSERT_TRUE(prepareIpcDirectory(private_folder));
    ASSERT_TRUE(prepareIpcDirectory(open_folder));

    for (const QString& folder : { created, private_folder, open_folder })
    {
        SCOPED_TRACE(folder.toStdString());
        struct stat info;
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u);
    }

    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(created).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(prepareIpcDirectory(link));
}

TEST(IpcSocketTest, ShortPathIsUsedAsItIs)
{
    const LocalSocketAddress address(QStringLiteral("/run/kelto/kelto.1.2.3"));
    ASSERT_TRUE(address.isValid());
    EXPECT_EQ(address.address(), QByteArray("/run/kelto/kelto.1.2.3"));
}

// Bind and connect in a folder deeper than a socket address holds; the socket is in that folder.
TEST(IpcSocketTest, DeepFolderIsReachedForBindAndConnect)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = deepFolder(root.path(), 220);
    const QString path = folder + QStringLiteral("/kelto.deep");

    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    {
        const LocalSocketAddress address(path);
        ASSERT_TRUE(address.isValid()) << address.errorString().toStdString();
        EXPECT_LE(static_cast<size_t>(address.address().size()), LocalSocketAddress::kMaxLength);
        sockaddr_un raw;
        socklen_t length = 0;
        ASSERT_TRUE(address.fill(&raw, &length));
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&raw), length), 0) << strerror(errno);
        ASSERT_EQ(::listen(server, 1), 0);
    }
    struct stat info;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    {
        const LocalSocketAddress address(path);
        sockaddr_un raw;
        socklen_t length = 0;
        ASSERT_TRUE(address.fill(&raw, &length));
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&raw), length), 0) << strerror(errno);
    }
    ::close(client);
    ::close(server);
}

TEST(IpcSocketTest, NameThatCannotFitIsRefusedWithItsReason)
{
    struct Case
    {
        QString path;
        bool valid;
    };
    const QString long_name = QString(120, QLatin1Char('n'));
    const Case cases[] = {
        { QString(), false },
        { QStringLiteral("/tmp/") + QString(90, QLatin1Char('n')), true },
        { QStringLiteral("/tmp/") + long_name, false },
        { QStringLiteral("/no/such/folder/") + QString(100, QLatin1Char('x')), false },
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.path.toStdString());
        const LocalSocketAddress address(item.path);
        EXPECT_EQ(address.isValid(), item.valid);
        EXPECT_EQ(address.errorString().isEmpty(), item.valid);
        if (!item.valid)
            EXPECT_TRUE(address.address().isEmpty());
    }
    const LocalSocketAddress too_long(QStringLiteral("/tmp/") + long_name);
    EXPECT_TRUE(too_long.errorString().contains(QStringLiteral("too long")));
}

// The single-instance socket of a user, in a runtime folder deeper than a socket address holds.
TEST(IpcSocketTest, LocalServerListensAndIsReachedInADeepFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = deepFolder(root.path(), 220) + QStringLiteral("/KeltoInstance");

    std::unique_ptr<LocalSocketAddress> server_holder;
    const QString server_name = shortLocalServerName(path, &server_holder);
    ASSERT_FALSE(server_name.isEmpty()) << server_holder->errorString().toStdString();
    QLocalServer server;
    ASSERT_TRUE(server.listen(server_name)) << server.errorString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));

    std::unique_ptr<LocalSocketAddress> client_holder;
    QLocalSocket socket;
    socket.connectToServer(shortLocalServerName(path, &client_holder));
    EXPECT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    EXPECT_TRUE(server.waitForNewConnection(5000));
    socket.abort();

    server.close();
    EXPECT_FALSE(QFileInfo::exists(path));

    // A bare name lands in the temporary folder, as Qt would place it.
    std::unique_ptr<LocalSocketAddress> bare_holder;
    EXPECT_FALSE(shortLocalServerName(QStringLiteral("KeltoBare"), &bare_holder).isEmpty());
}

} // namespace
} // namespace base::sys
