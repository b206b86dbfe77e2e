// A downloaded release's two costly steps beside the reference tools, one of each per iteration
// so that the machine's load hits both alike:
//
//   VerifyBesideMinisign  a 60 MB file (random bytes, like a compressed archive) read from disk
//                         into a buffer kept across iterations and checked with minisign_verify, beside `minisign -V` on the same file,
//                         key and signature (a process start included, as a person would run it).
//   UnpackBesideUnzip     a zip of 10,000 text files (about 17 MB) read from disk and unpacked
//                         with zip_read into a fresh folder, beside `unzip -q` into another.
//
// The fixtures are made once per run in a scratch folder with minisign and zip (both needed on
// PATH); folders written by an iteration are removed between iterations, untimed.
#include "platform/crypto/minisign.h"
#include "platform/files/zip_read.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace quillmont::platform;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Into a buffer kept across iterations: on a loaded virtual machine, faulting in 60 MB of fresh
// memory can cost more than reading and hashing it, and that is not what is being compared.
void read_into(fs::path const& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    bytes.resize(fs::file_size(path));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(fs::path const& path)
{
    std::string bytes;
    read_into(path, bytes);
    return bytes;
}

int run(std::vector<std::string> const& argv, fs::path const& folder)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int const started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (started != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct Fixtures {
    fs::path dir;
    bool ok = false;

    Fixtures()
    {
        std::string pattern = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        dir = pattern;
        std::mt19937_64 random(7);
        std::string big(60'000'000, '\0');
        for (std::size_t i = 0; i + 8 <= big.size(); i += 8) {
            std::uint64_t const v = random();
            std::memcpy(big.data() + i, &v, 8);
        }
        std::ofstream(dir / "big.zip", std::ios::binary) << big;
        if (run({ "minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec" }, dir) != 0 ||
            run({ "minisign", "-S", "-s", "key.sec", "-m", "big.zip", "-x", "big.zip.minisig", "-t", "timestamp:1" }, dir) != 0)
            return;

        fs::create_directories(dir / "src/kit");
        std::string text;
        for (int line = 0; line < 30; ++line)
            text += "A line of a skill's documentation, as plain text. ";
        for (int i = 0; i < 10'000; ++i) {
            fs::path const sub = dir / "src/kit" / ("s" + std::to_string(i / 100));
            fs::create_directories(sub);
            std::ofstream(sub / (std::to_string(i) + ".md")) << i << text;
        }
        ok = run({ "zip", "-q", "-r", "../many.zip", "kit" }, dir / "src") == 0;
    }
    ~Fixtures()
    {
        std::error_code ignored;
        if (!dir.empty())
            fs::remove_all(dir, ignored);
    }
};

Fixtures& fixtures()
{
    static Fixtures f;
    return f;
}

void VerifyBesideMinisign(benchmark::State& state)
{
    auto& f = fixtures();
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made (minisign and zip on PATH?)");
        return;
    }
    std::string const key = read_file(f.dir / "key.pub");
    std::string const signature = read_file(f.dir / "big.zip.minisig");
    double ours_ms = 0, verify_ms = 0, minisign_ms = 0;
    std::string data = read_file(f.dir / "big.zip");
    for (auto _ : state) {
        auto start = Clock::now();
        read_into(f.dir / "big.zip", data);
        auto const verify_start = Clock::now();
        auto const verified = minisign_verify(key, signature, data);
        verify_ms += ms_since(verify_start);
        ours_ms += ms_since(start);
        if (!verified) {
            state.SkipWithError(verified.error().c_str());
            return;
        }
        start = Clock::now();
        int const code = run({ "minisign", "-V", "-q", "-p", "key.pub", "-x", "big.zip.minisig", "-m", "big.zip" }, f.dir);
        minisign_ms += ms_since(start);
        if (code != 0) {
            state.SkipWithError("minisign -V failed");
            return;
        }
    }
    double const n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours_ms / n;
    state.counters["ours_verify_only_ms"] = verify_ms / n;
    state.counters["minisign_ms"] = minisign_ms / n;
    state.counters["ours_over_minisign"] = ours_ms / minisign_ms;
}
BENCHMARK(VerifyBesideMinisign)->Unit(benchmark::kMillisecond)->Iterations(quillmont::bench::iterations(10));

void UnpackBesideUnzip(benchmark::State& state)
{
    auto& f = fixtures();
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made (minisign and zip on PATH?)");
        return;
    }
    constexpr ZipLimits limits { .max_name_bytes = 400, .max_files = 10'000, .max_total_bytes = 256u << 20 };
    double ours_ms = 0, unzip_ms = 0;
    std::error_code ignored;
    std::string archive = read_file(f.dir / "many.zip");
    for (auto _ : state) {
        auto start = Clock::now();
        read_into(f.dir / "many.zip", archive);
        auto const unpacked = zip_read(archive, f.dir / "ours", limits);
        ours_ms += ms_since(start);
        if (!unpacked || unpacked->files != 10'000) {
            state.SkipWithError("zip_read failed");
            return;
        }
        start = Clock::now();
        int const code = run({ "unzip", "-q", "-o", "many.zip", "-d", "theirs" }, f.dir);
        unzip_ms += ms_since(start);
        if (code != 0) {
            state.SkipWithError("unzip failed");
            return;
        }
        state.PauseTiming();
        fs::remove_all(f.dir / "ours", ignored);
        fs::remove_all(f.dir / "theirs", ignored);
        state.ResumeTiming();
    }
    double const n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours_ms / n;
    state.counters["unzip_ms"] = unzip_ms / n;
    state.counters["ours_over_unzip"] = ours_ms / unzip_ms;
}
BENCHMARK(UnpackBesideUnzip)->Unit(benchmark::kMillisecond)->Iterations(quillmont::bench::iterations(5));

}  // namespace

int main(int argc, char** argv) { return quillmont::bench::run_benchmarks({ argv, argv + argc }); }
