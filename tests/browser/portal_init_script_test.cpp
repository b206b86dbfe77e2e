// The portal init script in real headless Chromium: portal pages served on the portal origin, a
// web site on another, and a stand-in for the engine's command bridge that records every call.
#include "shared/portal_init_script.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillmont {
namespace {

using Json = nlohmann::json;

// The portal origin handed to the init script and used as a key of the served pages, so only URLs
// under it count as portal pages; the cases expect the handle only there.
constexpr char kPortal[] = "https://app.quillmont.com";
// Where the init script sends a failed load: the case that opens an unreachable host expects
// location.href to end up exactly this.
constexpr char kOpening[] = "http://quillmont.localhost/index.html";

// A missing fixture gives an empty string and no error, because nothing is read from an unopened
// file.
std::string read_fixture(std::string const& name)
{
    // Binary mode keeps the bytes of the HTML and JS fixtures exactly as stored.
    std::ifstream in(std::string(QM_FIXTURES) + "/portal_init/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One expression evaluated on one page. The runner answers by name, so names must differ within
// one call; two cases sharing a name would be checked against the same result.
struct Case {
    char const* name;
    char const* url;
    char const* expression;
    // Parsed only when compared, so whitespace and line breaks inside the raw strings do not
    // matter.
    char const* expected;  // JSON
};

// Runs the cases in one browser; answers each case's value by name.
Json run_cases(std::vector<Case> const& cases)
{
    Json plan;
    plan["scripts"] = { read_fixture("bridge_stand_in.js"), shared::portal_init_script("9.8.7", kPortal, kOpening) };
    // Each origin maps paths to pages, and "*" covers any other path. On the portal, /frame is a
    // separate page so the iframe case can read its pathname back as "/frame". The example.org
    // page is the outside web site.
    plan["pages"] = {
        { kPortal, { { "/frame", read_fixture("frame.html") }, { "*", read_fixture("portal.html") } } },
        { "https://example.org", { { "*", read_fixture("site.html") } } },
        { "http://quillmont.localhost", { { "*", read_fixture("opening.html") } } },
    };
    // Set explicitly so that an empty list still serializes as [] rather than null.
    plan["cases"] = Json::array();
    for (auto const& c : cases)
        plan["cases"].push_back({ { "name", c.name }, { "url", c.url }, { "expression", c.expression } });

    // The folder is named after the process id, so test processes running side by side do not
    // share a plan file.
    auto const dir = std::filesystem::temp_directory_path() / ("qm-init-script-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto const plan_path = dir / "cases.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the runner starts.
    std::ofstream(plan_path) << plan.dump();

    // The runner is given the browser's path and the plan's path, and prints the results on
    // stdout.
    std::string const command = "node '" + std::string(QM_FIXTURES) + "/../browser/js/page_script_runner.mjs' /usr/bin/chromium '"
        + plan_path.string() + "'";
    std::string output;
    // If popen fails, output stays empty. The parse below then yields no results, and every case
    // fails with "no result".
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // Reads until fread returns 0, that is, until the runner closes its output. pclose then
        // waits for the runner to exit.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    // The plan is no longer needed once pclose has returned.
    std::filesystem::remove_all(dir);
    // allow_exceptions is false, so malformed or empty output becomes a discarded value instead of
    // throwing.
    auto results = Json::parse(output, nullptr, false);
    // An empty object on failure lets expect_cases report each missing case by name rather than
    // the test aborting on an exception.
    return results.is_discarded() ? Json::object() : results;
}

// All cases of one test share a single browser run, and their results are then checked one by one.
void expect_cases(std::vector<Case> const& cases)
{
    // GTEST_SKIP only returns from this helper, but each test body is nothing but this call, so
    // the whole test ends up skipped.
    if (!std::filesystem::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    auto const results = run_cases(cases);
    for (auto const& c : cases) {
        // Puts the case's name on every failure inside the loop.
        SCOPED_TRACE(c.name);
        // The assertion returns from the helper, so later cases go unchecked. It also keeps at()
        // below from throwing on a missing key.
        ASSERT_TRUE(results.contains(c.name)) << "no result";
        EXPECT_EQ(results.at(c.name), Json::parse(c.expected)) << results.at(c.name).dump();
    }
}

// The first case also tries to overwrite the handle and expects the original to remain. The web
// site, an iframe inside a portal page and the fallback page all keep the native Notification.
TEST(PortalInitScript, SetsUpOnlyOnTopLevelPortalPages)
{
    expect_cases({
        { "handle on a portal page", "https://app.quillmont.com/crm?view=2#top",
            R"((() => { const d = window.__QM_DESKTOP__;
                try { window.__QM_DESKTOP__ = 1; } catch (e) {}
                return { type: typeof d, frozen: Object.isFrozen(d), kit: Object.isFrozen(d.claudeKit),
                         platform: d.platform, version: d.version, panel: d.panel === undefined,
                         kept: window.__QM_DESKTOP__ === d, notification: Notification.name }; })())",
            R"({"type":"object","frozen":true,"kit":true,"platform":"windows","version":"9.8.7","panel":true,
                "kept":true,"notification":"DesktopNotification"})" },
        { "nothing on a web site", "https://example.org/page",
            R"(({ desktop: typeof window.__QM_DESKTOP__, notification: Notification.name }))",
            R"({"desktop":"undefined","notification":"Notification"})" },
        { "nothing in an iframe of a portal page", "https://app.quillmont.com/crm",
            R"((() => { const w = document.getElementById("frame").contentWindow;
                return { path: w.location.pathname, desktop: typeof w.__QM_DESKTOP__, notification: w.Notification.name }; })())",
            R"({"path":"/frame","desktop":"undefined","notification":"Notification"})" },
        { "a failed load goes to the opening page", "https://unreachable.example/x",
            R"(location.href)", R"("http://quillmont.localhost/index.html")" },
    });
}

// Ids count up across both Notification and showNotification: 1, 2, 3. Without a data.url the path
// is the page's pathname plus search without the hash, so "/crm?view=2#top" gives "/crm?view=2".
// An outside URL gives the same. Only 50 alerts stay live, so the 51st drops the first: its click
// then navigates and fires popstate with a null state instead of reaching the listener. Clicks on
// the page's own path, a protocol-relative or relative path, or a number change neither history
// nor the URL.
TEST(PortalInitScript, AlertsBecomeNotifyCalls)
{
    expect_cases({
        { "permission is granted without a prompt", "https://app.quillmont.com/crm",
            R"((async () => ({ permission: Notification.permission, asked: await Notification.requestPermission(),
                callback: await new Promise(r => Notification.requestPermission(r)), maxActions: Notification.maxActions }))())",
            R"({"permission":"granted","asked":"granted","callback":"granted","maxActions":0})" },
        { "alerts send notify with their path", "https://app.quillmont.com/crm?view=2#top",
            R"((async () => {
                const a = new Notification("Hi <b>", { body: "b", tag: "t1", data: { url: "/inbox?x=1" } });
                await new Promise(r => a.addEventListener("show", r));
                const b = new Notification("Two", { data: { url: "https://example.org/x" } });
                await new Promise(r => b.onshow = r);
                await ServiceWorkerRegistration.prototype.showNotification.call(null, "sw", { tag: "s" });
                return __calls.filter(c => c.name === "notify").map(c => c.args); })())",
            R"([{"id":1,"title":"Hi <b>","body":"b","tag":"t1","path":"/inbox?x=1"},
                {"id":2,"title":"Two","body":"","tag":"","path":"/crm?view=2"},
                {"id":3,"title":"sw","body":"","tag":"s","path":"/crm?view=2"}])" },
        { "a refused alert fires error, listener then handler", "https://app.quillmont.com/crm",
            R"((async () => { const n = new Notification("fail"); const order = [];
                n.addEventListener("error", () => order.push("listener"));
                await new Promise(r => n.onerror = () => { order.push("handler"); r(); });
                return order; })())",
            R"(["listener","handler"])" },
        { "a click reaches a live alert and nothing navigates", "https://app.quillmont.com/crm",
            R"((() => { const n = new Notification("x"); n.onclick = () => window.__clicked = true;
                __QM_DESKTOP__._clicked(n._id, "/elsewhere");
                return { clicked: window.__clicked === true, path: location.pathname }; })())",
            R"({"clicked":true,"path":"/crm"})" },
        { "the 51st alert pushes out the first, whose click then navigates", "https://app.quillmont.com/crm",
            R"((() => { let first; for (let i = 0; i < 51; i++) { const n = new Notification("n" + i);
                    if (i === 0) { first = n; n.addEventListener("click", () => window.__clicked = true); } }
                let state = "none"; addEventListener("popstate", e => state = JSON.stringify(e.state));
                __QM_DESKTOP__._clicked(first._id, "/inbox");
                return { clicked: window.__clicked === true, path: location.pathname, popstate: state }; })())",
            R"({"clicked":false,"path":"/inbox","popstate":"null"})" },
        { "an alert nobody listens to navigates", "https://app.quillmont.com/crm",
            R"((() => { const n = new Notification("x"); __QM_DESKTOP__._clicked(n._id, "/a?b=1#c");
                return location.pathname + location.search + location.hash; })())",
            R"("/a?b=1#c")" },
        { "own path, outside and relative paths change nothing", "https://app.quillmont.com/crm?q=1#h",
            R"((() => { let pops = 0; addEventListener("popstate", () => pops++); const length = history.length;
                for (const p of [location.pathname + location.search + location.hash, "//evil.example/x", "relative", 5])
                    __QM_DESKTOP__._clicked(null, p);
                return { pops, length: history.length === length, href: location.href }; })())",
            R"({"pops":0,"length":true,"href":"https://app.quillmont.com/crm?q=1#h"})" },
    });
}

// Arguments are normalized, not passed through. A workspace of 0 becomes "". A non-boolean dark
// and a non-numeric since become null. The path is taken from the page's location, so "/ignored"
// is replaced by "/crm?v=1#x". An "ended" call state sends a null call. For a capture result, the
// kind comes from the save-capture event carrying the same id ("video"); the second result for
// that id gets "image". An ok of 1 counts as false, since only true counts. Missing connect
// details arrive as the string "undefined". A failing incomingCall resolves to undefined, while
// beginSignIn rejects with the bridge's message.
TEST(PortalInitScript, HandleMembersSendTheirArguments)
{
    expect_cases({
        { "argument forms", "https://app.quillmont.com/crm?v=1#x",
            R"((async () => { const d = __QM_DESKTOP__; const before = __calls.length;
                await d.tabInfo({ page: "CRM", workspace: 0, workspaceId: "w1", dark: "yes", path: "/ignored" });
                await d.callState({ state: "ringing", caller: "Ann", since: "x" });
                await d.callState({ state: "ended" });
                await d.openTab("/x", 0);
                dispatchEvent(new CustomEvent("quillmont:save-capture", { detail: { id: "c1", kind: "video" } }));
                await d.captureResult("c1", { ok: true, url: 5, error: "e" });
                await d.captureResult("c1", { ok: 1 });
                await d.claudeKit.connect({ key: "k" });
                return __calls.slice(before).map(c => [c.name, c.args]); })())",
            R"([["tab",{"action":{"kind":"info","page":"CRM","workspace":"","workspaceId":"w1","color":"","path":"/crm?v=1#x","dark":null,"section":""}}],
                ["tab",{"action":{"kind":"call","call":{"state":"ringing","caller":"Ann","workspace":"","since":null}}}],
                ["tab",{"action":{"kind":"call","call":null}}],
                ["tab",{"action":{"kind":"open","path":"/x","activate":true}}],
                ["capture_result",{"ok":true,"kind":"video","url":null,"error":"e"}],
                ["capture_result",{"ok":false,"kind":"image","url":null,"error":null}],
                ["kit_connect",{"details":{"key":"k","keyId":"undefined","companyId":"undefined","workspace":"undefined"}}]])" },
        { "failures: swallowed where ignored, a rejection where not", "https://app.quillmont.com/crm",
            R"((async () => { const d = __QM_DESKTOP__;
                const ignored = await d.incomingCall().then(v => v === undefined ? "resolved" : "value", () => "rejected");
                const thrown = await d.beginSignIn().then(() => "resolved", e => "rejected: " + e.message);
                return [ignored, thrown]; })())",
            R"(["resolved","rejected: thrown at once"])" },
    });
}

// Ctrl with t or T, W, Tab, Shift+Tab, PageUp, PageDown or a digit from 1 to 9 sends a tab action
// and prevents the default. Ctrl+0, an extra Alt, Shift or Meta, or no Ctrl at all sends nothing
// and leaves the event alone. A plain same-origin link click goes through. A middle click or
// Ctrl+Shift click opens a tab (activated only for Ctrl+Shift) and stops the event before the
// window listener sees it. _blank and outside links go through window.open with noopener and are
// cancelled. Downloads, mailto links and right clicks are left alone.
TEST(PortalInitScript, ShortcutsAndLinks)
{
    expect_cases({
        { "keys", "https://app.quillmont.com/crm",
            R"((() => { const keys = [["t",{}],["T",{}],["t",{shiftKey:true}],["W",{}],["Tab",{}],["Tab",{shiftKey:true}],
                    ["PageUp",{}],["PageDown",{}],["1",{}],["9",{}],["0",{}],["1",{altKey:true}],["1",{shiftKey:true}],
                    ["x",{}],["t",{metaKey:true}],["t",{ctrlKey:false}]];
                return keys.map(([key, mods]) => { const before = __calls.length;
                    const e = new KeyboardEvent("keydown", Object.assign({ key, ctrlKey: true, bubbles: true, cancelable: true }, mods));
                    document.body.dispatchEvent(e);
                    const call = __calls.slice(before).find(c => c.name === "tab");
                    return [key + JSON.stringify(mods), call ? call.args.action.key : null, e.defaultPrevented]; }); })())",
            R"([["t{}","new",true],["T{}","new",true],["t{\"shiftKey\":true}",null,false],["W{}","close",true],
                ["Tab{}","next",true],["Tab{\"shiftKey\":true}","prev",true],["PageUp{}","prev",true],["PageDown{}","next",true],
                ["1{}","1",true],["9{}","9",true],["0{}",null,false],["1{\"altKey\":true}",null,false],
                ["1{\"shiftKey\":true}",null,false],["x{}",null,false],["t{\"metaKey\":true}",null,false],
                ["t{\"ctrlKey\":false}",null,false]])" },
        { "links", "https://app.quillmont.com/crm",
            R"((() => { const opened = []; window.open = (u, t, f) => { opened.push([u, t, f]); return null; };
                let reached;
                for (const type of ["click", "auxclick"])
                    addEventListener(type, e => { reached = e.defaultPrevented; e.preventDefault(); });
                const click = (id, init) => { const before = __calls.length; opened.length = 0; reached = undefined;
                    const type = init.button === 1 ? "auxclick" : "click";
                    document.getElementById(id).dispatchEvent(new MouseEvent(type, Object.assign({ bubbles: true, cancelable: true }, init)));
                    const call = __calls.slice(before).find(c => c.name === "tab");
                    return { tab: call ? call.args.action : null, opened: opened.slice(), page: reached === undefined ? "stopped" : reached ? "cancelled" : "default" }; };
                return { plain: click("same", { button: 0 }), middle: click("same", { button: 1 }),
                    ctrlShift: click("same", { button: 0, ctrlKey: true, shiftKey: true }),
                    blank: click("blank", { button: 0 }), outside: click("outspan", { button: 0 }),
                    outsideMiddle: click("out", { button: 1 }), download: click("dl", { button: 0 }),
                    mail: click("mail", { button: 0 }), right: click("out", { button: 2 }) }; })())",
            R"({"plain":{"tab":null,"opened":[],"page":"default"},
                "middle":{"tab":{"kind":"open","path":"/crm?x=1#h","activate":false},"opened":[],"page":"stopped"},
                "ctrlShift":{"tab":{"kind":"open","path":"/crm?x=1#h","activate":true},"opened":[],"page":"stopped"},
                "blank":{"tab":null,"opened":[["https://app.quillmont.com/doc","_blank","noopener"]],"page":"cancelled"},
                "outside":{"tab":null,"opened":[["https://example.org/page","_blank","noopener"]],"page":"cancelled"},
                "outsideMiddle":{"tab":null,"opened":[["https://example.org/page","_blank","noopener"]],"page":"cancelled"},
                "download":{"tab":null,"opened":[],"page":"default"},
                "mail":{"tab":null,"opened":[],"page":"default"},
                "right":{"tab":null,"opened":[],"page":"default"}})" },
    });
}

}  // namespace
}  // namespace quillmont
