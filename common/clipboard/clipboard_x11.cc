#include "common/clipboard/clipboard_x11.h"

#include "base/logging.h"
#include "base/sys/x11_clipboard.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QUrl>

namespace common {

namespace {

int64_t toUnixSeconds(const QDateTime& time)
{
    return time.isValid() ? time.toSecsSinceEpoch() : 0;
}

void addFile(const QFileInfo& info, proto::desktop::ClipboardEvent::FileList* list)
{
    proto::desktop::ClipboardEvent::FileList::File* file = list->add_file();
    file->set_path(info.filePath().toStdString());
    file->set_is_dir(info.isDir());
    if (!info.isDir())
        file->set_file_size(info.size());
    // Not every file system records a birth time; the status change time stands in.
    QDateTime created = info.birthTime();
    if (!created.isValid())
        created = info.metadataChangeTime();
    file->set_create_time(toUnixSeconds(created));
    file->set_access_time(toUnixSeconds(info.lastRead()));
    file->set_modify_time(toUnixSeconds(info.lastModified()));
}

} // namespace

ClipboardX11::ClipboardX11(QObject* parent)
    : Clipboard(parent)
{
    // Nothing else.
}

ClipboardX11::~ClipboardX11() = default;

void ClipboardX11::init()
{
    if (clipboard_)
    {
        LOG(ERROR) << "Window already created";
        return;
    }

    clipboard_ = base::sys::X11Clipboard::open(
        QString(), [this](base::sys::X11Clipboard::Kind kind, const QByteArray& data)
        {
            if (kind == base::sys::X11Clipboard::Kind::URI_LIST)
            {
                onData(QString::fromLatin1(kMimeTypeFileList),
                       buildFileList(pathsFromUriList(data)));
                return;
            }

            QByteArray text = data;
            // Some owners end the text with its C terminator.
            while (text.endsWith('\0'))
                text.chop(1);
            text.replace("\r\n", "\n");
            if (text.isEmpty())
                return;
            onData(QString::fromLatin1(kMimeTypeTextUtf8), text);
        });

    if (!clipboard_)
    {
        LOG(ERROR) << "Couldn't create clipboard window";
        return;
    }

    notifier_ = new QSocketNotifier(clipboard_->fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this]()
    {
        clipboard_->processEvents();
    });
}

void ClipboardX11::setData(const QString& mime_type, const QByteArray& data)
{
    if (!clipboard_)
    {
        LOG(ERROR) << "Window not created";
        return;
    }

    if (mime_type == QLatin1String(kMimeTypeTextUtf8))
    {
        if (!clipboard_->setText(data))
            LOG(ERROR) << "Couldn't take the clipboard";
    }
    else if (mime_type == QLatin1String(kMimeTypeFileList))
    {
        proto::desktop::ClipboardEvent::FileList list;
        if (!list.ParseFromArray(data.constData(), static_cast<int>(data.size())))
        {
            LOG(ERROR) << "Unable to parse file list";
            return;
        }
        if (list.file_size() == 0)
        {
            LOG(ERROR) << "Empty file list";
            return;
        }
        LOG(INFO) << "File list of" << list.file_size()
                  << "entries not offered: its contents cannot be fetched here";
    }
    else if (mime_type.isEmpty())
    {
        if (!clipboard_->clear())
            LOG(ERROR) << "Couldn't take the clipboard";
    }
    else
    {
        LOG(WARNING) << "Unhandled mime type:" << mime_type;
    }

    // Requests and replies queued while we were busy.
    clipboard_->processEvents();
}

// static
QStringList ClipboardX11::pathsFromUriList(const QByteArray& uri_list)
{
    QStringList paths;
    for (const QByteArray& raw_line : uri_list.split('\n'))
    {
        const QByteArray line = raw_line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line);
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

// static
QByteArray ClipboardX11::buildFileList(const QStringList& paths)
{
    proto::desktop::ClipboardEvent::FileList list;
    // A program in the session chooses the paths: a tree as large as the disk must not become
    // a list as large as memory.
    size_t name_bytes = 0;
    auto add = [&](const QFileInfo& info) {
        if (list.file_size() >= kMaxFileListEntries || name_bytes >= kMaxFileListBytes)
            return false;
        addFile(info, &list);
        name_bytes += static_cast<size_t>(list.file(list.file_size() - 1).path().size());
        return true;
    };
    bool complete = true;

    for (const QString& path : paths)
    {
        if (path.isEmpty())
        {
            LOG(ERROR) << "Invalid parameters";
            continue;
        }

        const QFileInfo info(path);
        if (!info.exists() || !info.isReadable())
        {
            LOG(WARNING) << "Unable to open file" << path;
            continue;
        }
        if (!add(info))
        {
            complete = false;
            break;
        }
        if (!info.isDir() || info.isSymLink())
            continue;

        QStringList work = {info.filePath()};
        while (!work.isEmpty() && complete)
        {
            const QString dir_path = work.takeLast();
            const QFileInfoList entries = QDir(dir_path).entryInfoList(
                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                QDir::Unsorted);
            for (const QFileInfo& entry : entries)
            {
                if (!add(entry))
                {
                    complete = false;
                    break;
                }
                // A link to a directory is listed but not entered: it may lead back up.
                if (entry.isDir() && !entry.isSymLink())
                    work.append(entry.filePath());
            }
        }
        if (!complete)
            break;
    }

    if (!complete)
    {
        LOG(WARNING) << "The clipboard's file list is cut at" << list.file_size() << "entries and"
                     << name_bytes << "bytes of names";
    }
    return QByteArray::fromStdString(list.SerializeAsString());
}

} // namespace common
