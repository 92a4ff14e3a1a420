#include "test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

namespace testsupport {

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "mirel-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string Corpus(const std::string& relative) { return std::string(MIREL_CORPUS_DIR) + "/" + relative; }

std::vector<std::uint8_t> Noise(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

bool HaveTool(const std::string& name) { return Run("command -v " + ShellQuote(name) + " >/dev/null 2>&1").exitCode == 0; }

CommandResult Run(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 65536> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RgbPicture ParsePpm(const std::string& bytes) {
    RgbPicture picture;
    std::istringstream in(bytes);
    std::string magic;
    unsigned maxval = 0;
    // Header fields may be separated by comment lines (ImageMagick writes one for GIF comments).
    auto skipComments = [&in] {
        while (in >> std::ws && in.peek() == '#') in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    };
    in >> magic;
    skipComments();
    in >> picture.width;
    skipComments();
    in >> picture.height;
    skipComments();
    in >> maxval;
    if (!in || magic != "P6" || maxval != 255) return picture;
    in.get();  // the single white-space byte before the samples
    const size_t size = size_t{picture.width} * picture.height * 3;
    const size_t offset = static_cast<size_t>(in.tellg());
    if (bytes.size() < offset + size) return picture;
    picture.rgb.assign(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + size));
    picture.ok = true;
    return picture;
}

RgbPicture DecodeWithImageMagick(const std::string& path) {
    return ParsePpm(Run("/usr/bin/convert " + ShellQuote(path + "[0]") + " -depth 8 ppm:- 2>/dev/null").output);
}

RgbPicture DecodeWithPillow(const std::string& path) {
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % im.size + im.tobytes())\n";
    return ParsePpm(Run("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(path) + " 2>/dev/null").output);
}

std::vector<RgbPicture> DecodeManyWithPillow(const std::vector<std::string>& paths) {
    // Each answer is a line with the byte count (0 for a refusal), then that many bytes of PPM.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "out = sys.stdout.buffer\n"
        "for path in sys.argv[1:]:\n"
        "    try:\n"
        "        im = Image.open(path).convert('RGB')\n"
        "        ppm = b'P6\\n%d %d\\n255\\n' % im.size + im.tobytes()\n"
        "    except Exception:\n"
        "        ppm = b''\n"
        "    out.write(b'%d\\n' % len(ppm) + ppm)\n";
    std::string command = "/usr/bin/python3 -c " + ShellQuote(script);
    for (const auto& path : paths) command += " " + ShellQuote(path);
    const std::string output = Run(command + " 2>/dev/null").output;
    std::vector<RgbPicture> pictures;
    std::size_t at = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::size_t eol = output.find('\n', at);
        if (eol == std::string::npos) {
            pictures.emplace_back();
            continue;
        }
        const std::size_t length = std::stoul(output.substr(at, eol - at));
        pictures.push_back(length ? ParsePpm(output.substr(eol + 1, length)) : RgbPicture{});
        at = eol + 1 + length;
    }
    return pictures;
}

void WritePpm(const std::string& path, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb), static_cast<std::streamsize>(size_t{width} * height * 3));
}

}  // namespace testsupport
