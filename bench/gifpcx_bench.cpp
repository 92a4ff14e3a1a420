// GIF and PCX on the 6000 x 4000 photo L reduced to 128 colours: our decoder beside giflib (in
// this process) and ImageMagick; our encoders beside ImageMagick writing the same picture, with
// the file sizes as counters. ImageMagick makes the 128-colour picture once, before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "vexaro/vexaro.h"

#ifdef MIREL_HAVE_GIFLIB
#include <gif_lib.h>
#endif

#include "photo_path.h"

namespace {

namespace fs = std::filesystem;

using mirelbench::PhotoPath;

fs::path WorkDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("mirel-gifpcx-bench-" + std::to_string(getuid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string OutputPath(const char* ext) {
    return (WorkDir() / ("out-" + std::to_string(getpid()) + ext)).string();
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// CPU seconds used by finished child processes so far. On a shared machine the wall time of a
// command says little; its CPU time is the figure to set beside our in-process CPU time.
double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a command once per iteration and reports its CPU time per run as child_cpu_ms.
void TimeCommand(benchmark::State& state, const std::string& command) {
    const double before = ChildCpuSeconds();
    for (auto _ : state) {
        if (!Shell(command)) return state.SkipWithError(("failed: " + command).c_str());
    }
    state.counters["child_cpu_ms"] = (ChildCpuSeconds() - before) * 1000.0 / static_cast<double>(state.iterations());
}

// L reduced to 128 colours by ImageMagick, as a GIF (ImageMagick's own LZW) and as a PPM of the
// same pixels; both made once and kept between runs.
struct Quantized {
    bool ok = false;
    std::string gif, ppm;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> indices;
    std::vector<PicRGBQuad> palette = std::vector<PicRGBQuad>(256, PicRGBQuad{0, 0, 0, 0});
};

const Quantized& L128() {
    static const Quantized q = [] {
        Quantized r;
        r.gif = (WorkDir() / "L128.gif").string();
        r.ppm = (WorkDir() / "L128.ppm").string();
        const std::string source = PhotoPath("L.ppm");
        if (!fs::exists(r.gif) &&
            !Shell("/usr/bin/convert '" + source + "' -colors 128 '" + r.gif + ".tmp.gif' && mv '" + r.gif +
                   ".tmp.gif' '" + r.gif + "'"))
            return r;
        if (!fs::exists(r.ppm) && !Shell("/usr/bin/convert '" + r.gif + "' '" + r.ppm + "'")) return r;
        PicHandle block = PicReadGIF8(r.gif.c_str(), &r.width, &r.height, nullptr, r.palette.data());
        if (!block) return r;
        const auto* p = static_cast<const std::uint8_t*>(PicBlockLock(block));
        r.indices.assign(p, p + PicBlockSize(block));
        PicBlockFree(block);
        r.ok = true;
        return r;
    }();
    return q;
}

bool Ready(benchmark::State& state) {
    if (L128().ok) return true;
    state.SkipWithError("no 128-colour L (needs /tmp/mirel-photos/L.ppm from shared/bench/photos.sh)");
    return false;
}

void SetFileSize(benchmark::State& state, const std::string& path) {
    std::error_code ec;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(path, ec));
}

// ---------------------------------------------------------------------------------------------
// Decoding

void BM_DecodeGIF8_Mirel(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        std::uint32_t w, h;
        PicRGBQuad palette[256];
        PicHandle block = PicReadGIF8(L128().gif.c_str(), &w, &h, nullptr, palette);
        if (!block) return state.SkipWithError("PicReadGIF8 failed");
        benchmark::DoNotOptimize(PicBlockLock(block));
        PicBlockFree(block);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{L128().width} * L128().height);
}

void BM_DecodeGIF_MirelRGB(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        std::uint32_t w, h;
        PicHandle block = PicReadGIF(L128().gif.c_str(), &w, &h, nullptr);
        if (!block) return state.SkipWithError("PicReadGIF failed");
        benchmark::DoNotOptimize(PicBlockLock(block));
        PicBlockFree(block);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{L128().width} * L128().height);
}

#ifdef MIREL_HAVE_GIFLIB
// giflib's whole-file read to indices, the library behind gif2rgb.
bool GiflibIndices(const std::string& path, std::vector<std::uint8_t>* out) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return false;
    const bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok && out) {
        const SavedImage& image = gif->SavedImages[0];
        out->assign(image.RasterBits,
                    image.RasterBits + std::size_t(image.ImageDesc.Width) * std::size_t(image.ImageDesc.Height));
    }
    DGifCloseFile(gif, &error);
    return ok;
}

void BM_DecodeGIF8_Giflib(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        if (!GiflibIndices(L128().gif, nullptr)) return state.SkipWithError("giflib failed");
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{L128().width} * L128().height);
}
#endif

// ImageMagick decoding to nothing ("null:" writes no file).
void BM_DecodeGIF_ImageMagick(benchmark::State& state) {
    if (!Ready(state)) return;
    TimeCommand(state, "/usr/bin/convert '" + L128().gif + "' null:");
}

// giflib's converter program, for the record: it also writes 72 MB of RGB (to /dev/null).
void BM_DecodeGIF_Gif2rgb(benchmark::State& state) {
    if (!Ready(state)) return;
    TimeCommand(state, "/usr/bin/gif2rgb -1 -o /dev/null '" + L128().gif + "'");
}

// ---------------------------------------------------------------------------------------------
// Encoding the 128-colour picture

void BM_EncodeGIF8_Mirel(benchmark::State& state) {
    if (!Ready(state)) return;
    const Quantized& q = L128();
    const std::string out = OutputPath(".gif");
    for (auto _ : state) {
        if (!PicWriteGIF8(out.c_str(), q.indices.data(), q.width, q.height, 0, -1, q.palette.data()))
            return state.SkipWithError("PicWriteGIF8 failed");
    }
    SetFileSize(state, out);
    std::remove(out.c_str());
    state.SetItemsProcessed(state.iterations() * std::int64_t{q.width} * q.height);
}

void BM_EncodePCX8_Mirel(benchmark::State& state) {
    if (!Ready(state)) return;
    const Quantized& q = L128();
    const std::string out = OutputPath(".pcx");
    for (auto _ : state) {
        if (!PicWritePCX8(out.c_str(), q.indices.data(), q.width, q.height, q.palette.data()))
            return state.SkipWithError("PicWritePCX8 failed");
    }
    SetFileSize(state, out);
    std::remove(out.c_str());
    state.SetItemsProcessed(state.iterations() * std::int64_t{q.width} * q.height);
}

// ImageMagick writing the same 128 colours from an uncompressed PPM; the read of that PPM alone
// is timed too (BM_ReadPPM_ImageMagick) to show how much of the figure is the encoding.
void ImageMagickWrite(benchmark::State& state, const char* ext, const char* options) {
    if (!Ready(state)) return;
    const std::string out = OutputPath(ext);
    TimeCommand(state, "/usr/bin/convert '" + L128().ppm + "' " + options + " '" + out + "'");
    SetFileSize(state, out);
    std::remove(out.c_str());
}

void BM_EncodeGIF_ImageMagick(benchmark::State& state) { ImageMagickWrite(state, ".gif", ""); }
void BM_EncodePCX8_ImageMagick(benchmark::State& state) { ImageMagickWrite(state, ".pcx", "-type Palette"); }

void BM_ReadPPM_ImageMagick(benchmark::State& state) {
    if (!Ready(state)) return;
    TimeCommand(state, "/usr/bin/convert '" + L128().ppm + "' null:");
}

// ---------------------------------------------------------------------------------------------
// 24 megapixels of one colour with a few lone pixels near the end: a handful of long runs and
// forced clears. Timed, then read back by our reader and (when linked) giflib, index for index.

void BM_EncodeGIF8_OneColourWithLonePixels(benchmark::State& state) {
    const std::uint32_t w = 6000, h = 4000;
    std::vector<std::uint8_t> pixels(std::size_t{w} * h, 17);
    for (std::size_t back : {1, 2, 3, 1000, 6001, 12345}) pixels[pixels.size() - back] = 200;
    std::vector<PicRGBQuad> palette(256);
    for (unsigned i = 0; i < 256; ++i) palette[i] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2), 0};
    const std::string out = OutputPath(".gif");
    for (auto _ : state) {
        if (!PicWriteGIF8(out.c_str(), pixels.data(), w, h, 0, -1, palette.data()))
            return state.SkipWithError("PicWriteGIF8 failed");
    }
    SetFileSize(state, out);
    std::uint32_t rw = 0, rh = 0;
    PicRGBQuad back[256];
    PicHandle block = PicReadGIF8(out.c_str(), &rw, &rh, nullptr, back);
    const bool oursOk = block && PicBlockSize(block) == pixels.size() &&
                        std::equal(pixels.begin(), pixels.end(), static_cast<const std::uint8_t*>(PicBlockLock(block)));
    PicBlockFree(block);
#ifdef MIREL_HAVE_GIFLIB
    std::vector<std::uint8_t> theirs;
    const bool giflibOk = GiflibIndices(out, &theirs) && theirs == pixels;
#else
    const bool giflibOk = true;
#endif
    std::remove(out.c_str());
    if (!oursOk) return state.SkipWithError("our reader does not give the pixels back");
    if (!giflibOk) return state.SkipWithError("giflib does not give the pixels back");
    state.SetItemsProcessed(state.iterations() * std::int64_t{w} * h);
}

}  // namespace

// In-process figures run on CPU time (the table shows wall time beside it); commands run a fixed
// three times each and report their CPU time as child_cpu_ms.
BENCHMARK(BM_DecodeGIF8_Mirel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGIF_MirelRGB)->Unit(benchmark::kMillisecond);
#ifdef MIREL_HAVE_GIFLIB
BENCHMARK(BM_DecodeGIF8_Giflib)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_DecodeGIF_ImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeGIF_Gif2rgb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodeGIF8_Mirel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGIF_ImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodePCX8_Mirel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePCX8_ImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadPPM_ImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodeGIF8_OneColourWithLonePixels)->Unit(benchmark::kMillisecond);
