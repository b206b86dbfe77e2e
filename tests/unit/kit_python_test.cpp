/*
 * Tests for finding, installing and running Python for the kit: reading a probe's two-line output,
 * cutting output tails on UTF-8 boundaries, the order of candidate interpreters, the winget
 * fallback, and running child programs with a time limit and an output cap. Most tests use
 * FakePrograms, which makes PATH a temporary folder of shell scripts named like the real programs,
 * so only those scripts can be found. A fake Python prints "$0" and then a version. That gives the
 * executable path and version pair that read_probe_output parses and find_python returns.
 */
#include "kit/python.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace quillmont::kit;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes. Tests use it to search the kit log and to read pid files
// written by fake scripts.
std::string read_file(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_script(fs::path const& file, std::string const& body)
{
    fs::create_directories(file.parent_path());
    // The shebang lets the script run when it is started directly or found on PATH.
    std::ofstream(file, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
    // owner_all replaces every permission bit, so only the owner can read, write and run the file.
    // That is enough for the test process to start it.
    fs::permissions(file, fs::perms::owner_all);
}

// A fake Python that reports itself as `version`.
std::string python_reporting(std::string const& version) { return "echo \"$0\"\necho " + version; }

// A folder of fake programs that stands as the whole PATH for one test, and a fake local data
// folder, both removed after it.
class FakePrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets its own folder named after its suite and test. The removal below clears
        // anything left by an earlier run that did not finish.
        m_root = fs::path(::testing::TempDir()) / (std::string("qm-") + test->test_suite_name() + "-" + test->name());
        fs::remove_all(m_root);
        fs::create_directories(bin());
        fs::create_directories(local());
        char const* path = std::getenv("PATH");
        // PATH is saved, with an unset PATH stored as empty, so TearDown can restore it after this
        // test points it at bin() alone.
        m_old_path = path ? path : "";
        ::setenv("PATH", bin().c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", m_old_path.c_str(), 1);
        fs::remove_all(m_root);
    }
    fs::path bin() const { return m_root / "bin"; }
    fs::path local() const { return m_root / "local"; }
    // Install folders such as Python312 go here, under local(), which is the folder the tests pass
    // to python_candidates and install_python.
    fs::path installs() const { return local() / "Programs" / "Python"; }
    fs::path root() const { return m_root; }

private:
    fs::path m_root;
    std::string m_old_path;
};

// Polls up to 100 times, 20 ms apart, so it waits about 2 s in all. kill with signal 0 sends
// nothing and only checks that the pid still exists.
bool process_gone(int pid)
{
    for (int i = 0; i < 100; ++i) {
        if (::kill(pid, 0) != 0)
            return true;
        // A reparented child that nobody reaps yet is a zombie: it no longer runs.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_text, name, state;
        // In /proc/<pid>/stat the third field is the one-letter process state.
        stat >> pid_text >> name >> state;
        if (state == "Z")
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A probe is accepted only for an existing absolute executable and a version of 3.10 or later
// below 4. The version needs at least two numeric parts. Blank lines, spaces and CR are skipped,
// and the version text is returned as read, for example "+3.+11".
TEST(KitProbe, OutputIsReadAsExecutableThenVersion)
{
    auto const exe = fs::path(::testing::TempDir()) / "qm-probe-python";
    // The empty file exists so that the cases naming it pass the existence check.
    std::ofstream(exe) << "";
    struct Case {
        char const* what;
        std::string output;
        std::optional<std::string> version;
    };
    Case const cases[] = {
        { "3.10.0 passes", exe.string() + "\n3.10.0\n", "3.10.0" },
        { "blank lines first", "\n  \r\n" + exe.string() + "\r\n\n 3.12.1 \n\n", "3.12.1" },
        { "3.9.18 is too old", exe.string() + "\n3.9.18\n", std::nullopt },
        { "2.7.18 is too old", exe.string() + "\n2.7.18\n", std::nullopt },
        { "4.0.0 is not 3", exe.string() + "\n4.0.0\n", std::nullopt },
        { "a plus sign is read", exe.string() + "\n+3.+11\n", "+3.+11" },
        { "two parts are enough", exe.string() + "\n3.10\n", "3.10" },
        { "one part is not", exe.string() + "\n3\n", std::nullopt },
        { "not numbers", exe.string() + "\n3.x.0\n", std::nullopt },
        { "only one line", exe.string() + "\n", std::nullopt },
        { "an executable that does not exist", "/nowhere/python\n3.11.0\n", std::nullopt },
        { "a relative executable", "python\n3.11.0\n", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const found = read_probe_output(c.output);
        // ASSERT stops the case before found is dereferenced when the two disagree.
        ASSERT_EQ(found.has_value(), c.version.has_value());
        if (found) {
            EXPECT_EQ(found->executable, exe);
            EXPECT_EQ(found->version, *c.version);
        }
    }
    fs::remove(exe);
}

// tail_text keeps at most the last n bytes and drops any leading UTF-8 continuation bytes.
TEST(KitTail, NeverStartsInsideACharacter)
{
    EXPECT_EQ(tail_text("abc", 5), "abc");
    EXPECT_EQ(tail_text("abcdef", 3), "def");
    // The 5 bytes are x C3 A9 C3 A9. The last 3 start at the A9 of the first é, so that byte is
    // dropped and 2 bytes remain.
    EXPECT_EQ(tail_text("x\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");      // é é: 3 bytes back is inside the first
    // Both of the last 2 bytes, 82 and AC, are continuation bytes, so all of them are dropped.
    EXPECT_EQ(tail_text("x\xE2\x82\xAC", 2), "");                  // € cut in its middle gives nothing of it
    // n equals the length, so the 4-byte character stays whole.
    EXPECT_EQ(tail_text("\xF0\x9F\x98\x80z", 5), "\xF0\x9F\x98\x80z");
}

// The expected order is PATH names first, then the launcher, then install folders named Python3
// plus digits, highest number first (312, 311, 3), then python3. The launcher is listed even
// though its file was never created. Folders named Python or python313, and a folder with no
// python.exe, are left out.
TEST_F(FakePrograms, CandidatesComeInTheirOrder)
{
    write_script(installs() / "Python311" / "python.exe", "");
    write_script(installs() / "Python312" / "python.exe", "");
    write_script(installs() / "Python3" / "python.exe", "");
    write_script(installs() / "Python" / "python.exe", "");       // not Python 3
    write_script(installs() / "python313" / "python.exe", "");    // case as written
    fs::create_directories(installs() / "Python310");              // no python.exe
    std::vector<PythonCandidate> const expected {
        { "py", { "-3" } },
        { "python", {} },
        { (installs() / "Launcher" / "py.exe").string(), { "-3" } },
        { (installs() / "Python312" / "python.exe").string(), {} },
        { (installs() / "Python311" / "python.exe").string(), {} },
        { (installs() / "Python3" / "python.exe").string(), {} },
        { "python3", {} },
    };
    EXPECT_EQ(python_candidates(local()), expected);
}

// Candidates are probed in order and a too-old version is skipped, so Python312 wins over the
// 3.9.18 python found earlier.
TEST_F(FakePrograms, AnOldPythonOnPathGivesWayToAnInstallFolder)
{
    write_script(bin() / "python", python_reporting("3.9.18"));
    write_script(installs() / "Python312" / "python.exe", python_reporting("3.12.4"));
    auto const found = find_python(python_candidates(local()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executable, installs() / "Python312" / "python.exe");
    EXPECT_EQ(found->version, "3.12.4");
}

// py exits 1 and python prints only its path, so both probes fail and python3 is chosen. Once
// python3 is removed, nothing remains and the result is empty.
TEST_F(FakePrograms, ProbesThatFailAreSkipped)
{
    write_script(bin() / "py", "exit 1");
    write_script(bin() / "python", "echo \"$0\"");
    write_script(bin() / "python3", python_reporting("3.11.2"));
    auto const found = find_python(python_candidates(local()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executable, bin() / "python3");
    fs::remove(bin() / "python3");
    EXPECT_FALSE(find_python(python_candidates(local())));
}

// With no winget on PATH, starting it fails and that failure is logged after " winget: ". When
// winget runs but exits 1, its output is logged in the "finished (ok false)" line. Both cases give
// kPythonNotInstalled.
TEST_F(FakePrograms, WingetMissingOrFailingGivesTheManualWay)
{
    auto const log = root() / "kit.log";
    auto missing = install_python(log, local(), quillmont::platform::SystemClock());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kPythonNotInstalled);
    EXPECT_NE(read_file(log).find(" winget: "), std::string::npos) << read_file(log);

    write_script(bin() / "winget", "echo no package found; exit 1");
    auto failing = install_python(log, local(), quillmont::platform::SystemClock());
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(), kPythonNotInstalled);
    EXPECT_NE(read_file(log).find(" winget finished (ok false): no package found |  | \n"), std::string::npos) << read_file(log);
}

// The fake winget exits 2 unless it gets exactly the expected arguments. It then creates
// python.exe where the install folders are searched, so success here shows that install_python
// searched again after winget finished.
TEST_F(FakePrograms, WingetThatInstallsPythonIsFollowedByAnotherSearch)
{
    auto const exe = installs() / "Python312" / "python.exe";
    // The fake winget checks its arguments and puts a fake Python where the installer would.
    write_script(bin() / "winget",
        "[ \"$*\" = \"install --id Python.Python.3.12 --scope user --exact --silent --accept-package-agreements "
        "--accept-source-agreements\" ] || exit 2\n"
        "/bin/mkdir -p '" + exe.parent_path().string() + "'\n"
        "printf '#!/bin/sh\\necho \"$0\"\\necho 3.12.0\\n' > '" + exe.string() + "'\n"
        "/bin/chmod 700 '" + exe.string() + "'\necho installed");
    auto const log = root() / "kit.log";
    auto const found = install_python(log, local(), quillmont::platform::SystemClock());
    ASSERT_TRUE(found) << found.error() << read_file(log);
    EXPECT_EQ(found->executable, exe);
    EXPECT_NE(read_file(log).find(" winget finished (ok true): installed |  | \n"), std::string::npos) << read_file(log);
}

TEST_F(FakePrograms, BigOutputKeepsItsLastPartThenStandardError)
{
    // yes repeats a 16-byte line and head cuts the stream at 1 MiB. The script then writes done to
    // standard error.
    write_script(bin() / "talk", "/usr/bin/yes 0123456789abcde | /usr/bin/head -c 1048576\necho done >&2");
    auto const outcome = run_with_limit({ .program = "talk" }, 20s);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->ok);
    ASSERT_TRUE(outcome->text.ends_with("\ndone\n"));
    // Number of standard-output bytes kept. The combined text is standard output, a newline, then
    // standard error.
    auto const out = outcome->text.size() - std::string("\ndone\n").size();
    // The kept size must be between 128 KiB and 256 KiB.
    EXPECT_GE(out, 131'072u);
    EXPECT_LE(out, 262'144u);
    // The kept part is the end of what was written: 1,048,576 is 65,536 lines of 16 bytes.
    EXPECT_TRUE(outcome->text.substr(0, out).ends_with("0123456789abcde\n"));
}

// kit_python_command starts the script at root/kit/tools/<name> with root/kit as the working
// folder, PYTHONUTF8=1 and PYTHONIOENCODING=utf-8. The fake exits 3 unless its third argument is
// --skip-deps. Setup therefore succeeds with false and fails with true, and the failure is logged
// as " setup failed: ".
TEST_F(FakePrograms, TheEnvironmentAndFolderOfKitScripts)
{
    KitPaths const paths { .root = root() / "kit-root", .log_file = root() / "kit.log" };
    write_script(paths.root / "kit" / "tools" / "setup.py", "");
    write_script(bin() / "fake-python",
        "echo \"$PWD|$1|$2|$3|$PYTHONUTF8|$PYTHONIOENCODING\"\n[ \"$3\" = --skip-deps ] || exit 3");
    auto const command = kit_python_command(bin() / "fake-python", paths, "setup.py", { "--non-interactive", "--skip-deps" });
    auto const outcome = run_with_limit(command, 20s);
    ASSERT_TRUE(outcome) << outcome.error();
    // The final "\n\n" is echo's own newline plus the separator in front of the empty standard
    // error.
    EXPECT_EQ(outcome->text, (paths.root / "kit").string() + "|" + (paths.root / "kit/tools/setup.py").string()
                                 + "|--non-interactive|--skip-deps|1|utf-8\n\n");
    EXPECT_TRUE(run_setup(bin() / "fake-python", paths, false, quillmont::platform::SystemClock()));
    auto const failed = run_setup(bin() / "fake-python", paths, true, quillmont::platform::SystemClock());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The kit's setup did not finish.");
    EXPECT_NE(read_file(paths.log_file).find(" setup failed: "), std::string::npos);
}

// The script leaves a background sleep, its child, and records that child's pid. After the 1 s
// limit, the check that this child is gone shows the whole process group was stopped, not only the
// script.
TEST_F(FakePrograms, AChildPastItsLimitIsStoppedWithItsGroup)
{
    auto const pid_file = root() / "grandchild.pid";
    write_script(bin() / "slow", "/bin/sleep 120 &\necho $! > '" + pid_file.string() + "'\n/bin/sleep 120");
    auto const outcome = run_with_limit({ .program = "slow" }, 1s);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "it took too long and was stopped");
    int const grandchild = std::stoi(read_file(pid_file));
    EXPECT_TRUE(process_gone(grandchild));
}

// The background sleep keeps standard output open after the script exits. The job still returns
// once the script ends, and the left-over child is stopped.
TEST_F(FakePrograms, AGrandchildHoldingTheOutputDoesNotHoldTheJob)
{
    auto const pid_file = root() / "grandchild.pid";
    write_script(bin() / "leaves", "/bin/sleep 120 &\necho $! > '" + pid_file.string() + "'\necho finished");
    auto const started = std::chrono::steady_clock::now();
    auto const outcome = run_with_limit({ .program = "leaves" }, 60s);
    // Far below the grandchild's 120 s: the job did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->ok);
    EXPECT_EQ(outcome->text, "finished\n\n");
    EXPECT_TRUE(process_gone(std::stoi(read_file(pid_file))));
}

// An unknown program name gives an error with a non-empty message, not an outcome.
TEST_F(FakePrograms, AProgramThatCannotStartIsAnError)
{
    auto const outcome = run_with_limit({ .program = "no-such-program" }, 5s);
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(outcome.error().empty());
}

}  // namespace
