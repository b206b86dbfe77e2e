/*
 * Builds the AppContext the platform layer runs with: identity, the built-in pages' content
 * security policy plus a separate one for the opening page, the deep-link and updater plugin
 * settings, the access rules and the embedded assets. The access rules are compiled once here, and
 * a failure ends the process through platform::fatal. The resulting table is then held by the
 * admit callback, which checks every command call against it.
 */
#include "main/context.h"

#include "main/access_rules.h"
#include "main/capabilities.h"
#include "platform/app/fatal.h"

#include "build_settings.h"
#include "tabs/opening_page.h"

#include <memory>

namespace quillmont {

std::string content_security_policy()
{
    std::string const portal_origin = std::string("https://") + build::kPortalHost;
    std::string const bridge_origin = std::string("http://") + build::kIpcHost;
    // Besides 'self' and ipc:, connect-src lets built-in pages reach the IPC bridge over http and
    // the portal over https.
    return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
           "connect-src 'self' ipc: "
        + bridge_origin + " " + portal_origin;
}

std::string release_public_key()
{
    return build::kReleasePublicKey;
}

platform::AppContext generate_context(platform::AssetTable assets)
{
    platform::AppContext context;
    context.identity = {
        .product_name = shared::kProductName,
        .version = build::kVersion,
        .identifier = shared::kIdentifier,
        .description = "Quillmont for Windows",
        .authors = "Quillmont",
        .package_name = "quillmont-desktop",
    };
    context.content_security_policy = content_security_policy();
    // The opening page's policy is derived from the general one and kept per path.
    context.page_security_policies.emplace(tabs::kOpeningPagePath, tabs::opening_page_policy(context.content_security_policy));
    context.plugin_settings = {
        { "deep-link", { { "desktop", { { "schemes", { shared::kDeepLinkScheme } } } } } },
        { "updater",
            {
                { "endpoints", { std::string("https://") + build::kDownloadHost + "/windows/latest.json" } },
                { "pubkey", release_public_key() },
                { "signedVersionRequired", true },
                { "windows", { { "installMode", "passive" } } },
            } },
    };
    auto rules = read_access_rules(capability_files());
    if (!rules)
        platform::fatal("the access rules do not compile: " + rules.error());
    // A shared pointer to a const table means every copy of the callback uses the same read-only
    // table.
    context.admit = [rules = std::make_shared<AccessTable const>(std::move(*rules))](std::string const& command, platform::CallerView const& caller) {
        return admit_call(*rules, command, caller);
    };
    context.assets = std::move(assets);
    context.window_icon = std::string(platform::window_icon_png());
    return context;
}

}  // namespace quillmont
