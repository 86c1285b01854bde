// One HTTP(S) GET into memory through libcurl's multi interface, shared by the update checker
// and the package downloader. Unlike a bare transfer it tells success from failure: the
// transfer's own result, the HTTP status (only 2xx is a reply) and a cap on the body size are
// all checked, so an error page, a broken connection or an endless body is never taken for
// the wanted document. Runs on the caller's thread; it polls |interrupted| once a second and
// after every received block.
//
// TLS peers are verified against the system's certificate store, whatever the environment
// says: the service that downloads updates runs as root and its environment is no authority.
// Only tests name another bundle file, through setCaBundleForTesting().

#ifndef COMMON_UPDATE_HTTP_TRANSFER_H
#define COMMON_UPDATE_HTTP_TRANSFER_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace common {

enum class HttpTransferError
{
    NONE,
    INTERRUPTED,   // |interrupted| was set; the body is dropped.
    MULTI_FAILED,  // curl_multi_perform or curl_multi_poll failed (code = CURLMcode).
    TRANSFER_FAILED, // libcurl ended the transfer with an error (code = CURLcode).
    HTTP_STATUS,   // The server answered with a status other than 2xx (code = the status).
    TOO_LARGE,     // The body is longer than the cap (code = the cap).
};

struct HttpTransferResult
{
    HttpTransferError error = HttpTransferError::NONE;
    // The code that goes with |error| (see above); 0 on success.
    int64_t code = 0;
    // The whole body on success; empty otherwise.
    QByteArray body;

    bool ok() const { return error == HttpTransferError::NONE; }
};

// A text for logs and message boxes.
QString httpTransferErrorText(const HttpTransferResult& result);

// Called with the received and the announced total byte count (0 while unknown).
using HttpProgressCallback = std::function<void(int64_t received, int64_t total)>;

// Tests trust their own certificate authority with the bundle at |path|; empty restores the
// system's store.
void setCaBundleForTesting(const QString& path);

HttpTransferResult httpGet(const QByteArray& url, int64_t max_body_size,
                           const std::atomic_bool& interrupted,
                           const HttpProgressCallback& progress = {});

} // namespace common

#endif // COMMON_UPDATE_HTTP_TRANSFER_H
