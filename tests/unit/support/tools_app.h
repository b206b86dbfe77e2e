// The tab strip's App with the capture tools on it, wired to the strip as the program wires them,
// and an empty clipboard.
#pragma once

#include "platform/desktop/clipboard.h"
#include "main/module_links.h"
#include "tests/unit/support/tabs_app.h"
#include "tools/tools.h"

namespace quillmont::testing_support {

// The tools' record and their links to the strip, as the program registers them.
inline void manage_tool_states(platform::App& app)
{
    tools::manage_tools(app, tools_links());
}

class ToolsAppTest : public TabsAppTest {
protected:
    void SetUp() override
    {
        TabsAppTest::SetUp();
        manage_tool_states(app());
    }
};

}  // namespace quillmont::testing_support
