// The platform clipboard on X11: reports text and file lists that other clients put on the
// CLIPBOARD selection, and offers the peer's text. A peer's file list is not offered: its
// contents could never be fetched from here, and a paste would wait for them forever.
// Threading: the clipboard monitor's thread (Qt dispatcher, which pumps the X connection).

#ifndef COMMON_CLIPBOARD_CLIPBOARD_X11_H
#define COMMON_CLIPBOARD_CLIPBOARD_X11_H

#include "common/clipboard/clipboard.h"

#include <QStringList>

#include <memory>

class QSocketNotifier;

namespace base::sys {
class X11Clipboard;
} // namespace base::sys

namespace common {

class ClipboardX11 final : public Clipboard
{
    Q_OBJECT

public:
    explicit ClipboardX11(QObject* parent = nullptr);
    ~ClipboardX11() final;

    // The serialised file list of |paths| and of everything below each directory among them,
    // in that order; paths that cannot be read are left out. The list ends after
    // kMaxFileListEntries entries or kMaxFileListBytes bytes of names, whichever comes first.
    static QByteArray buildFileList(const QStringList& paths);
    static constexpr int kMaxFileListEntries = 100000;
    static constexpr size_t kMaxFileListBytes = 16 * 1024 * 1024;
    // The local paths of a text/uri-list.
    static QStringList pathsFromUriList(const QByteArray& uri_list);

protected:
    void init() final;
    void setData(const QString& mime_type, const QByteArray& data) final;

private:
    std::unique_ptr<base::sys::X11Clipboard> clipboard_;
    QSocketNotifier* notifier_ = nullptr;

    Q_DISABLE_COPY_MOVE(ClipboardX11)
};

} // namespace common

#endif // COMMON_CLIPBOARD_CLIPBOARD_X11_H
