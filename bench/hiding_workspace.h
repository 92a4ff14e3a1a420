// What the hiding benchmarks share: a host that never pauses, the photo folder, and a private
// folder with a 1 MB data file and the photo encoded once by the method under test.
#pragma once

#include "photo_path.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "hiding/methods.h"

namespace benchhiding {

namespace fs = std::filesystem;

// The 750 ms pause at the end of every run belongs to the dialog, not to the work measured.
class NoPauseHost final : public mirel::HidingHost {
public:
    explicit NoPauseHost(std::string output = {}) : output_(std::move(output)) {}
    void ResetProgress() override {}
    void StepProgress() override {}
    void SetStatus(const std::string&) override {}
    std::string ResolveOutputName(const std::string&, const std::string&) override { return output_; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void Pause(int) override {}

private:
    std::string output_;
};

inline std::string Photo(const char* name) { return mirelbench::PhotoPath(name); }

using EncodeFn = mirel::Outcome (*)(mirel::HidingHost&, const std::string&, const std::string&, const std::string&);

struct Workspace {
    fs::path dir;
    std::string data, encoded, scratch, extracted;
    bool ok = false;

    Workspace(const char* name, EncodeFn encode) {
        dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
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
        ok = encode(host, Photo("L.bmp"), data, encoded).ok();
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    bool Ready(benchmark::State& state) const {
        if (ok) return true;
        state.SkipWithError("L.bmp is missing or could not be encoded (run shared/bench/photos.sh)");
        return false;
    }
};

}  // namespace benchhiding
