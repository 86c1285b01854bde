#include "common/clipboard/clipboard.h"

#include "base/logging.h"

namespace common {

const char Clipboard::kMimeTypeTextUtf8[] = "text/plain; charset=UTF-8";
const char Clipboard::kMimeTypeFileList[] = "file-list";

Clipboard::Clipboard(QObject* parent)
    : QObject(parent)
{
    // Nothing else.
}

Clipboard::~Clipboard() = default;

void Clipboard::start()
{
    init();
}

void Clipboard::injectClipboardEvent(const proto::desktop::ClipboardEvent& event)
{
    const QString mime_type = QString::fromStdString(event.mime_type());
    if (mime_type != QLatin1String(kMimeTypeTextUtf8) &&
        mime_type != QLatin1String(kMimeTypeFileList))
    {
        LOG(ERROR) << "Unsupported mime type:" << mime_type;
        return;
    }

    last_data_ = QByteArray::fromStdString(event.data());
    setData(mime_type, last_data_);
}

void Clipboard::clearClipboard()
{
    setData(QString(), QByteArray());
}

void Clipboard::onData(const QString& mime_type, const QByteArray& data)
{
    if (data == last_data_)
        return;

    proto::desktop::ClipboardEvent event;
    event.set_mime_type(mime_type.toStdString());
    event.set_data(data.toStdString());
    Q_EMIT sig_clipboardEvent(event);
}

} // namespace common
