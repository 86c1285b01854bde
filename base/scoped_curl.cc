#include "base/scoped_curl.h"

#include "base/logging.h"

#include <curl/curl.h>

namespace base {

ScopedCURL::ScopedCURL()
    : curl_(curl_easy_init())
{
    CHECK(curl_) << "curl_";
}

ScopedCURL::~ScopedCURL()
{
    curl_easy_cleanup(curl_);
}

ScopedCURLM::ScopedCURLM()
    : curl_(curl_multi_init())
{
    CHECK(curl_) << "curlm_";
}

ScopedCURLM::~ScopedCURLM()
{
    curl_multi_cleanup(curl_);
}

} // namespace base
