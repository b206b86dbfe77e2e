#include "platform/engine/chromium/page_shim.h"

namespace quillmont::platform::cdp {

namespace {

void replace_all(std::string& text, std::string const& from, std::string const& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string page_shim_source(std::string const& binding_name, std::string const& resolver_name)
{
    std::string source(page_shim_template());
    replace_all(source, "@BINDING@", binding_name);
    replace_all(source, "@RESOLVER@", resolver_name);
    return source;
}

std::string person_input_source(std::string const& binding_name)
{
    std::string source(person_input_template());
    replace_all(source, "@BINDING@", binding_name);
    return source;
}

}  // namespace quillmont::platform::cdp
