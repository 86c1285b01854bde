#include "common/clipboard/clipboard.h"

#include "common/clipboard/clipboard_monitor.h"
#include "common/clipboard/clipboard_x11.h"

#include "base/sys/scratch_user.h"
#include "base/sys/x11_clipboard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace common {
namespace {

// A platform clipboard that records what it was asked to write; the test plays the local
// changes through onData().
class FakeClipboard final : public Clipboard
{
public:
    struct Write
    {
        QString mime_type;
        QByteArray data;
    };

    void localChange(const QString& mime_type, const QByteArray& data) { onData(mime_type, data); }

    QList<Write> writes;

protected:
    void init() final {}
    void setData(const QString& mime_type, const QByteArray& data) final
    {
        writes.append({mime_type, data});
    }
};

proto::desktop::ClipboardEvent event(const std::string& mime_type, const std::string& data)
{
    proto::desktop::ClipboardEvent result;
    result.set_mime_type(mime_type);
    result.set_data(data);
    return result;
}

class ClipboardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&clipboard_, &Clipboard::sig_clipboardEvent, &clipboard_,
                         [this](const proto::desktop::ClipboardEvent& e)
        {
            reported_.append(QByteArray::fromStdString(e.data()));
        });
    }

    FakeClipboard clipboard_;
    QList<QByteArray> reported_;
};

TEST_F(ClipboardTest, InjectedDataIsWrittenAndNotEchoed)
{
    clipboard_.injectClipboardEvent(event("text/plain; charset=UTF-8", "from peer"));
    ASSERT_EQ(clipboard_.writes.size(), 1);
    EXPECT_EQ(clipboard_.writes[0].mime_type, QStringLiteral("text/plain; charset=UTF-8"));
    EXPECT_EQ(clipboard_.writes[0].data, QByteArray("from peer"));

    // The platform reads back what was written.
    clipboard_.localChange(QStringLiteral("text/plain; charset=UTF-8"), "from peer");
    EXPECT_TRUE(reported_.isEmpty());

    // A different text, and then the same one again, are both reported.
    clipboard_.localChange(QStringLiteral("text/plain; charset=UTF-8"), "local");
    clipboard_.localChange(QStringLiteral("text/plain; charset=UTF-8"), "local");
    EXPECT_EQ(reported_, (QList<QByteArray>{"local", "local"}));
}

TEST_F(ClipboardTest, UnsupportedMimeTypeChangesNothing)
{
    clipboard_.injectClipboardEvent(event("text/plain; charset=UTF-8", "kept"));
    for (const char* mime_type : {"image/png", "TEXT/PLAIN; CHARSET=UTF-8", "", "file-list "})
    {
        SCOPED_TRACE(mime_type);
        clipboard_.injectClipboardEvent(event(mime_type, "other"));
    }
    EXPECT_EQ(clipboard_.writes.size(), 1);
    // The last injected data is still the suppressed one.
    clipboard_.localChange(QStringLiteral("text/plain; charset=UTF-8"), "kept");
    clipboard_.localChange(QStringLiteral("text/plain; charset=UTF-8"), "other");
    EXPECT_EQ(reported_, QList<QByteArray>{"other"});
}

TEST_F(ClipboardTest, ClearingWritesAnEmptyRequestAndReportsNothing)
{
    clipboard_.clearClipboard();
    ASSERT_EQ(clipboard_.writes.size(), 1);
    EXPECT_TRUE(clipboard_.writes[0].mime_type.isEmpty());
    EXPECT_TRUE(clipboard_.writes[0].data.isEmpty());
    EXPECT_TRUE(reported_.isEmpty());
}

// A platform clipboard whose thread is never idle, as when X events keep arriving; what it
// sees is counted in globals, since the monitor destroys it.
std::atomic<int> g_started{0};
std::atomic<int> g_cleared{0};

class BusyClipboard final : public Clipboard
{
protected:
    void init() final
    {
        QTimer* busy = new QTimer(this);
        connect(busy, &QTimer::timeout, this, []() { QThread::usleep(200); });
        busy->start(0);
        ++g_started;
    }
    void setData(const QString& mime_type, const QByteArray& data) final
    {
        if (mime_type.isEmpty() && data.isEmpty())
            ++g_cleared;
    }
};

TEST(ClipboardMonitorTest, ClearingJustBeforeTheMonitorEndsStillClears)
{
    // A session that ends asks for the clear and destroys the monitor at once: the request must
    // not be lost with the monitor's thread, however busy that thread is.
    ClipboardMonitor::setClipboardFactoryForTesting([]() { return new BusyClipboard(); });
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE(round);
        const int started = g_started;
        const int cleared = g_cleared;
        auto monitor = std::make_unique<ClipboardMonitor>();
        monitor->start();
        QDeadlineTimer deadline(std::chrono::seconds(5));
        while (g_started == started && !deadline.hasExpired())
            QThread::msleep(1);
        ASSERT_EQ(g_started, started + 1);
        monitor->clearClipboard();
        monitor.reset();
        EXPECT_EQ(g_cleared, cleared + 1);
    }
    ClipboardMonitor::setClipboardFactoryForTesting({});
}

// A program that takes the clipboard and quits leaves nothing to paste; a watcher that did not
// get its answer reports the clipboard empty instead of waiting for ever. The owner here never
// answers: it quits before the watcher asks, or while the watcher waits for its answer.
void expectEmptyAfterTheOwnerQuits(bool asked_first)
{
    QList<QByteArray> seen;
    std::unique_ptr<base::sys::X11Clipboard> watcher = base::sys::X11Clipboard::open(
        QString(), [&](base::sys::X11Clipboard::Kind, const QByteArray& data) { seen.append(data); });
    if (!watcher)
        GTEST_SKIP() << "no X display";

    std::unique_ptr<base::sys::X11Clipboard> owner = base::sys::X11Clipboard::open(QString(), nullptr);
    ASSERT_TRUE(owner);
    ASSERT_TRUE(owner->setText("gone soon"));
    if (asked_first)
    {
        // The watcher sees the new owner and asks it; the owner reads no events.
        QDeadlineTimer asking(std::chrono::milliseconds(300));
        while (!asking.hasExpired())
        {
            watcher->processEvents();
            QThread::msleep(2);
        }
        ASSERT_TRUE(seen.isEmpty());
    }
    owner.reset();

    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (seen.isEmpty() && !deadline.hasExpired())
    {
        watcher->processEvents();
        QThread::msleep(2);
    }
    EXPECT_EQ(seen, QList<QByteArray>{QByteArray()});
}

TEST(X11ClipboardTest, AnOwnerGoneBeforeItIsAskedLeavesAnEmptyClipboard)
{
    expectEmptyAfterTheOwnerQuits(false);
}

TEST(X11ClipboardTest, AnOwnerGoneWhileItIsAskedLeavesAnEmptyClipboard)
{
    expectEmptyAfterTheOwnerQuits(true);
}

// Entries in the file list that |uid| gets for |paths|, walked in a child process that has taken
// on that user's identity (as the desktop agent of that user's session has); -1 on failure.
int fileListEntriesAs(uint32_t uid, uint32_t gid, const QStringList& paths)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        ::close(fds[0]);
        const gid_t groups[] = { gid };
        if (::setgroups(1, groups) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            _exit(2);
        proto::desktop::ClipboardEvent::FileList list;
        if (!list.ParseFromString(ClipboardX11::buildFileList(paths).toStdString()))
            _exit(3);
        const int count = list.file_size();
        _exit(::write(fds[1], &count, sizeof(count)) == sizeof(count) ? 0 : 4);
    }
    ::close(fds[1]);
    int count = -1;
    if (::read(fds[0], &count, sizeof(count)) != sizeof(count))
        count = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? count : -1;
}

TEST(ClipboardX11Test, FileListOfAFolderTheUserCannotReadIsEmpty)
{
    base::sys::ScratchUser user;
    if (!user.isValid())
        GTEST_SKIP() << user.skipReason();

    // A folder of root's, closed to others, with something inside; and one of the user's own.
    QTemporaryDir closed;
    ASSERT_TRUE(closed.isValid());
    ASSERT_TRUE(QDir(closed.path()).mkpath(QStringLiteral("secret/deeper")));
    QFile file(closed.path() + QStringLiteral("/secret/names.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString own = user.home() + QStringLiteral("/own.txt");
    QFile own_file(own);
    ASSERT_TRUE(own_file.open(QIODevice::WriteOnly));
    own_file.close();
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), user.uid(), user.gid()), 0);

    EXPECT_EQ(fileListEntriesAs(user.uid(), user.gid(), { closed.path() + QStringLiteral("/secret") }), 0);
    EXPECT_EQ(fileListEntriesAs(user.uid(), user.gid(), { closed.path() }), 0);
    EXPECT_EQ(fileListEntriesAs(user.uid(), user.gid(), { own }), 1);
}

TEST(ClipboardX11Test, FileListIsCutAtTheEntryCap)
{
    // Short names, so that the entry cap is met before the cap on the bytes of names whatever
    // the depth of the temporary folder the tests are given.
    QTemporaryDir dir(QStringLiteral("/tmp/kelto-clip-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // More files than the cap, in folders of a thousand.
    const int folders = ClipboardX11::kMaxFileListEntries / 1000 + 2;
    for (int f = 0; f < folders; ++f)
    {
        const QString folder = dir.path() + QStringLiteral("/d%1").arg(f);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < 1000; ++i)
        {
            QFile entry(folder + QStringLiteral("/%1").arg(i));
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        }
    }
    proto::desktop::ClipboardEvent::FileList list;
    ASSERT_TRUE(list.ParseFromString(ClipboardX11::buildFileList({ dir.path() }).toStdString()));
    EXPECT_EQ(list.file_size(), ClipboardX11::kMaxFileListEntries);
}

TEST(ClipboardX11Test, FileListNamesItemsAndEverythingBelowDirectories)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("tree/sub")));
    auto write = [](const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    };
    write(root + QStringLiteral("/single.txt"), "12345");
    write(root + QStringLiteral("/tree/a.bin"), QByteArray(100, 'a'));
    write(root + QStringLiteral("/tree/sub/b.bin"), QByteArray(7, 'b'));

    const QByteArray uri_list = "# a comment\r\n"
        + QUrl::fromLocalFile(root + QStringLiteral("/single.txt")).toEncoded() + "\r\n"
        + QUrl::fromLocalFile(root + QStringLiteral("/missing")).toEncoded() + "\r\n"
        + QUrl::fromLocalFile(root + QStringLiteral("/tree")).toEncoded() + "\r\n";
    const QStringList paths = ClipboardX11::pathsFromUriList(uri_list);
    ASSERT_EQ(paths.size(), 3);

    proto::desktop::ClipboardEvent::FileList list;
    ASSERT_TRUE(list.ParseFromString(ClipboardX11::buildFileList(paths).toStdString()));

    QMap<QString, std::pair<bool, int64_t>> entries;
    QStringList order;
    for (const auto& file : list.file())
    {
        const QString path = QString::fromStdString(file.path()).mid(root.size());
        entries[path] = {file.is_dir(), file.file_size()};
        order.append(path);
        EXPECT_GT(file.modify_time(), 0);
    }
    using Entry = std::pair<bool, int64_t>;
    EXPECT_EQ(entries.size(), 5);
    EXPECT_EQ(entries.value(QStringLiteral("/single.txt")), Entry(false, 5));
    EXPECT_EQ(entries.value(QStringLiteral("/tree")), Entry(true, 0));
    EXPECT_EQ(entries.value(QStringLiteral("/tree/a.bin")), Entry(false, 100));
    EXPECT_EQ(entries.value(QStringLiteral("/tree/sub")), Entry(true, 0));
    EXPECT_EQ(entries.value(QStringLiteral("/tree/sub/b.bin")), Entry(false, 7));
    // Dropped items first in their order, each directory before what lies below it.
    EXPECT_EQ(order.first(), QStringLiteral("/single.txt"));
    EXPECT_LT(order.indexOf(QStringLiteral("/tree")), order.indexOf(QStringLiteral("/tree/sub")));
    EXPECT_LT(order.indexOf(QStringLiteral("/tree/sub")),
              order.indexOf(QStringLiteral("/tree/sub/b.bin")));
}

} // namespace
} // namespace common
