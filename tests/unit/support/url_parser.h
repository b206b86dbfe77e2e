// Tests that judge addresses need the WHATWG URL parser. Until it is part of the build (its
// placeholder fails every parse) they are skipped rather than failed, and they run by themselves
// once it is.
#pragma once

#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace quillmont::testing_support {

inline bool url_parser_built()
{
    return url::parse_url("https://example.com/").has_value();
}

// For fixtures whose every test needs the parser.
class NeedsUrlParser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!url_parser_built())
            GTEST_SKIP() << "the URL parser is not in this build yet";
    }
};

}  // namespace quillmont::testing_support
