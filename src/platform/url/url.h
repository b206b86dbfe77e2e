// WHATWG URL parsing (https://url.spec.whatwg.org/), form encoding and query pairs.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmont::url {

class Url {
public:
    std::string const& href() const { return m_href; }
private:
    std::string m_href;
};

[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view input, Url const* base = nullptr);

}  // namespace quillmont::url
