// Helpers shared by the tests: temporary folders, files, external commands and oracles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Path of a file of the third-party corpus in tests/corpus, e.g. Corpus("bmp/bmpsuite/g/rgb24.bmp").
std::string Corpus(const std::string& relative);

std::vector<std::uint8_t> ReadFile(const std::string& path);
// Bytes that look random and come out the same for the same seed.
std::vector<std::uint8_t> Noise(std::size_t count, std::uint32_t seed);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// True when a program of that name is on PATH.
bool HaveTool(const std::string& name);

// The test command installs every program the tests run, so a missing one fails the test and
// names the package that brings it; a skip here would hide a broken setup.
#define MIREL_REQUIRE_TOOL(name, package)                                                          \
    do {                                                                                           \
        if (!testsupport::HaveTool(name))                                                          \
            GTEST_FAIL() << (name) << " is missing: scripts/setup.sh test installs it (Debian package " \
                         << (package) << ")";                                                      \
    } while (false)

// Quotes a word for /bin/sh.
std::string ShellQuote(const std::string& word);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output only
};
// Runs a /bin/sh command line; standard error goes to the test's own.
CommandResult Run(const std::string& commandLine);

// A decoded picture: RGB bytes, rows top to bottom.
struct RgbPicture {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Parses a binary PPM (P6, maxval 255).
RgbPicture ParsePpm(const std::string& bytes);
// First image of a file as decoded by ImageMagick (/usr/bin/convert) or by Pillow.
RgbPicture DecodeWithImageMagick(const std::string& path);
RgbPicture DecodeWithPillow(const std::string& path);
// The first image of each file, decoded by one Pillow process (its start-up is the slow part);
// a file Pillow refuses gives a picture with ok false.
std::vector<RgbPicture> DecodeManyWithPillow(const std::vector<std::string>& paths);
// Writes an RGB picture as a binary PPM, for the oracles to read.
void WritePpm(const std::string& path, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb);

}  // namespace testsupport
