// mirel-cli: the dialog's Encode and Decode commands from a terminal or a script.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/mirel_dlg.h"
#include "cli_args.h"
#include "hiding/capacity.h"
#include "hiding/frame.h"
#include "hiding/load_scope.h"
#include "hiding/methods.h"
#include "image/rgb_image.h"
#include "mirel_version.h"
#include "terminal_platform.h"

namespace {

using mirelcli::CliArgs;
using mirelcli::Command;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void PrintHelp(const std::string& program) {
    std::printf(
        "Usage: %1$s encode --method METHOD CARRIER DATA OUTPUT\n"
        "       %1$s decode [--output PATH] [--overwrite | --no-overwrite] INPUT\n"
        "       %1$s probe INPUT\n"
        "       %1$s capacity CARRIER [DATA]\n"
        "       %1$s --help | --version\n"
        "\n"
        "Hides one data file in a picture and extracts it again.\n"
        "\n"
        "Commands:\n"
        "  encode    hide DATA in CARRIER (any BMP, JPEG, PCX, GIF, PNG or TIFF) and write\n"
        "            OUTPUT; its extension chooses the format (.bmp, .pcx, .gif, .png, .tif)\n"
        "  decode    find the method INPUT was encoded with and write the hidden file under\n"
        "            its stored name in the current directory\n"
        "  probe     print the method INPUT was encoded with: 7/8, 6/8, 886, 777 or 666\n"
        "  capacity  print how many bytes each method can hide in CARRIER and, with DATA,\n"
        "            whether that file fits\n"
        "\n"
        "Options (before or after the operands):\n"
        "  -m, --method METHOD  7/8 or 6/8 (8-bit palette output: BMP, PCX, GIF), or\n"
        "                       886, 777 or 666 (24-bit output: BMP, PCX, PNG, TIFF)\n"
        "  -o, --output PATH    decode: write the hidden file to PATH instead\n"
        "      --overwrite      decode: replace an existing file without asking\n"
        "      --no-overwrite   decode: never replace an existing file (nothing is written)\n"
        "  -h, --help           show this help\n"
        "  -V, --version        show the version\n"
        "\n"
        "Without --overwrite or --no-overwrite, decode asks on a terminal before it replaces a\n"
        "file, and replaces nothing when no terminal can be asked.\n"
        "\n"
        "Exit status: 0 success; 1 the operation failed or found nothing; 2 bad usage.\n",
        program.c_str());
}

// The dialog, with decode's output name chosen on the command line when one was given; the
// overwrite question then concerns that name.
class CliDialog : public CMirelDlg {
public:
    CliDialog(mirel::Platform& platform, std::optional<std::string> output)
        : CMirelDlg(platform), output_(std::move(output)) {}

    std::string ResolveOutputName(const std::string& name) override {
        return CMirelDlg::ResolveOutputName(output_ ? *output_ : name);
    }

private:
    std::optional<std::string> output_;
};

// Checked before the dialog runs, so that a mistyped name gets a message that names it.
bool ReadableFile(const std::string& program, const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && access(path.c_str(), R_OK) == 0) return true;
    std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), path.c_str(),
                 std::filesystem::exists(path, error) ? "not a readable file" : "no such file");
    return false;
}

int Encode(CliDialog& dlg, mirelcli::TerminalPlatform& platform, const CliArgs& args, const std::string& program) {
    if (!ReadableFile(program, args.operands[0]) || !ReadableFile(program, args.operands[1])) return kExitFailed;
    mirel::DialogFields fields;
    fields.imageFile = args.operands[0];
    fields.dataFile = args.operands[1];
    fields.outputFile = args.operands[2];
    fields.method = mirelcli::MethodFromName(*args.method);
    platform.SetControls(fields);
    dlg.OnEncode();
    return platform.warningsShown() ? kExitFailed : kExitOk;
}

int Decode(CliDialog& dlg, mirelcli::TerminalPlatform& platform, const CliArgs& args, const std::string& program) {
    if (!ReadableFile(program, args.operands[0])) return kExitFailed;
    mirel::DialogFields fields;
    fields.inputFile = args.operands[0];
    platform.SetControls(fields);
    dlg.OnDecode();
    if (platform.warningsShown()) return kExitFailed;
    if (platform.extracted().empty()) {
        if (platform.declinedOverwrite())
            std::fprintf(stderr, "%s: nothing written: the file exists (use --overwrite or --output PATH)\n",
                         program.c_str());
        else
            std::fprintf(stderr, "%s: nothing written\n", program.c_str());
        return kExitFailed;
    }
    std::printf("%s\n", platform.extracted().c_str());
    return kExitOk;
}

int Probe(CliDialog& dlg, mirelcli::TerminalPlatform& platform, const CliArgs& args, const std::string& program) {
    if (!ReadableFile(program, args.operands[0])) return kExitFailed;
    int method = -1;
    {
        mirel::ImageLoadScope shareLoads;
        method = dlg.DetectMethod(args.operands[0]);
    }
    if (method < 0) {
        dlg.ShowMessage("This file was not encoded by Mirel");
        return kExitFailed;
    }
    if (platform.warningsShown()) return kExitFailed;
    std::printf("%s\n", mirelcli::MethodName(method));
    return kExitOk;
}

int Capacity(CliDialog& dlg, const CliArgs& args, const std::string& program) {
    const std::string& carrier = args.operands[0];
    if (!ReadableFile(program, carrier)) return kExitFailed;
    std::uint32_t width = 0, height = 0;
    const PicError sizeError = CRgbImage::ReadImageSize(carrier, width, height);
    if (sizeError != 0 || width == 0 || height == 0) {
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), carrier.c_str(),
                     dlg.ErrorText(sizeError ? sizeError : kPicNotAnImage).c_str());
        return kExitFailed;
    }
    std::printf("%s: %u x %u pixels\n", carrier.c_str(), width, height);

    std::optional<mirel::RecordPlan> plan;
    if (args.operands.size() > 1) {
        if (!ReadableFile(program, args.operands[1])) return kExitFailed;
        plan = mirel::PlanRecord(args.operands[1]);
        if (!plan) {
            std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), args.operands[1].c_str(),
                         dlg.ErrorText(kPicReadFailed).c_str());
            return kExitFailed;
        }
        std::printf("%s: %llu bytes, stored as \"%s\": a record of %llu bytes\n", args.operands[1].c_str(),
                    static_cast<unsigned long long>(plan->dataSize), plan->storedName.c_str(),
                    static_cast<unsigned long long>(plan->recordSize));
    }

    // Capacities count the whole record: a 16-byte header, the file's name with its NUL, and
    // the data.
    std::printf("%-7s %14s  %s\n", "method", "record bytes", plan ? "fits" : "name + data bytes");
    bool fitsAny = false;
    for (int method : {mirel::Palette78, mirel::Palette68, mirel::Rgb886, mirel::Rgb777, mirel::Rgb666}) {
        const auto hiding = static_cast<mirel::HidingMethod>(method);
        const std::uint64_t capacity = mirel::RecordCapacity(hiding, width, height);
        if (!plan) {
            const std::uint64_t rest = capacity > mirel::kPayloadHeaderSize ? capacity - mirel::kPayloadHeaderSize : 0;
            std::printf("%-7s %14llu  %llu\n", mirelcli::MethodName(method), static_cast<unsigned long long>(capacity),
                        static_cast<unsigned long long>(rest));
            continue;
        }
        const bool fits = mirel::RecordFits(hiding, width, height, plan->recordSize);
        fitsAny = fitsAny || fits;
        if (fits) {
            std::printf("%-7s %14llu  yes\n", mirelcli::MethodName(method), static_cast<unsigned long long>(capacity));
        } else {
            std::printf("%-7s %14llu  no (needs a picture of at least %llu pixels)\n", mirelcli::MethodName(method),
                        static_cast<unsigned long long>(capacity),
                        static_cast<unsigned long long>(mirel::RequiredPixels(hiding, plan->recordSize)));
        }
    }
    return !plan || fitsAny ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = mirel::ProgramName(argc > 0 ? argv[0] : "mirel-cli");
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const mirelcli::ParseResult parsed = mirelcli::ParseArgs(words);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.c_str(),
                     parsed.error.c_str(), program.c_str());
        return kExitUsage;
    }
    const CliArgs& args = parsed.args;
    if (args.help) {
        PrintHelp(program);
        return kExitOk;
    }
    if (args.version) {
        std::printf("%s (Mirel) %s\n", program.c_str(), MIREL_VERSION);
        return kExitOk;
    }

    mirelcli::TerminalPlatform platform(program, args.overwrite, isatty(STDIN_FILENO) && isatty(STDERR_FILENO));
    CliDialog dlg(platform, args.output);
    switch (args.command) {
    case Command::Encode: return Encode(dlg, platform, args, program);
    case Command::Decode: return Decode(dlg, platform, args, program);
    case Command::Probe: return Probe(dlg, platform, args, program);
    case Command::Capacity: return Capacity(dlg, args, program);
    case Command::None: break;
    }
    return kExitUsage;
}
