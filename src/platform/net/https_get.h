// One HTTPS GET held whole in memory, for downloads from a pinned host: the caller's rule sees
// every address before it is asked for (the first one and each redirect target), redirects go
// to https only, and a byte limit holds on the announced length and while reading, so an
// oversized answer is never kept whole. Proxies come from the environment (https_proxy,
// no_proxy, ...). Blocks the calling thread: call it from a plain thread, never from the UI loop.
#pragma once

#include "platform/url/url.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace quillmont::platform {

// Where a request really goes; empty in the program. Tests point a host at a local server and
// trust their own certificate authority.
struct HttpsRouting {
    std::vector<std::string> connect_to;  // "host:443:127.0.0.1:port", as curl's --connect-to takes it
    std::string ca_file;                  // PEM file trusted in place of the system's authorities
};

struct HttpsGetOptions {
    std::string user_agent;
    std::vector<std::string> headers;  // "Name: value"
    std::chrono::seconds time_limit { 180 };  // for the whole exchange, redirects included
    std::uint64_t byte_limit { 0 };           // a body of exactly this size is accepted
    int redirect_limit { 10 };
    // Asked before each address is requested; a refused redirect target is never contacted.
    std::function<bool(url::Url const&)> address_allowed;
    HttpsRouting routing;
};

enum class HttpsFailure {
    Refused,   // an address failed `address_allowed` or is not https
    Status,    // the final answer's status is outside 200-299
    TooBig,    // announced or received body above the limit
    Transfer,  // connection, TLS, time-out, too many redirects, a broken answer
};

struct HttpsError {
    HttpsFailure kind;
    int status { 0 };  // with Status
    std::string text;  // with Status: the code and its reason phrase; with Transfer: curl's text
};

[[nodiscard]] std::expected<std::string, HttpsError> https_get(url::Url const& address, HttpsGetOptions const& options);

// "404 Not Found": the code and its standard reason phrase (HTTP/2 answers carry none of
// their own); an unregistered code alone.
std::string http_status_text(int status);

}  // namespace quillmont::platform
