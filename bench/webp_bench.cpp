// Lossless WebP on the 6000 x 4000 photo L: our writer beside the PNG writer, libwebp at the
// method/quality pairs of cwebp's -z presets (how PicWriteWEBP24's setting was chosen), cwebp
// from the shell at our setting, and reading our output back. Output sizes are counters (bytes,
// and relative to PicWritePNG24's file).
//
// Measured on the shared 2-core machine under a load of 7 to 11 (so wall times are inflated;
// CPU time of this process is the fairer column), `MIREL_BENCH_DIR=/tmp/photos
// build/bench/webp_bench`, one iteration each:
//   writer                         CPU s    bytes       vs PNG writer  (two runs where given)
//   PicWritePNG24                  3.7-4.3  29.82 M     1
//   PicWriteWEBP24 (m0 q0)         3.5-3.8  25.39 M     0.851
//   libwebp m0 q0  (cwebp -z 0)    3.5-4.3  25.39 M     0.851
//   libwebp m0 q50                 9.7      25.45 M     0.853
//   libwebp m1 q20 (-z 1)          6.8      23.54 M     0.789
//   libwebp m2 q25 (-z 2)          7.7      23.50 M     0.788
//   libwebp m3 q30 (-z 3)          12.2     23.50 M     0.788
//   libwebp m3 q50 (-z 4)          15.9     23.49 M     0.788
//   libwebp m4 q50 (-z 5)          18.6     23.50 M     0.788
//   libwebp m4 q75 (-z 6)          60.0     23.50 M     0.788
//   cwebp -lossless -exact -m 0 -q 0 from L.ppm: 5.1 s CPU (3.3 user, 1.8 system), same bytes
//   PicReadWEBP of our file: 1.3 s CPU
// Method 0 keeps the PNG writer's speed for a file 15% smaller; every slower setting gains
// only 6% more, for twice the time or more.
#include <benchmark/benchmark.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "vexaro/vexaro.h"

#include "photo_path.h"

namespace {

namespace fs = std::filesystem;

using mirelbench::PhotoPath;

std::string TempPath(const std::string& name) {
    return (fs::temp_directory_path() / ("mirel-webp-bench-" + std::to_string(getpid()) + "-" + name)).string();
}

// The photo's pixels, read once for every benchmark.
struct Photo {
    PicHandle block = nullptr;
    const std::uint8_t* rgb = nullptr;
    std::uint32_t width = 0, height = 0;
    Photo() {
        PicSetPNGGamma(2.2);  // L.png has no gAMA chunk: its pixels are taken as they are
        block = PicReadPNG(PhotoPath("L.png").c_str(), &width, &height);
        if (block) rgb = static_cast<const std::uint8_t*>(PicBlockLock(block));
    }
    ~Photo() { PicBlockFree(block); }
};

const Photo* GetPhoto(benchmark::State& state) {
    static const Photo photo;
    if (photo.rgb) return &photo;
    state.SkipWithError(("cannot read " + PhotoPath("L.png") + " (made by shared/bench/photos.sh)").c_str());
    return nullptr;
}

double g_pngBytes = 0;  // size of PicWritePNG24's file, for the relative counters

void ReportSize(benchmark::State& state, const std::string& path) {
    std::error_code ec;
    const double bytes = static_cast<double>(fs::file_size(path, ec));
    state.counters["out_bytes"] = bytes;
    if (g_pngBytes > 0) state.counters["vs_png_writer"] = bytes / g_pngBytes;
}

void BM_WritePNG24(benchmark::State& state) {
    const Photo* photo = GetPhoto(state);
    if (!photo) return;
    const std::string out = TempPath("w.png");
    for (auto _ : state)
        if (!PicWritePNG24(out.c_str(), photo->rgb, photo->width, photo->height, 0.0))
            return state.SkipWithError("PicWritePNG24 failed");
    g_pngBytes = static_cast<double>(fs::file_size(out));
    ReportSize(state, out);
    fs::remove(out);
}

void BM_WriteWEBP24(benchmark::State& state) {
    const Photo* photo = GetPhoto(state);
    if (!photo) return;
    const std::string out = TempPath("w.webp");
    for (auto _ : state)
        if (!PicWriteWEBP24(out.c_str(), photo->rgb, photo->width, photo->height))
            return state.SkipWithError("PicWriteWEBP24 failed");
    ReportSize(state, out);
}

// Reads the file BM_WriteWEBP24 left.
void BM_ReadWEBP(benchmark::State& state) {
    const std::string in = TempPath("w.webp");
    if (!fs::exists(in)) return state.SkipWithError("run BM_WriteWEBP24 first");
    for (auto _ : state) {
        std::uint32_t w = 0, h = 0;
        PicHandle block = PicReadWEBP(in.c_str(), &w, &h);
        if (!block) return state.SkipWithError("PicReadWEBP failed");
        benchmark::DoNotOptimize(PicBlockLock(block));
        PicBlockFree(block);
    }
    fs::remove(in);
}

// libwebp itself at one method (arg 0) and quality (arg 1), lossless and exact as our writer,
// output to memory; the encoding only, as PicWriteWEBP24 adds just the file writes.
void BM_LibwebpLossless(benchmark::State& state) {
    const Photo* photo = GetPhoto(state);
    if (!photo) return;
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    config.method = static_cast<int>(state.range(0));
    config.quality = static_cast<float>(state.range(1));
    std::size_t bytes = 0;
    for (auto _ : state) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = static_cast<int>(photo->width);
        picture.height = static_cast<int>(photo->height);
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        const bool ok = WebPPictureImportRGB(&picture, photo->rgb, static_cast<int>(photo->width * 3)) &&
                        WebPEncode(&config, &picture);
        bytes = writer.size;
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
        if (!ok) return state.SkipWithError("WebPEncode failed");
    }
    state.counters["out_bytes"] = static_cast<double>(bytes);
    if (g_pngBytes > 0) state.counters["vs_png_writer"] = static_cast<double>(bytes) / g_pngBytes;
}

// cwebp from the shell at PicWriteWEBP24's setting, from the PPM so that reading its input
// costs little.
void BM_CwebpLossless(benchmark::State& state) {
    const std::string in = PhotoPath("L.ppm"), out = TempPath("cwebp.webp");
    if (!fs::exists(in)) return state.SkipWithError(("missing " + in).c_str());
    const std::string command = "cwebp -quiet -lossless -exact -m 0 -q 0 '" + in + "' -o '" + out + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) return state.SkipWithError("cwebp failed");
    ReportSize(state, out);
    fs::remove(out);
}

}  // namespace

BENCHMARK(BM_WritePNG24)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteWEBP24)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadWEBP)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CwebpLossless)->Unit(benchmark::kMillisecond)->Iterations(1);
// cwebp's -z 0 to -z 6 presets (method, quality).
BENCHMARK(BM_LibwebpLossless)
    ->ArgNames({"method", "quality"})
    ->Args({0, 0})
    ->Args({0, 50})
    ->Args({1, 20})
    ->Args({2, 25})
    ->Args({3, 30})
    ->Args({3, 50})
    ->Args({4, 50})
    ->Args({4, 75})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
