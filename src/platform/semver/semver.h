// Semantic versions after Semantic Versioning 2.0.0 (https://semver.org/spec/v2.0.0.html):
// MAJOR.MINOR.PATCH, an optional pre-release after "-" and optional build metadata after "+".
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::platform {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, in order
    std::vector<std::string> build;

    // Every part, build metadata included: two texts naming the same release compare equal.
    bool operator==(SemVer const&) const = default;
};

// The whole text must be a version: no "v" prefix, no blanks, no leading zeros in numbers
// (build identifiers excepted, as the standard allows), numbers within 64 bits.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence (section 11): the three numbers, then a version without pre-release above one
// with it, then the pre-release identifiers left to right (numeric ones by value and below
// alphanumeric ones, those by ASCII order; a shorter list below a longer one it starts).
// Build metadata is ignored, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering semver_precedence(SemVer const& a, SemVer const& b);

std::string semver_text(SemVer const& version);

}  // namespace quillmont::platform
