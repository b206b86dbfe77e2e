/*
 * Builds the two download addresses on the build's download host and puts every kit GET behind one
 * predicate. kit_http_get parses the address and checks it with kit_url_allowed before any request
 * is made, then passes the same predicate to platform::https_get as address_allowed. A body comes
 * back whole; each failure kind is turned into a short lower-case text for the kit log.
 */
#include "kit/downloads.h"

#include "build_settings.h"
#include "platform/ascii.h"

namespace quillmont::kit {

namespace {

constexpr std::string_view kManifestPath = "/kit/vry-latest.json";

// The path must be exactly 9 bytes of "/kit/vry-", 40 digits and 4 bytes of ".zip", 53 bytes in
// all. The length test runs first, so the 40-byte substr below always lies inside the path.
bool is_release_path(std::string_view path)
{
    constexpr std::string_view prefix = "/kit/vry-", suffix = ".zip";
    if (path.size() != prefix.size() + 40 + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix))
        return false;
    for (char c : path.substr(prefix.size(), 40))
        if (!platform::is_ascii_lower_hex_digit(c))
            return false;
    return true;
}

}  // namespace

std::string kit_manifest_address() { return std::string("https://") + build::kDownloadHost + std::string(kManifestPath); }

// The sha is inserted as given. read_kit_manifest checks that it is 40 digits before comparing the
// manifest's url with this text.
std::string kit_release_address(std::string_view sha)
{
    return std::string("https://") + build::kDownloadHost + "/kit/vry-" + std::string(sha) + ".zip";
}

bool kit_url_allowed(url::Url const& address)
{
    return address.scheme() == "https" && !address.port_number() && address.username().empty() && address.password().empty()
           && !address.query() && !address.fragment() && address.host() == build::kDownloadHost
           && (address.pathname() == kManifestPath || is_release_path(address.pathname()));
}

std::expected<std::string, std::string> kit_http_get(std::string_view address, std::uint64_t limit, platform::HttpsRouting const& routing)
{
    constexpr char kRefused[] = "refused an address that is not allowed";
    // A parse failure is returned with the parser's own text.
    auto parsed = url::parse_url(address);
    if (!parsed)
        return std::unexpected(parsed.error());
    if (!kit_url_allowed(*parsed))
        return std::unexpected(std::string(kRefused));
    // byte_limit is the caller's cap, kManifestByteLimit (1 MiB) or kArchiveByteLimit (64 MiB).
    // The allow rule is handed down so https_get can apply it to other addresses it is asked to
    // reach.
    platform::HttpsGetOptions options {
        .user_agent = std::string("QuillmontWindows/") + build::kVersion,
        .time_limit = std::chrono::seconds(180),
        .byte_limit = limit,
        .address_allowed = kit_url_allowed,
        .routing = routing,
    };
    auto body = platform::https_get(*parsed, options);
    if (body)
        return std::move(*body);
    // Transfer leaves the switch and returns the platform's own text; any kind not listed ends
    // there as well.
    switch (body.error().kind) {
    case platform::HttpsFailure::Refused:
        return std::unexpected(std::string(kRefused));
    case platform::HttpsFailure::Status:
        return std::unexpected("the download server answered " + body.error().text);
    case platform::HttpsFailure::TooBig:
        return std::unexpected(std::string("the download is far bigger than expected"));
    case platform::HttpsFailure::Transfer:
        break;
    }
    return std::unexpected(body.error().text);
}

}  // namespace quillmont::kit
