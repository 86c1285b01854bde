// The local clipboard as the clipboard synchronisation sees it: reports each local change as a
// clipboard event and puts the peer's events on the clipboard without echoing them back (a
// change whose data equals the last injected data is not reported). The platform part reads and
// writes the system clipboard (init, setData) and hands what it read to onData().
// Threading: created, used and destroyed on the clipboard monitor's thread.

#ifndef COMMON_CLIPBOARD_CLIPBOARD_H
#define COMMON_CLIPBOARD_CLIPBOARD_H

#include "proto/desktop.pb.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace common {

class Clipboard : public QObject
{
    Q_OBJECT

public:
    explicit Clipboard(QObject* parent = nullptr);
    ~Clipboard() override;

    static const char kMimeTypeTextUtf8[];
    static const char kMimeTypeFileList[];

public Q_SLOTS:
    void start();
    void injectClipboardEvent(const proto::desktop::ClipboardEvent& event);
    void clearClipboard();

Q_SIGNALS:
    void sig_clipboardEvent(const proto::desktop::ClipboardEvent& event);

protected:
    virtual void init() = 0;
    // An empty mime type empties the clipboard.
    virtual void setData(const QString& mime_type, const QByteArray& data) = 0;
    // What the platform read from the local clipboard.
    void onData(const QString& mime_type, const QByteArray& data);

private:
    QByteArray last_data_;

    Q_DISABLE_COPY_MOVE(Clipboard)
};

} // namespace common

#endif // COMMON_CLIPBOARD_CLIPBOARD_H
