#include "tabs/opening_page.h"

namespace quillmont::tabs {

std::string opening_page_policy(std::string_view general_policy)
{
    std::string policy(general_policy);
    auto const connect = policy.find("connect-src");
    if (connect == std::string::npos) {
        // Without a connect-src the page falls back to default-src: keep that and add the probe's reach.
        return policy + (policy.empty() || policy.ends_with(';') ? "" : ";") + " connect-src 'self' http: https:";
    }
    auto const end = policy.find(';', connect);
    policy.insert(end == std::string::npos ? policy.size() : end, " http: https:");
    return policy;
}

}  // namespace quillmont::tabs
