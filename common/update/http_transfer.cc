#include "common/update/http_transfer.h"

#include "base/logging.h"
#include "base/scoped_curl.h"

#include <QFile>
#include <QMutex>

#include <curl/curl.h>

namespace common {

namespace {

constexpr long kMaxRedirects = 15;

QMutex g_ca_bundle_mutex;
QByteArray g_ca_bundle;

QByteArray caBundleForTesting()
{
    QMutexLocker lock(&g_ca_bundle_mutex);
    return g_ca_bundle;
}
constexpr int kPollTimeoutMs = 1000;

struct TransferState
{
    QByteArray body;
    int64_t max_body_size = 0;
    bool too_large = false;
    const std::atomic_bool* interrupted = nullptr;
    const HttpProgressCallback* progress = nullptr;
};

size_t writeCallback(char* data, size_t size, size_t nmemb, void* user)
{
    TransferState* state = static_cast<TransferState*>(user);
    const size_t length = size * nmemb;

    if (state->interrupted->load())
    {
        LOG(INFO) << "Interrupted by user";
        return 0;
    }
    if (static_cast<int64_t>(state->body.size()) + static_cast<int64_t>(length) > state->max_body_size)
    {
        // Returning less than the block aborts the transfer with CURLE_WRITE_ERROR.
        state->too_large = true;
        return 0;
    }

    state->body.append(data, static_cast<qsizetype>(length));
    return length;
}

int progressCallback(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    TransferState* state = static_cast<TransferState*>(user);
    if (!state->interrupted->load() && *state->progress)
        (*state->progress)(received, total);
    return 0;
}

int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    if (type != CURLINFO_TEXT)
        return 0;

    QByteArray line(data, static_cast<qsizetype>(size));
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    LOG(INFO) << line;
    return 0;
}

} // namespace

QString httpTransferErrorText(const HttpTransferResult& result)
{
    switch (result.error)
    {
        case HttpTransferError::NONE:
            return QString();
        case HttpTransferError::INTERRUPTED:
            return QStringLiteral("interrupted");
        case HttpTransferError::MULTI_FAILED:
            return QString::fromUtf8(curl_multi_strerror(static_cast<CURLMcode>(result.code))) +
                   QStringLiteral(" (%1)").arg(result.code);
        case HttpTransferError::TRANSFER_FAILED:
            return QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(result.code))) +
                   QStringLiteral(" (%1)").arg(result.code);
        case HttpTransferError::HTTP_STATUS:
            return QStringLiteral("HTTP status %1").arg(result.code);
        case HttpTransferError::TOO_LARGE:
            return QStringLiteral("the reply is larger than %1 bytes").arg(result.code);
    }
    return QString();
}

void setCaBundleForTesting(const QString& path)
{
    QMutexLocker lock(&g_ca_bundle_mutex);
    g_ca_bundle = QFile::encodeName(path);
}

HttpTransferResult httpGet(const QByteArray& url, int64_t max_body_size,
                           const std::atomic_bool& interrupted, const HttpProgressCallback& progress)
{
    TransferState state;
    state.max_body_size = max_body_size;
    state.interrupted = &interrupted;
    state.progress = &progress;

    base::ScopedCURL curl;
    CURL* easy = curl.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Redirects may not leave HTTP(S) (no file:// or other schemes from a server's answer).
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray ca_bundle = caBundleForTesting();
    if (!ca_bundle.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca_bundle.constData());
    // Ends a transfer early when the server announces a body above the cap.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_size));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, progress ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, debugCallback);

    base::ScopedCURLM multi;
    curl_multi_add_handle(multi.get(), easy);

    HttpTransferResult result;
    for (;;)
    {
        int running = 0;
        CURLMcode mcode = curl_multi_perform(multi.get(), &running);
        // A finished transfer ends the loop before another poll would wait for nothing.
        if (mcode == CURLM_OK && running == 0)
            break;
        if (mcode == CURLM_OK)
            mcode = curl_multi_poll(multi.get(), nullptr, 0, kPollTimeoutMs, nullptr);
        if (mcode != CURLM_OK)
        {
            LOG(ERROR) << "curl_multi_poll failed:" << curl_multi_strerror(mcode) << "(" << mcode << ")";
            result.error = HttpTransferError::MULTI_FAILED;
            result.code = mcode;
            break;
        }
        if (interrupted.load())
        {
            result.error = HttpTransferError::INTERRUPTED;
            break;
        }
    }

    if (result.ok())
    {
        CURLcode code = CURLE_OK;
        bool done = false;
        int messages = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &messages))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            {
                code = message->data.result;
                done = true;
            }
        }

        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

        if (state.too_large || code == CURLE_FILESIZE_EXCEEDED)
        {
            LOG(ERROR) << "Reply larger than" << max_body_size << "bytes";
            result.error = HttpTransferError::TOO_LARGE;
            result.code = max_body_size;
        }
        else if (!done || code != CURLE_OK)
        {
            LOG(ERROR) << "Transfer failed:" << curl_easy_strerror(code) << "(" << code << ")";
            result.error = HttpTransferError::TRANSFER_FAILED;
            result.code = done ? code : CURLE_RECV_ERROR;
        }
        else if (status < 200 || status > 299)
        {
            LOG(ERROR) << "Server answered with HTTP status" << status;
            result.error = HttpTransferError::HTTP_STATUS;
            result.code = status;
        }
        else
        {
            result.body = std::move(state.body);
        }
    }

    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

} // namespace common
