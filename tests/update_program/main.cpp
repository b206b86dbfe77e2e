// The program as the self-update test installs and runs it: the program's own start, whose
// updater trusts the test's release key and reaches the test's download server on loopback,
// and whose version is the one written beside the executable, so that a package of this same
// build can stand for a newer release. The program itself trusts only the build's key.
#include "main/run_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_whole(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

char const* required(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !*value) {
        std::fprintf(stderr, "update test program: %s is not set\n", name);
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    fs::path const own_folder = fs::read_symlink("/proc/self/exe").parent_path();
    std::string version = read_whole(own_folder / "test-version.txt");
    while (!version.empty() && (version.back() == '\n' || version.back() == ' '))
        version.pop_back();
    if (version.empty()) {
        std::fprintf(stderr, "update test program: no test-version.txt beside %s\n", argv[0]);
        return 2;
    }
    quillmont::StartOptions options;
    options.update_trust = quillmont::UpdateTrust {
        .public_key_file = read_whole(required("QM_TEST_RELEASE_KEY_FILE")),
        .running_version = version,
        .routing = { .connect_to = { required("QM_TEST_DOWNLOAD_CONNECT_TO") }, .ca_file = required("QM_TEST_DOWNLOAD_CA_FILE") },
    };
    return quillmont::program_main(argc, argv, std::move(options));
}
