// Hiding in and extracting from the 6000 x 4000 BMP photo, beside a plain read and write of the
// same picture. The host does not sleep: the 750 ms pause at the end of every run belongs to the
// dialog, not to the work measured here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "hiding/load_scope.h"
#include "hiding/methods.h"
#include "hiding_workspace.h"
#include "vexaro/vexaro.h"

namespace {

namespace fs = std::filesystem;
using benchhiding::Workspace;

using benchhiding::NoPauseHost;
using benchhiding::Photo;

// Built on the first call, which Ready makes ahead of the timed loops, so writing the payload and
// the first encode are not measured. As a static it serves every benchmark here, and its
// destructor removes the folder at exit.
Workspace& Work() {
    static Workspace work("mirel-bench", mirel::Encode666);
    return work;
}

// On false the state already carries the error, so the caller only has to return.
bool Ready(benchmark::State& state) { return Work().Ready(state); }

void BM_PlainBmpReadWrite(benchmark::State& state) {
    if (!Ready(state)) return;
    const std::string photo = Photo("L.bmp");
    for (auto _ : state) {
        std::uint32_t w = 0, h = 0;
        PicHandle block = PicReadBMP(photo.c_str(), &w, &h);
        const auto* rgb = static_cast<const std::uint8_t*>(PicBlockLock(block));
        // The null test comes first so the writer never gets a null pointer. SkipWithError does
        // not leave the scope, so the unlock and free below still run.
        if (!rgb || !PicWriteBMP24(Work().scratch.c_str(), rgb, w, h)) state.SkipWithError("plain read/write failed");
        PicBlockUnlock(block);
        PicBlockFree(block);
    }
}

// Output goes to scratch, not encoded, because the read and decode benchmarks need the encoded
// picture intact.
void BM_Encode666(benchmark::State& state) {
    if (!Ready(state)) return;
    NoPauseHost host;
    for (auto _ : state)
        if (!mirel::Encode666(host, Photo("L.bmp"), Work().data, Work().scratch).ok()) state.SkipWithError("encode");
}

void BM_PlainBmpRead(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        std::uint32_t w = 0, h = 0;
        PicHandle block = PicReadBMP(Work().encoded.c_str(), &w, &h);
        if (!block) state.SkipWithError("plain read failed");
        PicBlockFree(block);
    }
}

// Detection's three 24-bit probes, then the decoder, as Decode runs them.
void ProbeAndDecode(benchmark::State& state, bool shareLoads) {
    if (!Ready(state)) return;
    NoPauseHost host(Work().extracted);
    const std::string& picture = Work().encoded;
    for (auto _ : state) {
        std::unique_ptr<mirel::ImageLoadScope> scope;
        // Held by pointer so one loop body serves both variants. The scope ends with each
        // iteration, so it spans the probe and the decoder but not the next pass.
        if (shareLoads) scope = std::make_unique<mirel::ImageLoadScope>();
        const bool found = mirel::Probe666(host, picture) == 1;
        // The size is checked only after a successful decode, against the 1 << 20 = 1048576
        // payload bytes Workspace generates.
        if (!found || !mirel::Decode666(host, picture).ok() || fs::file_size(Work().extracted) != (1u << 20))
            state.SkipWithError("probe + decode failed");
    }
}

void BM_ProbeDecode666_SharedLoad(benchmark::State& state) { ProbeAndDecode(state, true); }
void BM_ProbeDecode666_SeparateLoads(benchmark::State& state) { ProbeAndDecode(state, false); }

// Wall-clock time decides the iteration count, so waiting on the disk counts too.
BENCHMARK(BM_PlainBmpReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode666)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBmpRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeDecode666_SharedLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeDecode666_SeparateLoads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
