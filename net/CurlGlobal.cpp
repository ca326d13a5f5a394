/*
 * Ties libcurl's global setup and cleanup to one static object, built on first use.
 */
#include "net/CurlGlobal.h"

#include <curl/curl.h>

namespace sorvane::CurlGlobal {

namespace {

struct State {
    State() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~State() { curl_global_cleanup(); }
};

} // namespace

void ensure()
{
    static State state;
}

} // namespace sorvane::CurlGlobal
