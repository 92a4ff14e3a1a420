// The palette methods on the 6000 x 4000 BMP photo, beside the library work they cannot avoid:
// read the picture, quantize it, write the 8-bit result. The host does not sleep: the 750 ms
// pause at the end of every run belongs to the dialog, not to the work measured here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "hiding/methods.h"
#include "hiding_workspace.h"
#include "vexaro/vexaro.h"

namespace {

namespace fs = std::filesystem;
using benchhiding::Workspace;

using benchhiding::NoPauseHost;
using benchhiding::Photo;

Workspace& Work() {
    static Workspace work("mirel-palette-bench", mirel::Encode78);
    return work;
}

bool Ready(benchmark::State& state) { return Work().Ready(state); }

// The floor under an encoder: read, quantize to the method's colours, write 8 bits.
void PlainReadQuantizeWrite(benchmark::State& state, int colours) {
    if (!Ready(state)) return;
    const std::string photo = Photo("L.bmp");
    for (auto _ : state) {
        std::uint32_t w = 0, h = 0;
        PicHandle block = PicReadBMP(photo.c_str(), &w, &h);
        const auto* rgb = static_cast<const std::uint8_t*>(PicBlockLock(block));
        std::unique_ptr<std::uint8_t[]> indices(new std::uint8_t[std::size_t{w} * h]);
        PicRGBQuad palette[256] = {};
        if (!rgb || !PicQuantizeRGB(rgb, indices.get(), w, h, colours, palette) ||
            !PicWriteBMP8(Work().scratch.c_str(), indices.get(), w, h, 8, 256, palette))
            state.SkipWithError("plain chain failed");
        PicBlockUnlock(block);
        PicBlockFree(block);
    }
}

void BM_PlainReadQuantize128Write(benchmark::State& state) { PlainReadQuantizeWrite(state, 128); }
void BM_PlainReadQuantize64Write(benchmark::State& state) { PlainReadQuantizeWrite(state, 64); }

void BM_Encode78(benchmark::State& state) {
    if (!Ready(state)) return;
    NoPauseHost host;
    for (auto _ : state)
        if (!mirel::Encode78(host, Photo("L.bmp"), Work().data, Work().scratch).ok()) state.SkipWithError("encode");
}

void BM_Encode68(benchmark::State& state) {
    if (!Ready(state)) return;
    NoPauseHost host;
    for (auto _ : state)
        if (!mirel::Encode68(host, Photo("L.bmp"), Work().data, Work().scratch).ok()) state.SkipWithError("encode");
}

void BM_PlainBmp8Read(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        std::uint32_t w = 0, h = 0;
        PicRGBQuad palette[256];
        PicHandle block = PicReadBMP8(Work().encoded.c_str(), &w, &h, palette);
        if (!block) state.SkipWithError("plain read failed");
        PicBlockFree(block);
    }
}

// Detection's first two probes, then the decoder, as Decode runs them for a 7/8 picture.
void BM_ProbeDecode78(benchmark::State& state) {
    if (!Ready(state)) return;
    NoPauseHost host(Work().extracted);
    const std::string& picture = Work().encoded;
    for (auto _ : state) {
        const bool found = mirel::Probe68(host, picture) == 0 && mirel::Probe78(host, picture) == 1;
        if (!found || !mirel::Decode78(host, picture).ok() || fs::file_size(Work().extracted) != (1u << 20))
            state.SkipWithError("probe + decode failed");
    }
}

BENCHMARK(BM_PlainReadQuantize128Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode78)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PlainReadQuantize64Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode68)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBmp8Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeDecode78)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
