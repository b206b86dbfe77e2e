/*
 * Checks how autostart entries for the desktop are written and read back. desktop_exec_line turns
 * an argument list into an Exec value, quoting and escaping as needed, and desktop_entry_string
 * escapes a plain string value. The autostart tests each run inside a TempHome, enable an entry,
 * read the written file and disable it again. The last test checks the form that takes the app and
 * builds the arguments from the app's own executable and its plugin settings.
 */
#include "desktop_test_support.h"

#include "platform/desktop/autostart.h"
#include "platform/desktop/desktop_entry.h"

using namespace quillmont::platform;
using quillmont::desktop_test::make_app;
using quillmont::desktop_test::read_text;
using quillmont::desktop_test::TempHome;

namespace {

// An argument is quoted only when it holds a space, a quote or another special character. A "%" is
// doubled even without quotes, so "/opt/100%/q" becomes "/opt/100%%/q". An empty argument becomes
// "". Field codes such as %u are added after the arguments and are never quoted.
TEST(DesktopExecLine, QuotesAndEscapesAsDesktopEntriesRequire)
{
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> field_codes;
        char const* line;
    } const cases[] = {
        { { "/usr/bin/quillmont", "--hidden" }, {}, "/usr/bin/quillmont --hidden" },
        { { "/opt/My Apps/quillmont", "--hidden" }, {}, "\"/opt/My Apps/quillmont\" --hidden" },
        { { "/opt/it's/q" }, {}, "\"/opt/it's/q\"" },
        // Inside quotes ", `, $ and \ get a backslash; then the string escape doubles backslashes.
        { { "/opt/a\"b/q" }, {}, "\"/opt/a\\\\\"b/q\"" },
        { { "/opt/a$HOME/q" }, {}, "\"/opt/a\\\\$HOME/q\"" },
        { { "/opt/a`id`/q" }, {}, "\"/opt/a\\\\`id\\\\`/q\"" },
        { { "/opt/a\\b/q" }, {}, "\"/opt/a\\\\\\\\b/q\"" },
        { { "/opt/a;b|c&d/q" }, {}, "\"/opt/a;b|c&d/q\"" },
        { { "/opt/~q/(x)*?#<>" }, {}, "\"/opt/~q/(x)*?#<>\"" },
        { { "/opt/tab\there" }, {}, "\"/opt/tab\\there\"" },
        { { "/opt/line\nbreak" }, {}, "\"/opt/line\\nbreak\"" },
        { { "/opt/100%/q" }, {}, "/opt/100%%/q" },
        { { "/usr/bin/q", "" }, {}, "/usr/bin/q \"\"" },
        { { "/usr/bin/q" }, { "%u" }, "/usr/bin/q %u" },
        { { "/opt/a b/q" }, { "%u" }, "\"/opt/a b/q\" %u" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.argv.front());
        auto line = desktop_exec_line(c.argv, c.field_codes);
        ASSERT_TRUE(line) << line.error();
        EXPECT_EQ(*line, c.line);
    }
}

// Each refusal is an unexpected value that is false: an empty argument list, an empty program
// path, a program path holding "=", and an argument holding a NUL byte.
TEST(DesktopExecLine, RefusesWhatTheKeyCannotHold)
{
    EXPECT_FALSE(desktop_exec_line({}));
    EXPECT_FALSE(desktop_exec_line({ "" }));
    EXPECT_FALSE(desktop_exec_line({ "/opt/a=b/q" }));
    EXPECT_FALSE(desktop_exec_line({ "/usr/bin/q", std::string("a\0b", 3) }));
    // "=" is only forbidden in the program's path.
    EXPECT_TRUE(desktop_exec_line({ "/usr/bin/q", "--x=1" }));
}

TEST(DesktopEntryString, EscapesWhatAStringValueCannotHold)
{
    EXPECT_EQ(desktop_entry_string("Quillmont"), "Quillmont");
    // A leading space becomes \s. Backslash, newline, tab and carriage return each get their own
    // backslash escape.
    EXPECT_EQ(desktop_entry_string(" lead"), "\\slead");
    EXPECT_EQ(desktop_entry_string("a\\b\nc\td\re"), "a\\\\b\\nc\\td\\re");
}

TEST(DesktopAutostart, EnableDisableRoundTrip)
{
    TempHome home;
    AutostartEntry const entry { "com.quillmont.test", "Quillmont", { "/opt/Quill mont/quillmont", "--hidden" } };
    // The expected path sits under the TempHome's directory, in .config/autostart, named by the
    // identifier plus ".desktop".
    auto const path = autostart_entry_path(entry.identifier);
    EXPECT_EQ(path, home.path() / ".config/autostart/com.quillmont.test.desktop");

    EXPECT_EQ(autostart_is_enabled(entry.identifier).value(), false);
    ASSERT_TRUE(autostart_enable(entry));
    EXPECT_EQ(autostart_is_enabled(entry.identifier).value(), true);
    // The whole file is compared, so the order of the keys matters. The program path holds a
    // space, so it is quoted on the Exec line.
    EXPECT_EQ(read_text(path),
        "[Desktop Entry]\nType=Application\nVersion=1.5\nName=Quillmont\n"
        "Exec=\"/opt/Quill mont/quillmont\" --hidden\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(autostart_enable(entry));  // again: replaced, still on
    EXPECT_EQ(autostart_is_enabled(entry.identifier).value(), true);

    ASSERT_TRUE(autostart_disable(entry.identifier));
    EXPECT_EQ(autostart_is_enabled(entry.identifier).value(), false);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(autostart_disable(entry.identifier));  // none there is fine
}

TEST(DesktopAutostart, EntryTheUserHidIsOff)
{
    TempHome home;
    auto const path = autostart_entry_path("com.quillmont.test");
    std::filesystem::create_directories(path.parent_path());
    // Hidden=true in the [Desktop Entry] group makes the entry read as off.
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nExec=q\nHidden=true\n";
    EXPECT_EQ(autostart_is_enabled("com.quillmont.test").value(), false);
    // Hidden=true in any other group is ignored, so this entry still counts as on.
    std::ofstream(path) << "[Desktop Entry]\nExec=q\n[Desktop Action x]\nHidden=true\n";
    EXPECT_EQ(autostart_is_enabled("com.quillmont.test").value(), true);
}

TEST(DesktopAutostart, UnreadableEntryIsAFailureNotAnAnswer)
{
    TempHome home;
    // A directory stands where the entry file should be. Reading it fails, and the test expects an
    // error rather than false.
    std::filesystem::create_directories(autostart_entry_path("com.quillmont.test"));
    EXPECT_FALSE(autostart_is_enabled("com.quillmont.test"));
}

TEST(DesktopAutostart, AppFormRunsOwnExecutableWithThePluginArguments)
{
    TempHome home;
    auto app = make_app({ { "args", { "--hidden" } } });
    ASSERT_TRUE(autostart_enable(*app));
    EXPECT_EQ(autostart_is_enabled(*app).value(), true);
    // The expected line is built the same way as the code builds it, from the real executable path
    // and the "args" setting given to make_app.
    auto exec_line = desktop_exec_line({ own_executable().value().string(), "--hidden" }).value();
    auto text = read_text(autostart_entry_path("com.quillmont.test"));
    EXPECT_NE(text.find("\nExec=" + exec_line + "\n"), std::string::npos) << text;
    ASSERT_TRUE(autostart_disable(*app));
    EXPECT_EQ(autostart_is_enabled(*app).value(), false);
}

}  // namespace
