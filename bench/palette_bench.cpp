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
#include "vexaro/vexaro.h"

namespace {

namespace fs = std::filesystem;

class NoPauseHost final : public mirel::HidingHost {
public:
    explicit NoPauseHost(std::string output = {}) : output_(std::move(output)) {}
    void ResetProgress() override {}
    void StepProgress() override {}
    void SetStatus(const std::string&) override {}
    void ShowMessage(const std::string& text) override { lastMessage = text; }
    std::string ResolveOutputName(const std::string&) override { return output_; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void Pause(int) override {}
    std::string lastMessage;

private:
    std::string output_;
};

std::string Photo(const char* name) {
    const char* dir = std::getenv("MIREL_BENCH_DIR");
    return std::string(dir && *dir ? dir : "/tmp/mirel-photos") + "/" + name;
}

// A private folder with a 1 MB data file and the picture encoded once by 7/8.
struct Workspace {
    fs::path dir;
    std::string data, encoded, scratch, extracted;
    bool ok = false;

    Workspace() {
        dir = fs::temp_directory_path() / ("mirel-palette-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        data = (dir / "payload.bin").string();
        encoded = (dir / "encoded.bmp").string();
        scratch = (dir / "scratch.bmp").string();
        extracted = (dir / "extracted.bin").string();
        std::vector<char> bytes(1 << 20);
        std::uint32_t x = 2463534242u;
        for (char& b : bytes) x ^= x << 13, x ^= x >> 17, x ^= x << 5, b = static_cast<char>(x);
        if (FILE* f = std::fopen(data.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        NoPauseHost host;
        ok = mirel::Encode78(host, Photo("L.bmp"), data, encoded) == 0 && host.lastMessage.empty();
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Workspace& Work() {
    static Workspace work;
    return work;
}

bool Ready(benchmark::State& state) {
    if (Work().ok) return true;
    state.SkipWithError("L.bmp is missing or could not be encoded (run shared/bench/photos.sh)");
    return false;
}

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
        if (mirel::Encode78(host, Photo("L.bmp"), Work().data, Work().scratch) != 0) state.SkipWithError("encode");
}

void BM_Encode68(benchmark::State& state) {
    if (!Ready(state)) return;
    NoPauseHost host;
    for (auto _ : state)
        if (mirel::Encode68(host, Photo("L.bmp"), Work().data, Work().scratch) != 0) state.SkipWithError("encode");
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
        if (!found || mirel::Decode78(host, picture) != 0 || fs::file_size(Work().extracted) != (1u << 20))
            state.SkipWithError("probe + decode failed");
    }
}

BENCHMARK(BM_PlainReadQuantize128Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode78)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadQuantize64Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode68)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBmp8Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeDecode78)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
