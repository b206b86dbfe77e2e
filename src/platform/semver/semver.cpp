/*
 * Parses semantic version text into a SemVer, orders two versions by precedence and writes one
 * back as text. parse_semver works from the right. It first takes the build metadata after the
 * first "+". Then it takes the pre-release after the first "-" of what is left. Last, it reads
 * exactly three dot-separated numbers. The small helpers check the identifiers, and the first
 * failing check becomes the error message. semver_precedence and semver_text read only the SemVer
 * fields, so a parsed value can be compared or printed without its text.
 */
#include "platform/semver/semver.h"

#include "platform/ascii.h"

#include <limits>
#include <optional>

namespace quillmont::platform {

namespace {

// An empty text counts as all digits, so callers check emptiness themselves, as number() and the
// parser do.
bool all_digits(std::string_view text)
{
    for (char c : text) {
        if (!is_ascii_digit(c))
            return false;
    }
    return true;
}

bool identifier_chars(std::string_view text)
{
    for (char c : text) {
        if (!is_ascii_alphanumeric(c) && c != '-')
            return false;
    }
    return true;
}

// A numeric identifier: "0" or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> number(std::string_view text)
{
    if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        std::uint64_t const digit = static_cast<std::uint64_t>(c - '0');
        // Refuses before value * 10 + digit would pass 2^64 - 1. For 18446744073709551616 the last
        // step has value 1844674407370955161 and digit 6, and (max - 6) / 10 is
        // 1844674407370955160, so it fails. With a final digit 5 the two are equal and the maximum
        // is accepted.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Always returns at least one part and keeps empty ones: "1..2" gives "1", "" and "2", and ""
// gives one empty part. The callers rely on this to catch empty identifiers.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t const dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

std::unexpected<std::string> invalid(std::string_view text, char const* why)
{
    // Only the first 64 bytes of the input go into the message, however long the text.
    return std::unexpected("not a semantic version (" + std::string(why) + "): " + std::string(text.substr(0, 64)));
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text)
{
    std::string_view rest = text;
    SemVer version;

    // Build metadata is cut off first, so a "-" inside it, as in 1.0.0+build-7, is never taken as
    // the start of a pre-release.
    std::size_t const plus = rest.find('+');
    if (plus != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(plus + 1))) {
            if (id.empty() || !identifier_chars(id))
                return invalid(text, "build metadata");
            version.build.emplace_back(id);
        }
        rest = rest.substr(0, plus);
    }
    // Later hyphens belong to the pre-release identifiers, as in 1.0.0-alpha-1, whose single
    // identifier is "alpha-1".
    std::size_t const minus = rest.find('-');
    if (minus != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(minus + 1))) {
            if (id.empty() || !identifier_chars(id))
                return invalid(text, "pre-release");
            // An all-digit pre-release identifier must be a valid number, so "01" fails here while
            // a build identifier "01" passes.
            if (all_digits(id) && !number(id))
                return invalid(text, "pre-release number");
            version.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, minus);
    }
    auto const core = split_dots(rest);
    if (core.size() != 3)
        return invalid(text, "three numbers");
    auto const major = number(core[0]);
    auto const minor = number(core[1]);
    auto const patch = number(core[2]);
    if (!major || !minor || !patch)
        return invalid(text, "three numbers");
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering semver_precedence(SemVer const& a, SemVer const& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        std::string const& x = a.pre_release[i];
        std::string const& y = b.pre_release[i];
        bool const x_numeric = all_digits(x);
        bool const y_numeric = all_digits(y);
        if (x_numeric && y_numeric) {
            // Leading zeros are refused when parsing, so the longer number is the larger.
            if (auto c = x.size() <=> y.size(); c != 0)
                return c;
        } else if (x_numeric != y_numeric) {
            // A numeric identifier ranks below an alphanumeric one: 1.0.0-1 is below 1.0.0-alpha.
            return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        // Two numbers of equal length compare in byte order, which matches numeric order.
        // Alphanumeric identifiers compare by bytes.
        if (auto c = x.compare(y) <=> 0; c != 0)
            return c;
    }
    // When all shared identifiers are equal, the shorter list ranks lower, so 1.0.0-alpha is below
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

std::string semver_text(SemVer const& version)
{
    // A parsed value prints back to the text it came from, since parsing refused leading zeros in
    // the three numbers.
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    for (std::size_t i = 0; i < version.pre_release.size(); ++i)
        text += (i == 0 ? "-" : ".") + version.pre_release[i];
    for (std::size_t i = 0; i < version.build.size(); ++i)
        text += (i == 0 ? "+" : ".") + version.build[i];
    return text;
}

}  // namespace quillmont::platform
