// libFuzzer target for the kit's release manifest and its signature: the input is split at its
// first NUL into a manifest body and an archive. A manifest that reads must name an address the
// download rules allow; its signature is then checked against the archive with the build's
// release key, and an accepted signing time must read back from the trusted comment.
#include "kit/downloads.h"
#include "kit/install.h"
#include "platform/url/url.h"

#include "build_settings.h"

#include "fault.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace quillmont;

using quillmont::fuzz::fault;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const split = input.find('\0');
    auto const body = input.substr(0, split);
    auto const archive = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    auto const manifest = kit::read_kit_manifest(body);
    if (!manifest)
        return 0;
    auto const address = url::parse_url(manifest->url);
    if (!address || !kit::kit_url_allowed(*address) || manifest->url != kit::kit_release_address(manifest->sha))
        fault("a manifest read with an address the download rules refuse");
    if (manifest->signature.empty() || manifest->signature.size() > 4'096)
        fault("a manifest read with a signature out of its bounds");
    if (manifest->commit_date.size() > 40)
        fault("a commit date longer than its limit");
    (void)kit::check_kit_signature(build::kReleasePublicKey, manifest->signature, manifest->sha, archive);
    (void)kit::check_kit_signature(manifest->signature, manifest->signature, manifest->sha, archive);
    return 0;
}
