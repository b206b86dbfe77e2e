/*
 * Builds toast notification documents from title, body and launch text and shows them through a
 * stored shower function. Text is decoded once into characters, so truncation and escaping never
 * split a multi-byte sequence. Toasts::show maps a non-empty tag through toast_tag, builds the
 * document, and passes it with the identifier and group to its shower. shared_toasts registers the
 * App's Toasts with the desktop shower only when none exists yet, and show_toast goes through that
 * shared instance.
 */
#include "shared/toasts.h"

#include "platform/app/app.h"
#include "platform/desktop/toast.h"
#include "platform/utf8.h"
#include "shared/address_rules.h"
#include "shared/identity.h"
#include "shared/white_space.h"

#include <cstdio>
#include <vector>

namespace quillmont::shared {

namespace {

// One Unicode scalar value and the bytes it was written with. A byte that does not start a
// well-formed UTF-8 sequence stands alone, as U+FFFD.
struct Character {
    char32_t code { 0 };
    std::string_view bytes;
};

std::vector<Character> characters_of(std::string_view text)
{
    std::vector<Character> out;
    // Each character takes at least one byte, so the vector never needs more than text.size()
    // entries.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto const sequence = platform::decode_utf8(text, i);
        if (!sequence.valid) {
            out.push_back({ platform::kReplacementCharacter, platform::kReplacementBytes });
            // Advancing one byte lets decoding pick up again at the next byte: bytes 0xFF 'a' give
            // U+FFFD, then 'a'.
            ++i;
            continue;
        }
        out.push_back({ sequence.code, text.substr(i, sequence.length) });
        i += sequence.length;
    }
    return out;
}

std::string first_characters(std::string_view text, std::size_t count)
{
    std::string out;
    for (auto const& character : characters_of(text)) {
        // The test happens before the decrement: with count 2, characters 0 and 1 are appended and
        // the third stops the loop. A count of 0 gives an empty string.
        if (count-- == 0)
            break;
        out.append(character.bytes);
    }
    return out;
}

}  // namespace

std::string xml_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (auto const& character : characters_of(text)) {
        auto const code = character.code;
        // Line feed is kept so bodies keep their line breaks.
        if (code != U'\n' && is_control(code))
            continue;
        switch (code) {
        case U'&': out += "&amp;"; break;
        case U'<': out += "&lt;"; break;
        case U'>': out += "&gt;"; break;
        case U'"': out += "&quot;"; break;
        case U'\'': out += "&apos;"; break;
        default: out.append(character.bytes);
        }
    }
    return out;
}

std::string toast_tag(std::string_view tag)
{
    auto const characters = characters_of(tag);
    // The limit counts characters, not bytes.
    if (characters.size() <= 60)
        return std::string(tag);
    std::uint32_t hash = 0;
    // Unsigned arithmetic wraps modulo 2^32.
    for (char byte : tag)
        hash = hash * 31u + static_cast<unsigned char>(byte);
    std::string out;
    // More than 60 characters exist here, so indexes 0 to 49 are valid. The result is 50
    // characters plus 8 hex digits, which is 58 and so within the limit.
    for (std::size_t i = 0; i < 50; ++i)
        out.append(characters[i].bytes);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    out += hex;
    return out;
}

std::string toast_xml(std::string_view title, std::optional<std::string_view> body, std::string_view launch)
{
    std::string body_element;
    if (body) {
        bool has_text = false;
        // Stays false for an empty or white-space-only body, which leaves body_element empty.
        for (auto const& character : characters_of(*body))
            has_text = has_text || !is_white_space(character.code);
        if (has_text)
            body_element = "<text>" + xml_escape(first_characters(*body, kToastBodyChars)) + "</text>";
    }
    return "<toast activationType=\"protocol\" launch=\"" + xml_escape(launch)
        + "\"><visual><binding template=\"ToastGeneric\"><text>" + xml_escape(first_characters(title, kToastTitleChars))
        + "</text>" + body_element + "</binding></visual><audio silent=\"true\"/></toast>";
}

ToastShower desktop_toast_shower(platform::App& app)
{
    return [sink = platform::shared_toast_sink(app)](std::string const& app_user_model_id, std::string const& xml,
               std::string const& group, std::optional<std::string> const& tag) {
        return platform::toast_show(*sink, app_user_model_id, xml, group, tag);
    };
}

std::expected<void, std::string> Toasts::show(std::string_view title, std::optional<std::string_view> body,
    std::optional<std::string_view> tag, std::string_view launch) const
{
    std::optional<std::string> windows_tag;
    if (tag && !tag->empty())
        windows_tag = toast_tag(*tag);
    return m_shower(kIdentifier, toast_xml(title, body, launch), kToastGroup, windows_tag);
}

std::shared_ptr<Toasts const> shared_toasts(platform::App& app)
{
    // A Toasts registered earlier, such as a test's recorder, is kept.
    if (!app.state().has<Toasts>())
        app.state().ensure<Toasts>(desktop_toast_shower(app));
    return app.state().shared<Toasts>();
}

std::expected<void, std::string> show_toast(platform::App& app, std::string_view title, std::optional<std::string_view> body,
    std::optional<std::string_view> tag, std::string_view launch)
{
    return shared_toasts(app)->show(title, body, tag, launch);
}

}  // namespace quillmont::shared
