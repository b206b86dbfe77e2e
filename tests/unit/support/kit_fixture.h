// A kit release world for tests: a throwaway release key and a stranger's key made with minisign,
// the download host served over https on loopback, kits built as zip archives at test time, and
// a fake Python on a PATH of its own that runs the kit's "Python scripts" as shell scripts.
#pragma once

#include "kit/files.h"
#include "platform/crypto/base64.h"
#include "tests/unit/support/https_test_server.h"
#include "tests/unit/support/scratch.h"
#include "tests/unit/support/zip_builder.h"

#include "build_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::test {

inline constexpr char kShaA[] = "1111111111111111111111111111111111111111";
inline constexpr char kShaB[] = "2222222222222222222222222222222222222222";
inline constexpr char kShaC[] = "3333333333333333333333333333333333333333";

// setup.py as the fake Python runs it: notes its arguments in root/setup-runs.txt (it runs in
// root/kit) and ends with `exit_code`.
inline std::string setup_script(int exit_code = 0)
{
    return "echo \"$*\" >> ../setup-runs.txt\nexit " + std::to_string(exit_code) + "\n";
}

struct KitRelease {
    std::string release = "one";  // written to README.md, to tell kits apart
    std::string setup = setup_script();
    std::optional<std::string> requirements = std::string("requests==2\n");
    std::vector<ZipEntry> extra;
};

inline std::string kit_archive(KitRelease const& release)
{
    std::vector<ZipEntry> entries {
        folder("vry/"),
        stored("vry/README.md", release.release),
        stored("vry/tools/setup.py", release.setup),
        stored("vry/tools/update-docs.py", "echo docs >> ../docs-runs.txt\n"),
    };
    if (release.requirements)
        entries.push_back(stored("vry/requirements.txt", *release.requirements));
    entries.insert(entries.end(), release.extra.begin(), release.extra.end());
    return build_zip(entries);
}

// minisign's full path, found before a test replaces PATH.
inline std::string const& minisign_program()
{
    static std::string const program = platform::find_on_path("minisign").value_or("minisign");
    return program;
}

// Keys "a" (the release key) and "b" (a stranger's), made once per test program.
inline ScratchDir& kit_keys()
{
    static ScratchDir* keys = [] {
        auto* made = new ScratchDir;
        for (std::string name : { "a", "b" })
            EXPECT_EQ(run_tool({ minisign_program(), "-G", "-W", "-p", name + ".pub", "-s", name + ".key" }, made->path()), 0)
                << "minisign must be installed";
        return made;
    }();
    return *keys;
}

inline std::string release_key_text() { return platform::base64_encode(read_bytes(kit_keys() / "a.pub")); }

inline std::string trusted_comment(std::string const& sha, std::uint64_t signed_at)
{
    return "timestamp:" + std::to_string(signed_at) + "\tfile:vry-" + sha + ".zip\thashed";
}

// The base64 of the signature file minisign makes for `data`.
inline std::string sign_kit(std::string const& data, std::string const& comment, std::string const& key = "a", bool legacy = false)
{
    auto& keys = kit_keys();
    write_bytes(keys / "kit.zip", data);
    std::vector<std::string> argv { minisign_program(), "-S", "-s", key + ".key", "-m", "kit.zip", "-x", "kit.sig", "-t", comment };
    if (legacy)
        argv.push_back("-l");
    EXPECT_EQ(run_tool(argv, keys.path()), 0);
    return platform::base64_encode(read_bytes(keys / "kit.sig"));
}

// The download host on loopback and a fake Python as the whole PATH.
class KitWorld {
public:
    // `keep_system_path`: the fake Python goes in front of PATH instead of standing as all of it
    // (a browser needs the rest).
    explicit KitWorld(bool keep_system_path = false)
    {
        // Only loopback: no proxy from the environment may take the requests elsewhere.
        for (char const* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            ::unsetenv(name);
        (void)kit_keys();
        char const* path = std::getenv("PATH");
        m_old_path = path ? path : "";
        std::filesystem::create_directories(bin());
        write_program("python3",
            "if [ \"$1\" = \"-c\" ]; then echo \"$0\"; echo 3.12.1; exit 0; fi\n"
            "script=\"$1\"; shift\nexec /bin/sh \"$script\" \"$@\"");
        // Looked for before python3: a real one must not answer in the fake's place.
        for (char const* other : { "py", "python" })
            write_program(other, "exit 1");
        std::string const search = keep_system_path ? bin().string() + ":" + m_old_path : bin().string();
        ::setenv("PATH", search.c_str(), 1);
    }
    ~KitWorld() { ::setenv("PATH", m_old_path.c_str(), 1); }
    KitWorld(KitWorld const&) = delete;
    KitWorld& operator=(KitWorld const&) = delete;

    std::filesystem::path bin() const { return m_dir / "bin"; }
    std::filesystem::path python() const { return bin() / "python3"; }

    void write_program(std::string const& name, std::string const& body)
    {
        write_bytes(bin() / name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(bin() / name, std::filesystem::perms::owner_all);
    }

    // Offers `archive` as release `sha`, signed as given (by default with the release key for
    // this sha at `signed_at`).
    void publish(std::string const& sha, std::string const& archive, std::uint64_t signed_at = 1'700'000'000,
        std::optional<std::string> signature = std::nullopt, std::string const& commit_date = "2026-03-01T10:00:00Z")
    {
        nlohmann::json manifest {
            { "sha", sha },
            { "url", "https://" + host + "/kit/vry-" + sha + ".zip" },
            { "signature", signature ? *signature : sign_kit(archive, trusted_comment(sha, signed_at)) },
            { "commit_date", commit_date },
        };
        server.answer(host, "/kit/vry-latest.json", quillmont::testing::HttpsTestServer::ok(manifest.dump()));
        server.answer(host, "/kit/vry-" + sha + ".zip", quillmont::testing::HttpsTestServer::ok(archive));
    }

    std::string const host = build::kDownloadHost;
    quillmont::testing::HttpsTestServer server { { host } };

private:
    ScratchDir m_dir;
    std::string m_old_path;
};

// The error of a result, or "(succeeded)".
template<typename Result>
std::string error_of(Result const& result)
{
    return result ? std::string("(succeeded)") : std::string(result.error());
}

// Every line of the kit log without its time stamp.
inline std::vector<std::string> log_lines(std::filesystem::path const& log_file)
{
    std::vector<std::string> lines;
    std::string const text = read_bytes(log_file);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        auto const line = text.substr(start, end - start);
        auto const blank = line.find(' ');
        lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        start = end + 1;
    }
    return lines;
}

}  // namespace quillmont::test
