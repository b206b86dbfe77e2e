/*
 * Checks each toast document and records it in the sink, which drops old toasts per tag-and-group
 * and in total; when the environment asks, it also passes the first two text elements to
 * notify-send. The text reading is a plain string scan for <text> elements, not an XML parser.
 */
#include "platform/desktop/toast.h"

#include "platform/app/app.h"
#include "platform/process/process.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillmont::platform {

namespace {

// A character reference names a scalar value or nothing: NUL, surrogates and numbers past
// U+10FFFF are dropped.
void append_referenced(std::string& out, unsigned long code)
{
    // For example, "&#0;" and "&#xD800;" add nothing.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return;
    append_utf8(out, static_cast<char32_t>(code));
}

std::string xml_unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // An ampersand with no semicolon after it is copied as it stands, together with the rest
        // of the text.
        auto const end = text.find(';', i);
        if (end == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        auto const entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            // "&#x41;" reads digits "41" in base 16 and "&#65;" reads them in base 10; both give
            // "A". Digits that are empty or not fully consumed drop the whole reference.
            bool const hex = entity[1] == 'x';
            std::string digits(entity.substr(hex ? 2 : 1));
            char* rest = nullptr;
            unsigned long code = std::strtoul(digits.c_str(), &rest, hex ? 16 : 10);
            if (!digits.empty() && rest && *rest == '\0')
                append_referenced(out, code);
        } else {
            // An unknown name such as "&nbsp;" is kept verbatim, semicolon included.
            out += text.substr(i, end - i + 1);
        }
        // The loop's ++i then resumes just past the semicolon.
        i = end;
    }
    return out;
}

bool desktop_notifications_wanted()
{
    // Only the exact value "1" turns this on.
    char const* value = std::getenv("QM_DESKTOP_NOTIFY");
    return value && std::string_view(value) == "1";
}

void pass_to_desktop(ToastRecord const& toast)
{
    auto program = find_on_path("notify-send");
    if (!program)
        return;
    auto texts = toast_texts(toast.xml);
    // "--" ends the options: a title that starts with a dash stays a title.
    std::vector<std::string> argv { *program, "--app-name=" + toast.app_user_model_id, "--", texts.title };
    if (!texts.body.empty())
        argv.push_back(texts.body);
    // A failure is only logged: show() still succeeds.
    if (auto started = start_unattended(argv, { .time_limit = Millis(10'000) }); !started)
        log("desktop notification not shown: " + started.error());
}

}  // namespace

ToastTexts toast_texts(std::string const& xml)
{
    std::vector<std::string> texts;
    std::size_t at = 0;
    while (texts.size() < 2) {
        auto open = xml.find("<text", at);
        if (open == std::string::npos)
            break;
        auto const after_name = open + 5;
        // The character after "<text" must be '>', a space or '/', so "<texts" is skipped.
        if (after_name >= xml.size() || (xml[after_name] != '>' && xml[after_name] != ' ' && xml[after_name] != '/')) {
            at = after_name;
            continue;
        }
        auto start = xml.find('>', after_name);
        if (start == std::string::npos)
            break;
        // This covers "<text/>" as well as a self-closing tag with attributes.
        if (xml[start - 1] == '/') {  // <text/>: an empty line
            texts.emplace_back();
            at = start + 1;
            continue;
        }
        auto end = xml.find("</text>", start);
        if (end == std::string::npos)
            break;
        texts.push_back(xml_unescape(std::string_view(xml).substr(start + 1, end - start - 1)));
        // 7 is the length of "</text>".
        at = end + 7;
    }
    ToastTexts out;
    if (!texts.empty())
        out.title = texts[0];
    if (texts.size() > 1)
        out.body = texts[1];
    return out;
}

std::expected<void, std::string> ToastSink::show(ToastRecord toast)
{
    // Whitespace is allowed before the root element.
    auto const first = toast.xml.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::unexpected(std::string("the toast document is empty"));
    if (toast.xml.compare(first, 6, "<toast") != 0)
        return std::unexpected(std::string("the toast document is not a <toast> element"));
    if (toast.app_user_model_id.empty())
        return std::unexpected(std::string("no application user model id for the notifier"));
    if (desktop_notifications_wanted())
        pass_to_desktop(toast);
    std::lock_guard lock(m_mutex);
    // Walks from newest to oldest, counting toasts with the same tag and group. On reaching the
    // kKeptPerTag-th match it erases that one, so after the append three remain. For example, a
    // fourth "a" erases the oldest "a". Untagged toasts are never pruned here.
    if (toast.tag) {
        std::size_t same = 0;
        for (auto it = m_shown.rbegin(); it != m_shown.rend(); ++it)
            if (it->tag == toast.tag && it->group == toast.group && ++same == kKeptPerTag) {
                // std::next(it).base() is the forward iterator to the same element that `it`
                // points at.
                m_shown.erase(std::next(it).base());
                break;
            }
    }
    m_shown.push_back(std::move(toast));
    // Then keeps only the newest kKept overall by erasing from the front.
    if (m_shown.size() > kKept)
        m_shown.erase(m_shown.begin(), m_shown.begin() + static_cast<std::ptrdiff_t>(m_shown.size() - kKept));
    return {};
}

std::vector<ToastRecord> ToastSink::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

void ToastSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_shown.clear();
}

ToastSink& toast_sink(App& app)
{
    return app.state().ensure<ToastSink>();
}

std::shared_ptr<ToastSink> shared_toast_sink(App& app)
{
    // Makes sure the sink exists before the share is taken.
    toast_sink(app);
    return app.state().shared<ToastSink>();
}

std::expected<void, std::string> toast_show(ToastSink& sink, std::string const& app_user_model_id, std::string const& xml,
    std::string const& group, std::optional<std::string> const& tag)
{
    // The braces follow ToastRecord's field order (id, xml, tag, group), not the order of the
    // parameters.
    return sink.show({ app_user_model_id, xml, tag, group });
}

}  // namespace quillmont::platform
