#include "common/update/http_file_downloader.h"

#include "base/logging.h"
#include "common/update/http_transfer.h"

namespace common {

namespace {

int errorCode(const HttpTransferResult& result)
{
    switch (result.error)
    {
        case HttpTransferError::MULTI_FAILED:
            return static_cast<int>(result.code);
        case HttpTransferError::HTTP_STATUS:
            return HttpFileDownloader::kHttpError;
        case HttpTransferError::TOO_LARGE:
            return HttpFileDownloader::kTooLarge;
        default:
            return HttpFileDownloader::kTransferFailed;
    }
}

} // namespace

HttpFileDownloader::HttpFileDownloader(QObject* parent)
    : QThread(parent)
{
    LOG(INFO) << "Ctor";
}

HttpFileDownloader::~HttpFileDownloader()
{
    LOG(INFO) << "Dtor";
    interrupted_ = true;
    wait();
}

void HttpFileDownloader::setUrl(const QString& url)
{
    url_ = url;
}

void HttpFileDownloader::run()
{
    LOG(INFO) << "Starting http file downloader:" << url_;
    interrupted_ = false;
    data_.clear();
    signature_.clear();

    auto progress = [this](int64_t received, int64_t total) {
        const int percentage = total > 0 ? static_cast<int>(received * 100 / total) : 0;
        Q_EMIT sig_downloadProgress(percentage);
    };

    HttpTransferResult result = httpGet(url_.toUtf8(), max_size_, interrupted_, progress);
    if (result.ok())
    {
        data_ = std::move(result.body);
        result = httpGet((url_ + QStringLiteral(".sig")).toUtf8(), kMaxSignatureSize, interrupted_);
        if (result.ok())
            signature_ = std::move(result.body);
        else if (!interrupted_)
            LOG(ERROR) << "Unable to download the package signature:" << httpTransferErrorText(result);
    }

    if (interrupted_)
    {
        LOG(INFO) << "Downloading canceled";
    }
    else if (!result.ok())
    {
        LOG(ERROR) << "Download failed:" << httpTransferErrorText(result);
        data_.clear();
        signature_.clear();
        Q_EMIT sig_downloadError(errorCode(result));
    }
    else
    {
        LOG(INFO) << "Download is finished:" << data_.size() << "bytes";
        Q_EMIT sig_downloadCompleted();
    }

    LOG(INFO) << "run END";
}

} // namespace common
