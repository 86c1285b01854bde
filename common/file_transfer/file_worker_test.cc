#include "common/file_transfer/file_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace common {
namespace {

using proto::file_transfer::ErrorCode;
using proto::file_transfer::Packet;
using proto::file_transfer::Reply;
using proto::file_transfer::Request;

constexpr uint32_t kFirst = Packet::FIRST_PACKET;
constexpr uint32_t kLast = Packet::LAST_PACKET;

QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    return data;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Root may list and remove anything. For the checks of refused access, a test run as root does
// its file-system calls as "nobody" on this thread while the guard lives.
class ScopedUnprivilegedFileAccess
{
public:
    static constexpr uid_t kNobody = 65534;

    ScopedUnprivilegedFileAccess()
    {
        if (::geteuid() != 0)
            return;
        ::setfsgid(kNobody);
        ::setfsuid(kNobody);
        active_ = true;
    }
    ~ScopedUnprivilegedFileAccess()
    {
        if (!active_)
            return;
        ::setfsuid(0);
        ::setfsgid(0);
    }

private:
    bool active_ = false;
};

class FileWorkerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        worker_ = std::make_unique<FileWorker>();
    }

    QString path(const QString& relative) const { return dir_.filePath(relative); }

    Reply run(const Request& request)
    {
        Reply reply;
        worker_->doRequest(request, &reply);
        return reply;
    }

    ErrorCode code(const Request& request) { return run(request).error_code(); }

    void writeFile(const QString& relative, const QByteArray& data)
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
    }

    QByteArray readFile(const QString& relative)
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static Request fileList(const QString& p)
    {
        Request r;
        r.mutable_file_list_request()->set_path(utf8(p));
        return r;
    }
    static Request mkdir(const QString& p)
    {
        Request r;
        r.mutable_create_directory_request()->set_path(utf8(p));
        return r;
    }
    static Request rename(const QString& from, const QString& to)
    {
        Request r;
        r.mutable_rename_request()->set_old_name(utf8(from));
        r.mutable_rename_request()->set_new_name(utf8(to));
        return r;
    }
    static Request remove(const QString& p)
    {
        Request r;
        r.mutable_remove_request()->set_path(utf8(p));
        return r;
    }
    static Request download(const QString& p)
    {
        Request r;
        r.mutable_download_request()->set_path(utf8(p));
        return r;
    }
    static Request upload(const QString& p, bool overwrite)
    {
        Request r;
        r.mutable_upload_request()->set_path(utf8(p));
        r.mutable_upload_request()->set_overwrite(overwrite);
        return r;
    }
    static Request packetRequest(uint32_t flags = 0)
    {
        Request r;
        r.mutable_packet_request()->set_flags(flags);
        return r;
    }
    static Request packet(uint32_t flags, uint64_t file_size, const QByteArray& data)
    {
        Request r;
        r.mutable_packet()->set_flags(flags);
        r.mutable_packet()->set_file_size(file_size);
        r.mutable_packet()->set_data(data.toStdString());
        return r;
    }

    // Sends |data| to |target| in the reader's packets; returns the last packet's reply code.
    ErrorCode uploadData(const QString& target, const QByteArray& data)
    {
        const qsizetype piece = 262144;
        qsizetype offset = 0;
        ErrorCode result = proto::file_transfer::ERROR_CODE_UNKNOWN;
        do
        {
            const qsizetype size = std::min(piece, data.size() - offset);
            uint32_t flags = offset == 0 ? kFirst : 0;
            if (offset + size == data.size())
                flags |= kLast;
            result = code(packet(flags, static_cast<uint64_t>(data.size()), data.mid(offset, size)));
            offset += size;
        } while (offset < data.size() && result == proto::file_transfer::ERROR_CODE_SUCCESS);
        Q_UNUSED(target)
        return result;
    }

    // Names of the upload's temporary files in |relative| (the test folder itself when empty).
    QStringList temporaryFiles(const QString& relative = QString()) const
    {
        return QDir(relative.isEmpty() ? dir_.path() : path(relative))
            .entryList({ QStringLiteral(".kelto-*.part") }, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir dir_;
    std::unique_ptr<FileWorker> worker_;
};

TEST_F(FileWorkerTest, DispatchTakesTheFirstSubMessage)
{
    EXPECT_EQ(code(Request()), proto::file_transfer::ERROR_CODE_INVALID_REQUEST);

    writeFile(QStringLiteral("a"), "xyz");
    ASSERT_EQ(code(download(path(QStringLiteral("a")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    Request both = packetRequest();
    *both.mutable_packet() = packet(kFirst | kLast, 1, "q").packet();
    const Reply reply = run(both);
    EXPECT_EQ(reply.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_EQ(reply.packet().data(), "xyz");
}

TEST_F(FileWorkerTest, DriveListHasRootAndHome)
{
    Request request;
    request.mutable_drive_list_request()->set_dummy(1);
    const Reply reply = run(request);
    ASSERT_EQ(reply.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
    ASSERT_GT(reply.drive_list().item_size(), 0);
    EXPECT_EQ(reply.drive_list().item(0).path(), "/");
    EXPECT_EQ(reply.drive_list().item(0).type(), proto::file_transfer::DriveList::Item::TYPE_ROOT_DIRECTORY);

    bool has_home = false;
    for (const auto& item : reply.drive_list().item())
    {
        if (item.type() == proto::file_transfer::DriveList::Item::TYPE_HOME_FOLDER)
            has_home = item.path() == utf8(QDir::homePath());
    }
    EXPECT_TRUE(has_home);
}

TEST_F(FileWorkerTest, FileList)
{
    ASSERT_TRUE(QDir(path(QString())).mkdir(QStringLiteral("sub")));
    writeFile(QStringLiteral("file.bin"), pattern(1234));
    writeFile(QStringLiteral(".hidden"), "");
    writeFile(QStringLiteral("naïve"), "1");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("sub")), path(QStringLiteral("link"))));

    const Reply reply = run(fileList(path(QString())));
    ASSERT_EQ(reply.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);

    struct Expected
    {
        uint64_t size;
        bool is_directory;
    };
    QMap<QString, Expected> expected = {
        { QStringLiteral("sub"), { 0, true } },
        // A link to a folder is not a folder: a walk through listings never follows it.
        { QStringLiteral("link"), { 0, false } },
        { QStringLiteral("file.bin"), { 1234, false } },
        { QStringLiteral(".hidden"), { 0, false } },
        { QStringLiteral("naïve"), { 1, false } },
    };
    ASSERT_EQ(reply.file_list().item_size(), expected.size());
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    for (const auto& item : reply.file_list().item())
    {
        const QString name = QString::fromStdString(item.name());
        SCOPED_TRACE(item.name());
        ASSERT_TRUE(expected.contains(name));
        EXPECT_EQ(item.size(), expected[name].size);
        EXPECT_EQ(item.is_directory(), expected[name].is_directory);
        EXPECT_LE(std::abs(item.modification_time() - now), 60);
    }

    struct Case
    {
        QString path;
        ErrorCode code;
    } const cases[] = {
        { path(QStringLiteral("missing")), proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND },
        { path(QStringLiteral("file.bin")), proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME },
        { path(QStringLiteral("sub")), proto::file_transfer::ERROR_CODE_SUCCESS },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(code(fileList(c.path)), c.code);
    }
}

TEST_F(FileWorkerTest, UnlistableFolderIsAccessDenied)
{
    ASSERT_TRUE(QFile::setPermissions(path(QString()), QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(QDir(path(QString())).mkdir(QStringLiteral("closed")));
    writeFile(QStringLiteral("closed/secret"), "1");
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("closed")), QFileDevice::ExeOwner));
    Reply reply;
    {
        ScopedUnprivilegedFileAccess unprivileged;
        reply = run(fileList(path(QStringLiteral("closed"))));
    }
    QFile::setPermissions(path(QStringLiteral("closed")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(reply.error_code(), proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(reply.file_list().item_size(), 0);
}

TEST_F(FileWorkerTest, CreateRenameRemove)
{
    ASSERT_TRUE(QDir(path(QString())).mkdir(QStringLiteral("full")));
    writeFile(QStringLiteral("full/inside"), "1");
    ASSERT_TRUE(QDir(path(QString())).mkdir(QStringLiteral("empty")));
    writeFile(QStringLiteral("file"), "data");
    writeFile(QStringLiteral("other"), "other");
    writeFile(QStringLiteral("readonly"), "ro");
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("readonly")), QFileDevice::ReadOwner));

    struct Case
    {
        const char* name;
        Request request;
        ErrorCode code;
        QStringList exist_after;
        QStringList gone_after;
    } const cases[] = {
        { "mkdir new", mkdir(path(QStringLiteral("new"))), proto::file_transfer::ERROR_CODE_SUCCESS,
          { QStringLiteral("new") }, {} },
        { "mkdir existing", mkdir(path(QStringLiteral("file"))),
          proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS, { QStringLiteral("file") }, {} },
        { "mkdir without parent", mkdir(path(QStringLiteral("no/such"))),
          proto::file_transfer::ERROR_CODE_ACCESS_DENIED, {}, { QStringLiteral("no") } },
        { "rename identical", rename(path(QStringLiteral("file")), path(QStringLiteral("file"))),
          proto::file_transfer::ERROR_CODE_SUCCESS, { QStringLiteral("file") }, {} },
        { "rename missing", rename(path(QStringLiteral("missing")), path(QStringLiteral("x"))),
          proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND, {}, { QStringLiteral("x") } },
        { "rename onto existing", rename(path(QStringLiteral("file")), path(QStringLiteral("other"))),
          proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS,
          { QStringLiteral("file"), QStringLiteral("other") }, {} },
        { "rename letter case", rename(path(QStringLiteral("file")), path(QStringLiteral("FILE"))),
          proto::file_transfer::ERROR_CODE_SUCCESS, { QStringLiteral("FILE") }, { QStringLiteral("file") } },
        { "rename folder", rename(path(QStringLiteral("new")), path(QStringLiteral("renamed"))),
          proto::file_transfer::ERROR_CODE_SUCCESS, { QStringLiteral("renamed") }, { QStringLiteral("new") } },
        { "remove missing", remove(path(QStringLiteral("missing"))),
          proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND, {}, {} },
        { "remove full folder", remove(path(QStringLiteral("full"))),
          proto::file_transfer::ERROR_CODE_ACCESS_DENIED, { QStringLiteral("full/inside") }, {} },
        { "remove empty folder", remove(path(QStringLiteral("empty"))),
          proto::file_transfer::ERROR_CODE_SUCCESS, {}, { QStringLiteral("empty") } },
        { "remove read-only file", remove(path(QStringLiteral("readonly"))),
          proto::file_transfer::ERROR_CODE_SUCCESS, {}, { QStringLiteral("readonly") } },
        { "remove file", remove(path(QStringLiteral("FILE"))),
          proto::file_transfer::ERROR_CODE_SUCCESS, {}, { QStringLiteral("FILE") } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code(c.request), c.code);
        for (const QString& name : c.exist_after)
            EXPECT_TRUE(QFileInfo::exists(path(name))) << name.toStdString();
        for (const QString& name : c.gone_after)
            EXPECT_FALSE(QFileInfo::exists(path(name))) << name.toStdString();
    }
}

TEST_F(FileWorkerTest, RemovingALinkKeepsItsTarget)
{
    ASSERT_TRUE(QDir(path(QString())).mkdir(QStringLiteral("folder")));
    writeFile(QStringLiteral("folder/keep"), "1");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("folder")), path(QStringLiteral("link"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling"))));

    EXPECT_EQ(code(remove(path(QStringLiteral("link")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_EQ(code(remove(path(QStringLiteral("dangling")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("link"))).isSymLink());
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("dangling"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("folder/keep"))));
}

TEST_F(FileWorkerTest, FailedRemovalLeavesPermissionsAlone)
{
    ASSERT_TRUE(QFile::setPermissions(path(QString()), QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(QDir(path(QString())).mkdir(QStringLiteral("locked")));
    writeFile(QStringLiteral("locked/file"), "1");
    // The file belongs to whoever asks for its removal (so it could change its permissions);
    // only its folder refuses the removal.
    if (::geteuid() == 0)
    {
        const QByteArray file = QFile::encodeName(path(QStringLiteral("locked/file")));
        ASSERT_EQ(::chown(file.constData(), ScopedUnprivilegedFileAccess::kNobody,
                          ScopedUnprivilegedFileAccess::kNobody), 0);
    }
    const QFileDevice::Permissions file_permissions = QFileDevice::ReadOwner;
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("locked/file")), file_permissions));
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("locked")),
                                      QFileDevice::Permissions(0x5555)));

    {
        ScopedUnprivilegedFileAccess unprivileged;
        EXPECT_EQ(code(remove(path(QStringLiteral("locked/file")))),
                  proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
    }
    EXPECT_EQ(QFile::permissions(path(QStringLiteral("locked/file"))) & 0x7077, file_permissions);
    QFile::setPermissions(path(QStringLiteral("locked")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(FileWorkerTest, UploadThenDownloadKeepsTheBytes)
{
    const QByteArray data = pattern(600000);
    ASSERT_EQ(code(upload(path(QStringLiteral("up")), false)), proto::file_transfer::ERROR_CODE_SUCCESS);
    ASSERT_EQ(uploadData(path(QStringLiteral("up")), data), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_EQ(readFile(QStringLiteral("up")), data);
    // The upload is over: a further packet has no writer.
    EXPECT_EQ(code(packet(kFirst | kLast, 1, "x")), proto::file_transfer::ERROR_CODE_UNKNOWN);

    ASSERT_EQ(code(download(path(QStringLiteral("up")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    QByteArray copy;
    for (int i = 0; i < 10; ++i)
    {
        const Reply reply = run(packetRequest());
        ASSERT_EQ(reply.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
        copy.append(reply.packet().data().data(), static_cast<qsizetype>(reply.packet().data().size()));
        if (reply.packet().flags() & kLast)
            break;
    }
    EXPECT_EQ(copy, data);
    EXPECT_EQ(code(packetRequest()), proto::file_transfer::ERROR_CODE_UNKNOWN);
}

TEST_F(FileWorkerTest, UploadRefusals)
{
    writeFile(QStringLiteral("existing"), "old");
    struct Case
    {
        const char* name;
        Request request;
        ErrorCode code;
    } const cases[] = {
        { "packet without upload", packet(kFirst | kLast, 1, "x"), proto::file_transfer::ERROR_CODE_UNKNOWN },
        { "packet request without download", packetRequest(), proto::file_transfer::ERROR_CODE_UNKNOWN },
        { "existing without overwrite", upload(path(QStringLiteral("existing")), false),
          proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS },
        { "into a missing folder", upload(path(QStringLiteral("no/such")), true),
          proto::file_transfer::ERROR_CODE_FILE_CREATE_ERROR },
        { "onto a folder", upload(path(QString()), true), proto::file_transfer::ERROR_CODE_FILE_CREATE_ERROR },
        { "download missing", download(path(QStringLiteral("missing"))),
          proto::file_transfer::ERROR_CODE_FILE_OPEN_ERROR },
        { "download a folder", download(path(QString())), proto::file_transfer::ERROR_CODE_FILE_OPEN_ERROR },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code(c.request), c.code);
    }
    EXPECT_EQ(readFile(QStringLiteral("existing")), "old");
}

TEST_F(FileWorkerTest, UnfinishedUploadsLeaveNoFile)
{
    const QString partial = path(QStringLiteral("partial"));
    struct Case
    {
        const char* name;
        std::function<void(FileWorkerTest*)> end;
    } const cases[] = {
        { "cancelled", [](FileWorkerTest* t)
          { EXPECT_EQ(t->code(packet(kLast, 0, {})), proto::file_transfer::ERROR_CODE_SUCCESS); } },
        { "more data than announced", [](FileWorkerTest* t)
          { EXPECT_EQ(t->code(packet(kLast, 0, pattern(600000))), proto::file_transfer::ERROR_CODE_FILE_WRITE_ERROR); } },
        { "last packet short", [](FileWorkerTest* t)
          { EXPECT_EQ(t->code(packet(kLast, 0, "abc")), proto::file_transfer::ERROR_CODE_FILE_WRITE_ERROR); } },
        { "replaced by another upload", [](FileWorkerTest* t)
          { EXPECT_EQ(t->code(t->upload(t->path(QStringLiteral("second")), false)), proto::file_transfer::ERROR_CODE_SUCCESS); } },
        { "worker destroyed", [](FileWorkerTest* t) { t->worker_.reset(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        worker_ = std::make_unique<FileWorker>();
        ASSERT_EQ(code(upload(partial, true)), proto::file_transfer::ERROR_CODE_SUCCESS);
        ASSERT_EQ(code(packet(kFirst, 600000, pattern(262144))), proto::file_transfer::ERROR_CODE_SUCCESS);
        c.end(this);
        EXPECT_FALSE(QFileInfo::exists(partial));
    }
}

// The partial file of an upload whose writer is gone (its process ended in the middle, as a
// killed file agent does) is removed by the next upload into that folder; the partial file of
// an upload still being written and the user's own files stay.
TEST_F(FileWorkerTest, PartialFileOfAGoneWriterIsRemovedByTheNextUploadThere)
{
    const QString folder = path(QStringLiteral("uploads"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Ends without a destructor, as a killed process does.
        FileWorker writer;
        Reply reply;
        writer.doRequest(upload(folder + QStringLiteral("/gone.bin"), true), &reply);
        writer.doRequest(packet(kFirst, 1024 * 1024, pattern(4096)), &reply);
        ::_exit(reply.error_code() == proto::file_transfer::ERROR_CODE_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const QStringList stale = temporaryFiles(QStringLiteral("uploads"));
    ASSERT_EQ(stale.size(), 1);

    // An upload in progress in the same folder, and files of the user's own that look alike.
    FileWorker live;
    Reply reply;
    live.doRequest(upload(folder + QStringLiteral("/live.bin"), true), &reply);
    ASSERT_EQ(reply.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
    live.doRequest(packet(kFirst, 1024 * 1024, pattern(4096)), &reply);
    QStringList kept = temporaryFiles(QStringLiteral("uploads"));
    kept.removeAll(stale.first());
    ASSERT_EQ(kept.size(), 1);
    const QStringList own = { QStringLiteral(".kelto-notes.part"), QStringLiteral(".kelto-0123456789ABCDEF.part"),
                              QStringLiteral("draft.part") };
    for (const QString& name : own)
        writeFile(QStringLiteral("uploads/") + name, "mine");

    ASSERT_EQ(code(upload(folder + QStringLiteral("/next.bin"), true)), proto::file_transfer::ERROR_CODE_SUCCESS);
    const QStringList after = temporaryFiles(QStringLiteral("uploads"));
    EXPECT_FALSE(after.contains(stale.first())) << after.join(' ').toStdString();
    EXPECT_TRUE(after.contains(kept.first())) << after.join(' ').toStdString();
    for (const QString& name : own)
        EXPECT_EQ(readFile(QStringLiteral("uploads/") + name), "mine") << name.toStdString();
}

TEST_F(FileWorkerTest, UnfinishedDownloadKeepsTheSource)
{
    const QByteArray data = pattern(300000);
    writeFile(QStringLiteral("source"), data);
    ASSERT_EQ(code(download(path(QStringLiteral("source")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    ASSERT_EQ(code(packetRequest()), proto::file_transfer::ERROR_CODE_SUCCESS);

    const Reply cancelled = run(packetRequest(proto::file_transfer::PacketRequest::CANCEL));
    EXPECT_EQ(cancelled.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_EQ(cancelled.packet().flags(), kLast);
    EXPECT_EQ(code(packetRequest()), proto::file_transfer::ERROR_CODE_UNKNOWN);

    ASSERT_EQ(code(download(path(QStringLiteral("source")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    worker_.reset();
    EXPECT_EQ(readFile(QStringLiteral("source")), data);
}

TEST_F(FileWorkerTest, EmptyFileTravelsAsOnePacket)
{
    writeFile(QStringLiteral("empty"), {});
    ASSERT_EQ(code(download(path(QStringLiteral("empty")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    const Reply reply = run(packetRequest());
    EXPECT_EQ(reply.packet().flags(), kFirst | kLast);
    EXPECT_EQ(reply.packet().file_size(), 0u);
    EXPECT_TRUE(reply.packet().data().empty());

    ASSERT_EQ(code(upload(path(QStringLiteral("copy")), false)), proto::file_transfer::ERROR_CODE_SUCCESS);
    Request forward;
    *forward.mutable_packet() = reply.packet();
    EXPECT_EQ(code(forward), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("copy"))));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("copy"))).size(), 0);
}

// An upload is written under a short temporary name beside its target; the final name gets the
// content only with the last packet, so an earlier file stays whole until then and after any
// ending that is not a completed upload.
TEST_F(FileWorkerTest, UploadsReplaceAnEarlierFileOnlyWhenComplete)
{
    const QString target = path(QStringLiteral("report.txt"));
    struct Case
    {
        const char* name;
        std::function<void(FileWorkerTest*)> end;
    } const cases[] = {
        { "cancelled", [](FileWorkerTest* t)
          { EXPECT_EQ(t->code(packet(kLast, 0, {})), proto::file_transfer::ERROR_CODE_SUCCESS); } },
        { "failed write", [](FileWorkerTest* t)
          { EXPECT_EQ(t->code(packet(kFirst, 10, "x")), proto::file_transfer::ERROR_CODE_FILE_WRITE_ERROR); } },
        { "last packet short", [](FileWorkerTest* t)
          { EXPECT_EQ(t->code(packet(kLast, 0, "abc")), proto::file_transfer::ERROR_CODE_FILE_WRITE_ERROR); } },
        { "replaced by another upload", [](FileWorkerTest* t)
          { EXPECT_EQ(t->code(t->upload(t->path(QStringLiteral("other")), true)), proto::file_transfer::ERROR_CODE_SUCCESS); } },
        { "worker destroyed (session lost)", [](FileWorkerTest* t) { t->worker_.reset(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeFile(QStringLiteral("report.txt"), "earlier");
        worker_ = std::make_unique<FileWorker>();
        ASSERT_EQ(code(upload(target, true)), proto::file_transfer::ERROR_CODE_SUCCESS);
        ASSERT_EQ(code(packet(kFirst, 600000, pattern(262144))), proto::file_transfer::ERROR_CODE_SUCCESS);

        // While the upload runs, the data is elsewhere, under a name short enough for any folder.
        const QStringList during = temporaryFiles();
        ASSERT_EQ(during.size(), 1);
        EXPECT_LE(during.front().toUtf8().size(), 32);
        EXPECT_EQ(QFileInfo(path(during.front())).size(), 262144);
        EXPECT_EQ(readFile(QStringLiteral("report.txt")), "earlier");

        c.end(this);
        worker_.reset();
        EXPECT_EQ(readFile(QStringLiteral("report.txt")), "earlier");
        EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(',').toStdString();
    }

    // Completed: replaced at once, keeping the earlier file's permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    worker_ = std::make_unique<FileWorker>();
    const QByteArray data = pattern(600000);
    ASSERT_EQ(code(upload(target, true)), proto::file_transfer::ERROR_CODE_SUCCESS);
    ASSERT_EQ(uploadData(target, data), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_EQ(readFile(QStringLiteral("report.txt")), data);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

// Without overwrite, a file that appears under the name while the upload runs is not replaced.
TEST_F(FileWorkerTest, UploadWithoutOverwriteNeverReplaces)
{
    const QString target = path(QStringLiteral("new.txt"));
    ASSERT_EQ(code(upload(target, false)), proto::file_transfer::ERROR_CODE_SUCCESS);
    writeFile(QStringLiteral("new.txt"), "made meanwhile");
    EXPECT_EQ(code(packet(kFirst | kLast, 3, "abc")), proto::file_transfer::ERROR_CODE_FILE_WRITE_ERROR);
    EXPECT_EQ(readFile(QStringLiteral("new.txt")), "made meanwhile");
    EXPECT_TRUE(temporaryFiles().isEmpty());

    // A link at the final name is replaced as a name, never written through.
    writeFile(QStringLiteral("outside"), "outside");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("link"))));
    ASSERT_EQ(code(upload(path(QStringLiteral("link")), true)), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_EQ(code(packet(kFirst | kLast, 3, "abc")), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_EQ(readFile(QStringLiteral("outside")), "outside");
    EXPECT_EQ(readFile(QStringLiteral("link")), "abc");
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("link"))).isSymLink());
}

// Paths are served as they are sent, except those with a NUL (which the file system would cut
// short) or an empty component.
TEST_F(FileWorkerTest, PathsWithNulOrEmptyComponentAreRefused)
{
    writeFile(QStringLiteral("file"), "content");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder")));
    const std::string base = utf8(dir_.path());
    const std::string with_nul = base + std::string("/file\0/../x", 11);
    const std::string with_empty = base + "//file";

    for (const std::string& bad : { with_nul, with_empty, std::string() })
    {
        SCOPED_TRACE(bad);
        Request list;
        list.mutable_file_list_request()->set_path(bad);
        Request create;
        create.mutable_create_directory_request()->set_path(bad);
        Request renamed;
        renamed.mutable_rename_request()->set_old_name(base + "/file");
        renamed.mutable_rename_request()->set_new_name(bad);
        Request removed;
        removed.mutable_remove_request()->set_path(bad);
        Request downloaded;
        downloaded.mutable_download_request()->set_path(bad);
        Request uploaded;
        uploaded.mutable_upload_request()->set_path(bad);
        uploaded.mutable_upload_request()->set_overwrite(true);
        for (const Request& request : { list, create, renamed, removed, downloaded, uploaded })
            EXPECT_EQ(code(request), proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME);
    }
    EXPECT_EQ(readFile(QStringLiteral("file")), "content");
    EXPECT_TRUE(temporaryFiles().isEmpty());

    // A trailing "/" is not a component.
    EXPECT_EQ(code(fileList(path(QStringLiteral("folder/")))), proto::file_transfer::ERROR_CODE_SUCCESS);
}

// A link to a folder is listed as not a folder, cannot be downloaded as a file, and is removed as
// itself; what it points to is never touched.
TEST_F(FileWorkerTest, LinksToFoldersAreNotFolders)
{
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("outside/inner")));
    writeFile(QStringLiteral("outside/secret"), "secret");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("tree")));
    writeFile(QStringLiteral("tree/file"), "file");
    writeFile(QStringLiteral("target"), "linked file");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("tree/dirlink"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("target")), path(QStringLiteral("tree/filelink"))));

    const Reply listed = run(fileList(path(QStringLiteral("tree"))));
    ASSERT_EQ(listed.error_code(), proto::file_transfer::ERROR_CODE_SUCCESS);
    QMap<QString, std::pair<bool, uint64_t>> items;
    for (const auto& item : listed.file_list().item())
        items[QString::fromStdString(item.name())] = { item.is_directory(), item.size() };
    EXPECT_EQ(items.value(QStringLiteral("dirlink")), std::make_pair(false, uint64_t{ 0 }));
    EXPECT_EQ(items.value(QStringLiteral("filelink")), std::make_pair(false, uint64_t{ 11 }));
    EXPECT_EQ(items.value(QStringLiteral("file")), std::make_pair(false, uint64_t{ 4 }));

    EXPECT_EQ(code(download(path(QStringLiteral("tree/dirlink")))),
              proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME);
    EXPECT_EQ(code(download(path(QStringLiteral("tree/filelink")))),
              proto::file_transfer::ERROR_CODE_SUCCESS);

    EXPECT_EQ(code(remove(path(QStringLiteral("tree/dirlink")))), proto::file_transfer::ERROR_CODE_SUCCESS);
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("tree/dirlink"))).isSymLink());
    EXPECT_EQ(readFile(QStringLiteral("outside/secret")), "secret");
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("outside/inner"))).isDir());
}

} // namespace
} // namespace common
