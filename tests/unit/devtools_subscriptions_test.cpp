// The subscriptions both engines keep through one shared piece: an event reaches exactly the
// handlers of its view and name, in the order they came; a handler may unsubscribe while it runs.
#include "platform/engine/devtools_subscriptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmont::platform {
namespace {

// The rows run in order, and each change stays in place for the rows after it. After
// remove_view("tab-1"), the binding handler added on that view is gone too, while tab-2 still
// hears.
TEST(DevtoolsSubscriptions, EventsReachTheirViewsHandlersOnly)
{
    DevtoolsSubscriptions subscriptions;
    std::vector<std::string> heard;
    // Each handler logs its name with the params as dumped text. Every delivery sends Json(1), so
    // each entry ends in ":1".
    auto hear = [&heard](std::string name) { return [&heard, name](Json const& params) { heard.push_back(name + ":" + params.dump()); }; };
    auto const first = subscriptions.add("tab-1", "Page.screencastFrame", hear("first"));
    subscriptions.add("tab-1", "Page.screencastFrame", hear("second"));
    subscriptions.add("tab-1", "Runtime.bindingCalled", hear("binding"));
    subscriptions.add("tab-2", "Page.screencastFrame", hear("other view"));
    // The id that add returns is nonzero.
    EXPECT_NE(first, 0u);

    struct Case {
        char const* what;
        std::function<void()> change;
        char const* view;
        char const* event;
        std::vector<std::string> heard;
    };
    std::vector<Case> const cases {
        { "in the order they came", [] { }, "tab-1", "Page.screencastFrame", { "first:1", "second:1" } },
        { "another event", [] { }, "tab-1", "Runtime.bindingCalled", { "binding:1" } },
        { "a view nobody hears", [] { }, "tab-3", "Page.screencastFrame", {} },
        { "one removed", [&] { subscriptions.remove(first); }, "tab-1", "Page.screencastFrame", { "second:1" } },
        { "its view closed", [&] { subscriptions.remove_view("tab-1"); }, "tab-1", "Runtime.bindingCalled", {} },
        { "the other view stays", [] { }, "tab-2", "Page.screencastFrame", { "other view:1" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        heard.clear();
        subscriptions.deliver(c.view, c.event, Json(1));
        EXPECT_EQ(heard, c.heard);
    }
}

TEST(DevtoolsSubscriptions, AHandlerMayUnsubscribeWhileItRuns)
{
    DevtoolsSubscriptions subscriptions;
    int calls = 0;
    std::uint64_t id = 0;
    // The handler captures id by reference, so when it runs it sees the value add returned and
    // removes itself during its first call.
    id = subscriptions.add("tab-1", "Page.screencastFrame", [&](Json const&) {
        ++calls;
        subscriptions.remove(id);
    });
    subscriptions.deliver("tab-1", "Page.screencastFrame", Json::object());
    subscriptions.deliver("tab-1", "Page.screencastFrame", Json::object());
    // The second delivery finds no handler, so the count stays at one.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quillmont::platform
