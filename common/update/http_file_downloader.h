// Fetches one package into memory on a thread of its own, together with its detached signature
// (the package's address with ".sig" appended), reporting progress, failure or completion by
// signals that reach the owner queued. A failed transfer, an HTTP error status and a body over
// the cap are errors, never a completed download. Destroying the downloader stops a running
// download and waits for the thread; a stopped download emits nothing.

#ifndef COMMON_UPDATE_HTTP_FILE_DOWNLOADER_H
#define COMMON_UPDATE_HTTP_FILE_DOWNLOADER_H

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>

namespace common {

class HttpFileDownloader final : public QThread
{
    Q_OBJECT

public:
    explicit HttpFileDownloader(QObject* parent = nullptr);
    ~HttpFileDownloader() final;

    // Before start().
    void setUrl(const QString& url);
    // The largest package accepted, in bytes (kDefaultMaxSize unless set before start()).
    void setMaxSize(int64_t max_size) { max_size_ = max_size; }

    // The package and its signature; the owner reads them after sig_downloadCompleted, when the
    // thread no longer writes them.
    const QByteArray& data() const { return data_; }
    const QByteArray& signature() const { return signature_; }

    // Error codes of sig_downloadError besides libcurl's multi-interface codes (which are small
    // and positive): the transfer failed, the server answered an error status, or the body was
    // over the cap.
    static constexpr int kTransferFailed = -1;
    static constexpr int kHttpError = -2;
    static constexpr int kTooLarge = -3;

    static constexpr int64_t kDefaultMaxSize = 512ll * 1024 * 1024;
    static constexpr int64_t kMaxSignatureSize = 4096;

Q_SIGNALS:
    void sig_downloadError(int error_code);
    void sig_downloadCompleted();
    void sig_downloadProgress(int percentage);

protected:
    void run() final;

private:
    QString url_;
    int64_t max_size_ = kDefaultMaxSize;
    std::atomic_bool interrupted_{ false };
    QByteArray data_;
    QByteArray signature_;

    Q_DISABLE_COPY_MOVE(HttpFileDownloader)
};

} // namespace common

#endif // COMMON_UPDATE_HTTP_FILE_DOWNLOADER_H
