// The kit's only way to the network: GETs pinned to the download host and to two paths, the
// release manifest and a release archive.
#pragma once

#include "platform/net/https_get.h"
#include "platform/url/url.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillmont::kit {

inline constexpr std::uint64_t kManifestByteLimit = 1'048'576;
inline constexpr std::uint64_t kArchiveByteLimit = 67'108'864;

// "https://{host}/kit/vry-latest.json"
std::string kit_manifest_address();
// "https://{host}/kit/vry-{sha}.zip"
std::string kit_release_address(std::string_view sha);

// https, no port of its own, no user name or password, no query or fragment (not even empty
// ones), the download host exactly, and the manifest path or "/kit/vry-" + 40 lower-case
// hexadecimal digits + ".zip".
bool kit_url_allowed(url::Url const& address);

// The whole body, or an error text for the kit log (lower case, no full stop). Blocks the
// calling thread for up to 180 seconds: call it from a plain thread. `routing` is empty in the
// program.
[[nodiscard]] std::expected<std::string, std::string> kit_http_get(std::string_view address, std::uint64_t limit,
    platform::HttpsRouting const& routing = {});

}  // namespace quillmont::kit
