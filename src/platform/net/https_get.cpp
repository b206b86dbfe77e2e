/*
 * Fetches an HTTPS address with libcurl and follows each redirect by hand, so every hop is checked
 * again. https_get loops over hops under one deadline and calls request_once, which builds a fresh
 * easy handle for each hop. The handle's header and body callbacks share an Exchange through
 * libcurl's user pointer. on_header remembers the Location header, and at the blank line that ends
 * a head it lets head_ended choose to go on, to redirect or to stop. on_body keeps bytes only
 * after a 2xx head was accepted, and never past byte_limit.
 */
#include "platform/net/https_get.h"

#include "platform/ascii.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace quillmont::platform {

namespace {

// curl_global_init is run once across all threads; its result is not checked.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One deleter with an overload for each handle kind, so both unique_ptr types free their handle
// the libcurl way.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The state of one request: what the header and body callbacks learned, and why they stopped.
struct Exchange {
    // Set only while curl_easy_perform runs, so head_ended can read the status and length; it is
    // cleared afterwards.
    CURL* curl { nullptr };
    std::uint64_t limit { 0 };
    std::optional<std::string> location;
    bool body_allowed { false };
    std::optional<std::string> redirect;
    std::optional<HttpsError> stopped;
    std::string body;
};

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Trailing CR and LF are trimmed too, because libcurl hands each header line over with its
    // line end.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The answer's head is decided before any body byte is kept: a redirect or a failed status
// stops the transfer here, and so does an announced length above the limit.
bool head_ended(Exchange& exchange)
{
    long status = 0;
    curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx head is followed by another head, and that head's status line clears location
    // again.
    if (status >= 100 && status < 200)
        return true;
    // A 3xx answer without Location falls through to the status failure below: a 304 becomes
    // Status with "304 Not Modified".
    if (status >= 300 && status < 400 && exchange.location) {
        exchange.redirect = exchange.location;
        return false;
    }
    if (status < 200 || status > 299) {
        exchange.stopped = HttpsError { HttpsFailure::Status, static_cast<int>(status), http_status_text(static_cast<int>(status)) };
        return false;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(exchange.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // libcurl gives -1 when no length was announced, for example with chunked transfer; such a
    // body is checked only by on_body.
    if (announced >= 0 && static_cast<std::uint64_t>(announced) > exchange.limit) {
        exchange.stopped = HttpsError { HttpsFailure::TooBig };
        return false;
    }
    if (announced > 0)
        exchange.body.reserve(static_cast<std::size_t>(announced));
    exchange.body_allowed = true;
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t const bytes = size * count;
    std::string_view line(data, bytes);
    // Each head starts with a status line, so a Location from an earlier (interim) head is never
    // taken for the final one.
    if (line.starts_with("HTTP/")) {
        exchange.location.reset();
        return bytes;
    }
    if (trim(line).empty())
        return head_ended(exchange) ? bytes : 0;
    auto const colon = line.find(':');
    if (colon != std::string_view::npos && equals_ignoring_ascii_case(line.substr(0, colon), "location"))
        exchange.location = std::string(trim(line.substr(colon + 1)));
    return bytes;
}

// Room for `needed` bytes (at most `limit`), doubling as a string would but never past the
// limit: a body without an announced length would otherwise end up held in a buffer of nearly
// twice the limit. The string's own reserve doubles too, so a fresh one is made to the size.
void make_room(std::string& body, std::size_t needed, std::uint64_t limit)
{
    if (needed <= body.capacity())
        return;
    // Example: capacity 16, needed 20, limit 30 gives doubled = max(20, 32) = 32, and 30 is
    // reserved. The caller has already checked that needed stays within the limit.
    auto const doubled = std::max(needed, body.capacity() * 2);
    std::string grown;
    grown.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(doubled, limit)));
    grown.append(body);
    body = std::move(grown);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t const bytes = size * count;
    // Body bytes are refused unless head_ended accepted a 2xx head.
    if (!exchange.body_allowed)
        return 0;
    // The whole body is refused, not cut short: with limit 10, 8 bytes kept and a chunk of 3, the
    // result is TooBig.
    if (exchange.body.size() + bytes > exchange.limit) {
        exchange.stopped = HttpsError { HttpsFailure::TooBig };
        return 0;
    }
    make_room(exchange.body, exchange.body.size() + bytes, exchange.limit);
    exchange.body.append(data, bytes);
    return bytes;
}

HttpsError transfer_error(std::string text) { return HttpsError { HttpsFailure::Transfer, 0, std::move(text) }; }

// One request without following redirects: the body, or the redirect target, or the failure.
std::expected<Exchange, HttpsError> request_once(url::Url const& address, HttpsGetOptions const& options, long time_left_ms)
{
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return std::unexpected(transfer_error("the HTTP client could not be started"));
    std::unique_ptr<curl_slist, CurlDeleter> headers;
    for (auto const& header : options.headers)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    std::unique_ptr<curl_slist, CurlDeleter> connect_to;
    for (auto const& entry : options.routing.connect_to)
        connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));

    Exchange exchange;
    exchange.curl = curl.get();
    exchange.limit = options.byte_limit;
    // libcurl writes into this buffer during perform; it stays alive on the stack until the
    // function returns.
    char error_text[CURL_ERROR_SIZE] = {};
    auto* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, address.href().c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // No signals are used for timeouts, because requests may run on any thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // In libcurl a timeout of 0 means no timeout, so at least 1 ms is set. The connect phase is
    // capped at 30 s and by the time left: with 45000 ms left, the total is 45000 and the connect
    // limit 30000.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(time_left_ms, 1L));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::clamp(time_left_ms, 1L, 30'000L));
    // Headers from a proxy's CONNECT answer are kept out of on_header, so its 200 is never taken
    // for the server's answer.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (connect_to)
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to.get());
    if (!options.routing.ca_file.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.routing.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);

    CURLcode const result = curl_easy_perform(handle);
    exchange.curl = nullptr;
    // A callback that returned 0 leaves result as an error, so stopped and redirect are checked
    // before result to report the real reason.
    if (exchange.stopped)
        return std::unexpected(*exchange.stopped);
    if (exchange.redirect)
        return exchange;
    if (result != CURLE_OK)
        return std::unexpected(transfer_error(*error_text ? std::string(error_text) : std::string(curl_easy_strerror(result))));
    // perform succeeded, but on_header never saw the end of a final head.
    if (!exchange.body_allowed)
        return std::unexpected(transfer_error("the answer ended before its head"));
    return exchange;
}

}  // namespace

std::expected<std::string, HttpsError> https_get(url::Url const& address, HttpsGetOptions const& options)
{
    init_curl_once();
    // One deadline covers every hop, so redirects do not extend options.time_limit.
    auto const deadline = std::chrono::steady_clock::now() + options.time_limit;
    url::Url current = address;
    for (int redirects = 0;; ++redirects) {
        // Checked before every hop, including the first: a redirect to plain http or to a
        // disallowed address ends as Refused. An empty address_allowed refuses everything.
        if (current.scheme() != "https" || !options.address_allowed || !options.address_allowed(current))
            return std::unexpected(HttpsError { HttpsFailure::Refused });
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::unexpected(transfer_error("operation timed out"));
        auto exchange = request_once(current, options, static_cast<long>(left.count()));
        if (!exchange)
            return std::unexpected(exchange.error());
        if (!exchange->redirect)
            return std::move(exchange->body);
        // With redirect_limit 2, two redirects are followed and a third ends the loop, so at most
        // redirect_limit + 1 requests are made.
        if (redirects >= options.redirect_limit)
            return std::unexpected(transfer_error("too many redirects"));
        // A relative Location is resolved against the address that answered with it.
        auto next = url::parse_url(*exchange->redirect, &current);
        if (!next)
            return std::unexpected(transfer_error("a redirect to an address that does not parse: " + next.error()));
        current = std::move(*next);
    }
}

std::string http_status_text(int status)
{
    struct Phrase {
        int status;
        char const* phrase;
    };
    // The registered reason phrases (IANA HTTP Status Code Registry).
    static constexpr Phrase phrases[] = {
        { 100, "Continue" }, { 101, "Switching Protocols" }, { 102, "Processing" }, { 103, "Early Hints" },
        { 200, "OK" }, { 201, "Created" }, { 202, "Accepted" }, { 203, "Non-Authoritative Information" },
        { 204, "No Content" }, { 205, "Reset Content" }, { 206, "Partial Content" }, { 207, "Multi-Status" },
        { 208, "Already Reported" }, { 226, "IM Used" }, { 300, "Multiple Choices" }, { 301, "Moved Permanently" },
        { 302, "Found" }, { 303, "See Other" }, { 304, "Not Modified" }, { 305, "Use Proxy" },
        { 307, "Temporary Redirect" }, { 308, "Permanent Redirect" }, { 400, "Bad Request" }, { 401, "Unauthorized" },
        { 402, "Payment Required" }, { 403, "Forbidden" }, { 404, "Not Found" }, { 405, "Method Not Allowed" },
        { 406, "Not Acceptable" }, { 407, "Proxy Authentication Required" }, { 408, "Request Timeout" },
        { 409, "Conflict" }, { 410, "Gone" }, { 411, "Length Required" }, { 412, "Precondition Failed" },
        { 413, "Payload Too Large" }, { 414, "URI Too Long" }, { 415, "Unsupported Media Type" },
        { 416, "Range Not Satisfiable" }, { 417, "Expectation Failed" }, { 418, "I'm a teapot" },
        { 421, "Misdirected Request" }, { 422, "Unprocessable Entity" }, { 423, "Locked" }, { 424, "Failed Dependency" },
        { 425, "Too Early" }, { 426, "Upgrade Required" }, { 428, "Precondition Required" }, { 429, "Too Many Requests" },
        { 431, "Request Header Fields Too Large" }, { 451, "Unavailable For Legal Reasons" },
        { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" },
        { 503, "Service Unavailable" }, { 504, "Gateway Timeout" }, { 505, "HTTP Version Not Supported" },
        { 506, "Variant Also Negotiates" }, { 507, "Insufficient Storage" }, { 508, "Loop Detected" },
        { 510, "Not Extended" }, { 511, "Network Authentication Required" },
    };
    // A linear search of the table; a status that is not listed gives only its number, for example
    // "299".
    for (auto const& entry : phrases)
        if (entry.status == status)
            return std::to_string(status) + " " + entry.phrase;
    return std::to_string(status);
}

}  // namespace quillmont::platform
