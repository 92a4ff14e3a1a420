// Quantizing the benchmark photos to 128 colours, as the 7/8 palette method does: the call alone,
// and the whole job of `convert L.ppm -dither FloydSteinberg -colors 128 out.bmp` (read the PPM,
// quantize, write an 8-bit BMP). Set MIREL_QUANTIZE_OUT to a path to keep the 8-bit BMP of the
// large photo; bench/quantize_compare.sh does that beside ImageMagick and pngquant.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "vexaro/vexaro.h"

namespace {

struct Photo {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

std::string PhotoDir() {
    const char* dir = std::getenv("MIREL_BENCH_DIR");
    return dir && *dir ? dir : "/tmp/mirel-photos";
}

// Binary PPM with maxval 255 and no comments, as the photo script writes it.
Photo ReadPpm(const std::string& path) {
    Photo photo;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned maxval = 0;
    in >> magic >> photo.width >> photo.height >> maxval;
    in.get();
    if (!in || magic != "P6" || maxval != 255) return Photo{};
    photo.rgb.resize(std::size_t{photo.width} * photo.height * 3);
    in.read(reinterpret_cast<char*>(photo.rgb.data()), static_cast<std::streamsize>(photo.rgb.size()));
    if (!in) return Photo{};
    return photo;
}

const Photo& Load(const char* name) {
    static Photo photos[2];
    Photo& photo = photos[name[0] == 'L' ? 0 : 1];
    if (photo.rgb.empty()) photo = ReadPpm(PhotoDir() + "/" + name + ".ppm");
    return photo;
}

void BM_Quantize(benchmark::State& state, const char* name, int colours) {
    const Photo& photo = Load(name);
    if (photo.rgb.empty()) {
        state.SkipWithError("photo missing: run shared/bench/photos.sh");
        return;
    }
    std::vector<std::uint8_t> indices(std::size_t{photo.width} * photo.height);
    PicRGBQuad palette[256] = {};
    for (auto _ : state) {
        if (!PicQuantizeRGB(photo.rgb.data(), indices.data(), photo.width, photo.height, colours, palette)) {
            state.SkipWithError("quantizing failed");
            return;
        }
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(indices.size()));
}

// Read the PPM from disk, quantize, write the 8-bit BMP: the same job as the convert command.
void BM_QuantizeFileToFile(benchmark::State& state, const char* name) {
    const std::string input = PhotoDir() + "/" + name + ".ppm";
    const char* keep = std::getenv("MIREL_QUANTIZE_OUT");
    const std::string output = keep && *keep ? keep : "/tmp/mirel-quantize-bench-" + std::to_string(getpid()) + ".bmp";
    for (auto _ : state) {
        const Photo photo = ReadPpm(input);
        if (photo.rgb.empty()) {
            state.SkipWithError("photo missing: run shared/bench/photos.sh");
            return;
        }
        std::vector<std::uint8_t> indices(std::size_t{photo.width} * photo.height);
        PicRGBQuad palette[256] = {};
        if (!PicQuantizeRGB(photo.rgb.data(), indices.data(), photo.width, photo.height, 128, palette) ||
            !PicWriteBMP8(output.c_str(), indices.data(), photo.width, photo.height, 8, 128, palette)) {
            state.SkipWithError("quantizing or writing failed");
            return;
        }
    }
    if (!(keep && *keep)) std::remove(output.c_str());
}

BENCHMARK_CAPTURE(BM_Quantize, L_128, "L", 128)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_QuantizeFileToFile, L_128, "L")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Quantize, M_128, "M", 128)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quantize, M_64, "M", 64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quantize, M_256, "M", 256)->Unit(benchmark::kMillisecond);

}  // namespace
