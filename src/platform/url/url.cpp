#include "platform/url/url.h"

namespace quillmont::url {

std::expected<Url, std::string> parse_url(std::string_view, Url const*)
{
    return std::unexpected(std::string("not built yet"));
}

}  // namespace quillmont::url
