/*
 * Converts UTF-8 to UTF-16 for ICU, applies ICU's shared NFKC_Casefold normalizer, and converts
 * the result back to UTF-8. Returns nothing on any ICU failure.
 */
#include "platform/unicode_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>

namespace quillmont::platform {

std::optional<std::string> compatibility_fold(std::string_view text)
{
    // ICU counts in 32 bits.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    // The same status is carried into normalize. It must still hold success there, because ICU
    // calls return at once when given a failure.
    UErrorCode status = U_ZERO_ERROR;
    // ICU's instance is made once and shared by every thread.
    auto const* folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status) || !folding)
        return std::nullopt;
    auto const source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    auto const folded = folding->normalize(source, status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string out;
    folded.toUTF8String(out);
    return out;
}

}  // namespace quillmont::platform
