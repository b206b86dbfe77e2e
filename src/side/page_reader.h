// The page reader's host side: runs the reader script in its own world of the active tab and
// turns its answer into a page record for the side panel. Every failure becomes a stub record.
#pragma once

#include "platform/app/app.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::side {

// A JSON object: url, title, host, site_name, emails, phones, people, organisation, selection,
// text_excerpt, heading, optionally listing, and access ("read", "document" or "unavailable").
using PageRecord = nlohmann::json;

inline constexpr std::string_view kReaderWorld = "quillmont-reader";
// The whole read: the reader's world, its script and the answer's way back.
inline constexpr std::chrono::milliseconds kReaderTimeLimit { 3000 };
// What the answer's way back from the page is given of that time.
inline constexpr std::chrono::milliseconds kReaderAnswerTrip { 200 };
inline constexpr std::size_t kRecordBytes = 262144;

// The bundled reader script, built from src/side/reader at build time.
std::string_view reader_bundle();

// The reader script followed by the call that returns its record.
std::string const& reader_call();

PageRecord page_stub(std::string_view access);

// The record's "listing" member, or null when the page is not a directory.
nlohmann::json* page_listing(PageRecord& record);

// What an address allows before anything runs in the page: a stub reason, or none to read it.
// Only web pages are read: other schemes and the program's own pages give "unavailable".
std::optional<std::string> stub_reason_for(std::string_view address);

// The reader's answer (null on any evaluation failure) as the record the panel gets.
PageRecord record_from_answer(nlohmann::json const& answer);

// The two things the reader needs from the browser, kept narrow so it can be driven without one.
struct ReaderPort {
    // The active tab view's current address; none when there is no tab view or it cannot be read.
    std::function<std::optional<std::string>()> active_view_url;
    // Makes a new isolated world in the active view's main frame and evaluates the script there,
    // without a user gesture, answering its value by value or a failure text, all within `limit`.
    std::function<std::expected<nlohmann::json, std::string>(std::string_view world, std::string const& script,
        std::chrono::milliseconds limit)>
        evaluate_in_world;
};

// Blocking, for worker threads only, at most kReaderTimeLimit. The record of the page the tab
// shows as the read begins, or a stub; none when the tab has moved to another page by the time
// the answer comes (a fragment is no move), so an answer never goes to a page it was not read from.
std::optional<PageRecord> read_page(ReaderPort const& port);

// The reader's port onto a view of the program: its address as the App knows it, and a fresh
// world of the reader in its main frame, through the DevTools bridge. The script is stopped in
// the page when it runs past the limit, so a page that makes it spin cannot keep its tab busy.
ReaderPort view_reader_port(platform::App& app, std::string view_label);

}  // namespace quillmont::side
