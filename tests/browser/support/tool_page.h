// The capture tools on the harness with one web page standing for the active tab: view `page`
// with the title the test gives, the fixture portal's `tab-1` as the tab a file is handed to, and
// the title bar's notices kept for the test to read.
#pragma once

#include "support/browser_app.h"

#include "main/commands.h"
#include "platform/app/app.h"

#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillmont::testing {

struct ToolPage {
    explicit ToolPage(std::string page_title) : title(std::move(page_title)) { }

    std::string const title;
    std::mutex mutex;
    std::vector<std::string> notices;
};

// Registers the tools' record, their links to the page and the page's record. Before start().
void manage_tool_page(platform::App& app, std::string title);
// The notices the tools raised so far, oldest first.
std::vector<std::string> tool_notices(platform::App& app);

// Serves each command to pages as the program runs the tools' commands: as a task off the UI
// thread, with the caller the App resolved. Before start().
void serve_as_tasks(BrowserApp& browser, std::initializer_list<std::pair<char const*, CommandBody>> commands);

}  // namespace quillmont::testing
