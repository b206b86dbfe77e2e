// The browser's one extension: the program's own, which lets the recording take a tab's picture
// and sound into a page of the program's own without any web site capturing itself.
//
// It is a manifest v3 extension with a service worker only and two permissions, `tabCapture` and
// `tabs`; the worker holds no code of its own: the engine evaluates in it over its DevTools
// session. Its files are compiled in and written to a folder of the program's at each start; a
// fixed key in the manifest gives it a fixed id, which alone the browser is told to load and to
// let capture tabs without a person's click. The browser's own refusal of every page's capture
// of its own tab stays as it is.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace quillmont::platform::cdp {

inline constexpr char kCaptureExtensionId[] = "edhbdnedcfhhinocpjmjjjfhmfjpomlk";

// Writes the extension's files into `folder` (made when missing), replacing what is there.
[[nodiscard]] std::expected<void, std::string> write_capture_extension(std::string const& folder);

// The browser's arguments that load it from `folder`, and no other extension.
std::vector<std::string> capture_extension_arguments(std::string const& folder);

// Whether a DevTools target is the extension's service worker.
bool is_capture_worker(std::string const& type, std::string const& url);

// Evaluated in the service worker: a stream id for the tab shown in the browser window
// `target_window`, which only the tab in the window `consumer_window` may open. Every view is
// the one tab of a window of its own, so a window names its view's tab.
std::string capture_id_expression(long long target_window, long long consumer_window);

}  // namespace quillmont::platform::cdp
