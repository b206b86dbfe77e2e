#include "side/page_reader.h"

#include "cdp/devtools.h"
#include "cdp/methods.h"
#include "platform/ascii.h"
#include "platform/url/url.h"
#include "shared/address_rules.h"

#include <algorithm>
#include <cctype>

namespace quillmont::side {

std::string const& reader_call()
{
    static std::string const call = std::string(reader_bundle()) + "\n;(globalThis.__qmReadPage ? globalThis.__qmReadPage() : null)";
    return call;
}

PageRecord page_stub(std::string_view access)
{
    return PageRecord {
        { "url", "" }, { "title", "" }, { "host", "" }, { "site_name", "" },
        { "emails", nlohmann::json::array() }, { "phones", nlohmann::json::array() }, { "people", nlohmann::json::array() },
        { "organisation", nullptr }, { "selection", "" }, { "text_excerpt", "" }, { "heading", "" },
        { "access", std::string(access) },
    };
}

nlohmann::json* page_listing(PageRecord& record)
{
    if (!record.is_object())
        return nullptr;
    auto const found = record.find("listing");
    return found != record.end() && found->is_object() ? &*found : nullptr;
}

std::optional<std::string> stub_reason_for(std::string_view address)
{
    auto const parsed = url::parse_url(address);
    if (!parsed)
        return "unavailable";
    auto const scheme = parsed->scheme();
    if (scheme != "https" && scheme != "http")
        return "unavailable";
    // The program's own pages are served over http(s) too, but hold nothing about a business.
    if (shared::is_internal_url(*parsed))
        return "unavailable";
    if (platform::ascii_lowercase(parsed->pathname()).ends_with(".pdf"))
        return "document";
    return std::nullopt;
}

PageRecord record_from_answer(nlohmann::json const& answer)
{
    if (!answer.is_object())
        return page_stub("unavailable");
    PageRecord record = answer;
    record["access"] = "read";
    // The panel gets the summary of a huge page without its bulkiest parts; what is left is
    // forwarded whatever its size, since the lists in it are already capped by the reader.
    if (record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kRecordBytes) {
        record["text_excerpt"] = "";
        record["people"] = nlohmann::json::array();
        if (auto* listing = page_listing(record))
            (*listing)["items"] = nlohmann::json::array();
    }
    return record;
}

namespace {

// An address without its fragment: a fragment moves within a page and never leaves it.
std::string page_of(std::string_view address)
{
    auto const parsed = url::parse_url(address);
    if (!parsed)
        return std::string(address);
    auto const fragment = parsed->fragment();
    return parsed->href().substr(0, parsed->href().size() - (fragment ? fragment->size() + 1 : 0));
}

}  // namespace

std::optional<PageRecord> read_page(ReaderPort const& port)
{
    if (!port.active_view_url || !port.evaluate_in_world)
        return page_stub("unavailable");
    auto const address = port.active_view_url();
    if (!address)
        return page_stub("unavailable");
    if (auto reason = stub_reason_for(*address))
        return page_stub(*reason);
    auto const answer = port.evaluate_in_world(kReaderWorld, reader_call(), kReaderTimeLimit);
    // The tab may have moved to another page while the reader ran: then the record is the old
    // page's, or the new one's read before the tab's address said so, and a failure is the move
    // cutting the read short. None of them is this page's answer.
    auto const page = page_of(*address);
    auto const now = port.active_view_url();
    if (!now || page_of(*now) != page)
        return std::nullopt;
    if (!answer)
        return page_stub("unavailable");
    if (auto const url = answer->is_object() ? answer->find("url") : answer->end();
        answer->is_object() && url != answer->end() && url->is_string() && page_of(url->get_ref<std::string const&>()) != page)
        return std::nullopt;
    return record_from_answer(*answer);
}

ReaderPort view_reader_port(platform::App& app, std::string view_label)
{
    ReaderPort port;
    port.active_view_url = [&app, view_label]() { return app.view_url(view_label); };
    port.evaluate_in_world = [&app, view_label](std::string_view world, std::string const& script,
                                 std::chrono::milliseconds limit) -> std::expected<nlohmann::json, std::string> {
        // One deadline for the world and the script: a page slow to make the world leaves the
        // script less time, never more.
        auto const deadline = app.clock().now() + limit;
        auto const context = cdp::isolated_world_by(app, view_label, std::string(world), deadline);
        if (!context)
            return std::unexpected(context.error());
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - app.clock().now());
        if (left <= std::chrono::milliseconds(0))
            return std::unexpected(std::string("The page took too long."));
        auto params = cdp::evaluate_params(*context, script, false);
        // The page stops the script a little before the deadline, so that its answer, a stopped
        // script's included, can still reach us by then.
        params["timeout"] = std::max<std::int64_t>(1, (left - kReaderAnswerTrip).count());
        auto answer = cdp::devtools_call_by(app, view_label, cdp::kRuntimeEvaluate, std::move(params), deadline);
        if (!answer)
            return std::unexpected(std::move(answer.error().text));
        return cdp::evaluation_value(*answer);
    };
    return port;
}

}  // namespace quillmont::side
