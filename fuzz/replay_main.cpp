// Feeds files, or every file below folders, to a fuzz entry point once each.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Runs a fuzz target over saved inputs: main takes the arguments in order and Replay hands over
// each file's bytes in the same process, so an abort in the target ends the run at that input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

static void Replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // An empty file gives an empty vector, so the target must accept size 0.
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) Replay(entry.path()), ++count;
        } else if (fs::is_regular_file(arg)) {
            Replay(arg), ++count;
        } else {
            // Stops at once: earlier arguments have already been replayed, and no total is
            // printed.
            std::fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 1;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // Zero inputs counts as failure, so an empty folder cannot pass for a successful replay.
    return count > 0 ? 0 : 1;
}
