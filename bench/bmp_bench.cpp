// Reading and writing a 6000 x 4000 24-bit BMP, beside ImageMagick's convert doing the same
// round trip on the same file in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "vexaro/vexaro.h"

#include "photo_path.h"

namespace {

using mirelbench::PhotoPath;

// The process id keeps two runs at the same time from writing to one file.
std::string OutputPath() {
    return (std::filesystem::temp_directory_path() / ("mirel-bmp-bench-" + std::to_string(getpid()) + ".bmp")).string();
}

// On false the benchmark is already marked as skipped, so the caller just returns before its
// timing loop.
bool HavePhoto(benchmark::State& state, const std::string& path) {
    if (std::filesystem::exists(path)) return true;
    state.SkipWithError(("missing " + path + " (made by shared/bench/photos.sh)").c_str());
    return false;
}

void BM_ReadBMP24(benchmark::State& state) {
    const std::string in = PhotoPath("L.bmp");
    if (!HavePhoto(state, in)) return;
    for (auto _ : state) {
        std::uint32_t w = 0, h = 0;
        PicHandle block = PicReadBMP(in.c_str(), &w, &h);
        if (!block) return state.SkipWithError("PicReadBMP failed");
        benchmark::DoNotOptimize(PicBlockLock(block));
        PicBlockFree(block);
    }
    // One pass counts as 6000 * 4000 * 3 = 72,000,000 bytes. The size is written out because w and
    // h live inside the loop, so it must change with the photo.
    state.SetBytesProcessed(state.iterations() * std::int64_t{6000} * 4000 * 3);
}

void BM_WriteBMP24(benchmark::State& state) {
    const std::string in = PhotoPath("L.bmp"), out = OutputPath();
    if (!HavePhoto(state, in)) return;
    std::uint32_t w = 0, h = 0;
    // The picture is read once before the loop, so only the writing is timed. The block must stay
    // until the loop ends, because rgb points into it.
    PicHandle block = PicReadBMP(in.c_str(), &w, &h);
    if (!block) return state.SkipWithError("PicReadBMP failed");
    const auto* rgb = static_cast<const std::uint8_t*>(PicBlockLock(block));
    for (auto _ : state) {
        if (!PicWriteBMP24(out.c_str(), rgb, w, h)) state.SkipWithError("PicWriteBMP24 failed");
    }
    PicBlockFree(block);
    std::remove(out.c_str());
    state.SetBytesProcessed(state.iterations() * std::int64_t{w} * h * 3);
}

void BM_RoundTripBMP24(benchmark::State& state) {
    const std::string in = PhotoPath("L.bmp"), out = OutputPath();
    if (!HavePhoto(state, in)) return;
    for (auto _ : state) {
        std::uint32_t w = 0, h = 0;
        PicHandle block = PicReadBMP(in.c_str(), &w, &h);
        if (!block) return state.SkipWithError("PicReadBMP failed");
        const bool ok = PicWriteBMP24(out.c_str(), static_cast<const std::uint8_t*>(PicBlockLock(block)), w, h);
        // Freed before ok is tested, so a failed write doesn't leave the block behind.
        PicBlockFree(block);
        if (!ok) return state.SkipWithError("PicWriteBMP24 failed");
    }
    std::remove(out.c_str());
}

// The same round trip by ImageMagick, as the figure to compare with.
void BM_ImageMagickRoundTripBMP24(benchmark::State& state) {
    const std::string in = PhotoPath("L.bmp"), out = OutputPath();
    if (!HavePhoto(state, in)) return;
    const std::string command = "/usr/bin/convert '" + in + "' '" + out + "'";
    for (auto _ : state) {
        // The time includes starting a shell and convert, which the in-process round trip doesn't
        // have.
        if (std::system(command.c_str()) != 0) return state.SkipWithError("convert failed");
    }
    std::remove(out.c_str());
}

}  // namespace

// Wall time is used throughout because convert runs in a child process, whose CPU time wouldn't
// show in this one's.
BENCHMARK(BM_ReadBMP24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteBMP24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTripBMP24)->Unit(benchmark::kMillisecond)->UseRealTime();
// Three fixed runs, in place of a count the library picks by itself.
BENCHMARK(BM_ImageMagickRoundTripBMP24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
