// Decoding the largest picture the capture window may hand back (60 MiB of PNG) to RGBA: the
// program's libspng decoder under the capture limits beside libpng's simplified reader on the same
// bytes, one of each per iteration so that the machine's load hits both alike.
//
// The picture is made once, outside the timing: 4096 px wide, rows of noise that barely compress,
// as tall as fits in 60 MiB. `spng_over_libpng` is the figure to watch (at most 1).
#include "platform/files/png.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <random>
#include <string>

namespace {

using namespace quillmont;
using Clock = std::chrono::steady_clock;

// 60 MiB; a short run (the test suite's) decodes 4 MiB, which shows both decoders still work.
std::size_t const kMostBytes = bench::short_run() ? 4'194'304 : 62'914'560;
constexpr int kWidth = 4096;
// What the capture window's pictures are decoded under.
constexpr platform::PngLimits kLimits { .max_width = 16'384, .max_height = 32'768, .max_pixels = 210'000'000 };

// A noise picture of `height` rows: no filter or deflate finds much in it.
std::string noise_png(int height)
{
    auto image = platform::RgbaImage::filled(kWidth, height, 0);
    std::mt19937 random(7);
    for (auto& byte : image.pixels)
        byte = static_cast<std::uint8_t>(random());
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        image.pixels[i] = 255;
    auto encoded = platform::encode_png(image);
    return encoded ? *encoded : std::string();
}

// The tallest noise picture within 60 MiB, made on first use: the height is scaled from a first
// try by its bytes per row, then lowered until it fits.
std::string const& picture()
{
    static std::string const bytes = [] {
        int height = 1024;
        std::string png = noise_png(height);
        if (png.empty())
            return png;
        height = static_cast<int>(static_cast<double>(height) * static_cast<double>(kMostBytes) / static_cast<double>(png.size())) - 8;
        png = noise_png(height);
        while (!png.empty() && png.size() > kMostBytes) {
            height -= 16;
            png = noise_png(height);
        }
        return png;
    }();
    return bytes;
}

std::expected<double, std::string> spng_ms()
{
    auto const& bytes = picture();
    auto const t0 = Clock::now();
    auto image = platform::decode_png(bytes, kLimits);
    auto const t1 = Clock::now();
    if (!image)
        return std::unexpected("libspng: " + image.error());
    benchmark::DoNotOptimize(image->pixels.data());
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

std::expected<double, std::string> libpng_ms()
{
    auto const& bytes = picture();
    auto const t0 = Clock::now();
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected(std::string("libpng: ") + image.message);
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::string error = image.message;
        png_image_free(&image);
        return std::unexpected("libpng: " + error);
    }
    auto const t1 = Clock::now();
    benchmark::DoNotOptimize(pixels.data());
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void DecodeSpng(benchmark::State& state)
{
    for (auto _ : state) {
        auto ms = spng_ms();
        if (!ms) {
            state.SkipWithError(ms.error().c_str());
            return;
        }
        state.SetIterationTime(*ms / 1000.0);
    }
    state.counters["png_mib"] = static_cast<double>(picture().size()) / (1024.0 * 1024.0);
}

void DecodeLibpng(benchmark::State& state)
{
    for (auto _ : state) {
        auto ms = libpng_ms();
        if (!ms) {
            state.SkipWithError(ms.error().c_str());
            return;
        }
        state.SetIterationTime(*ms / 1000.0);
    }
    state.counters["png_mib"] = static_cast<double>(picture().size()) / (1024.0 * 1024.0);
}

void SpngOverLibpng(benchmark::State& state)
{
    double spng_total = 0;
    double libpng_total = 0;
    for (auto _ : state) {
        auto spng = spng_ms();
        auto libpng = libpng_ms();
        if (!spng || !libpng) {
            state.SkipWithError((spng ? libpng.error() : spng.error()).c_str());
            return;
        }
        spng_total += *spng;
        libpng_total += *libpng;
        state.SetIterationTime((*spng + *libpng) / 1000.0);
    }
    auto const n = static_cast<double>(state.iterations());
    state.counters["spng_ms"] = spng_total / n;
    state.counters["libpng_ms"] = libpng_total / n;
    state.counters["spng_over_libpng"] = spng_total / libpng_total;
    state.counters["png_mib"] = static_cast<double>(picture().size()) / (1024.0 * 1024.0);
}

BENCHMARK(DecodeSpng)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(2.0));
BENCHMARK(DecodeLibpng)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(2.0));
BENCHMARK(SpngOverLibpng)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(4.0));

}  // namespace

int main(int argc, char** argv) { return quillmont::bench::run_benchmarks({ argv, argv + argc }); }
