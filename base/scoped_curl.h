// Owners of libcurl handles, so a handle is released on every path out of the update checker's
// and the downloader's worker threads. A handle that cannot be made stops the program.

#ifndef BASE_SCOPED_CURL_H
#define BASE_SCOPED_CURL_H

#include <QtGlobal>

#include <curl/curl.h>

namespace base {

class ScopedCURL
{
public:
    ScopedCURL();
    ~ScopedCURL();

    CURL* get() const { return curl_; }

private:
    CURL* curl_;
    Q_DISABLE_COPY_MOVE(ScopedCURL)
};

// Easy handles attached to it must be detached by their users before the owners go.
class ScopedCURLM
{
public:
    ScopedCURLM();
    ~ScopedCURLM();

    CURLM* get() const { return curl_; }

private:
    CURLM* curl_;
    Q_DISABLE_COPY_MOVE(ScopedCURLM)
};

} // namespace base

#endif // BASE_SCOPED_CURL_H
