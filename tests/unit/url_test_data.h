// Loads tests/data/url/urltestdata.json for the conformance test and the URL benchmark.
#pragma once

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace quillmont::url::testing {

// A few inputs hold lone surrogates ("\\uD800"), which only a JavaScript string can carry. The
// URL API takes a USVString, which turns each lone surrogate into U+FFFD before the parser runs;
// a UTF-8 caller can only ever pass that U+FFFD, so the escapes are rewritten the same way.
inline std::string replace_lone_surrogate_escapes(std::string const& json)
{
    auto surrogate_at = [&json](std::size_t i) -> int {  // 0 none, 1 high, 2 low
        if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u')
            return 0;
        unsigned value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            char const c = json[k];
            int const digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                          : -1;
            if (digit < 0)
                return 0;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value >= 0xD800 && value <= 0xDBFF ? 1 : value >= 0xDC00 && value <= 0xDFFF ? 2 : 0;
    };
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        if (json[i] == '\\' && i + 1 < json.size() && json[i + 1] == '\\') {
            out.append(json, i, 2);  // an escaped backslash, not the start of an escape
            i += 2;
            continue;
        }
        int const kind = surrogate_at(i);
        if (kind == 1 && surrogate_at(i + 6) == 2) {
            out.append(json, i, 12);
            i += 12;
        } else if (kind != 0) {
            out += "\\uFFFD";
            i += 6;
        } else {
            out += json[i++];
        }
    }
    return out;
}

inline nlohmann::json load_url_test_data()
{
    std::ifstream in(QM_TEST_DATA "/url/urltestdata.json", std::ios::binary);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return nlohmann::json::parse(replace_lone_surrogate_escapes(text));
}

}  // namespace quillmont::url::testing
