// mirel-cli: the dialog's Encode and Decode commands from a terminal or a script.
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/mirel_dlg.h"
#include "cli_args.h"
#include "hiding/capacity.h"
#include "hiding/frame.h"
#include "hiding/load_scope.h"
#include "hiding/method_table.h"
#include "image/formats.h"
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
    std::string methods;
    for (const mirel::MethodRow& row : mirel::MethodTable()) {
        const bool palette = row.output == mirel::OutputKind::Palette8;
        methods += std::string("                         ") + row.cliName +
                   (palette ? "  8-bit palette output: " + mirel::PaletteOutputExtensions()
                            : "  24-bit output: " + mirel::RgbOutputExtensions()) +
                   "\n";
    }
    std::string readable;
    for (const mirel::ImageFormat& format : mirel::ImageFormats())
        readable += std::string(readable.empty() ? "" : ", ") + format.name;
    std::printf(
        "Usage: %1$s encode --method METHOD [--overwrite | --no-overwrite] CARRIER DATA OUTPUT\n"
        "       %1$s decode [--output PATH] [--overwrite | --no-overwrite] INPUT\n"
        "       %1$s probe INPUT\n"
        "       %1$s capacity CARRIER [DATA]\n"
        "       %1$s --help | --version\n"
        "\n"
        "Hides one data file in a picture and extracts it again.\n"
        "\n"
        "Commands:\n"
        "  encode    hide DATA in CARRIER (%2$s) and write OUTPUT; its extension\n"
        "            chooses the format\n"
        "  decode    find the method INPUT was encoded with and write the hidden file under\n"
        "            its stored name in the current directory\n"
        "  probe     print the method INPUT was encoded with: %3$s\n"
        "            (a sealed picture is found only by decode with its passphrase)\n"
        "  capacity  print how many bytes each method can hide in CARRIER and, with DATA,\n"
        "            whether that file fits\n"
        "\n"
        "Options (before or after the operands):\n"
        "  -m, --method METHOD  one of\n"
        "%4$s"
        "  -o, --output PATH    decode: write the hidden file to PATH instead\n"
        "      --passphrase-file FILE\n"
        "                       the passphrase of the sealed method: the first line of FILE;\n"
        "                       decode then looks for sealed data first. Without it, encode\n"
        "                       --method sealed asks on the terminal (twice, not echoed)\n"
        "      --overwrite      replace an existing output without asking\n"
        "      --no-overwrite   never replace an existing output (nothing is written)\n"
        "  -h, --help           show this help\n"
        "  -V, --version        show the version\n"
        "\n"
        "Without --overwrite or --no-overwrite, encode and decode ask on a terminal before they\n"
        "replace a file, and replace nothing when no terminal can be asked. An output is never\n"
        "the carrier or the data file itself.\n"
        "\n"
        "On success, encode and decode print the full path of the file they wrote.\n"
        "Exit status: 0 success; 1 the operation failed or found nothing; 2 bad usage.\n",
        program.c_str(), readable.c_str(), mirelcli::MethodNameList().c_str(), methods.c_str());
}

// The full path of a file written, for the one-line result.
std::string FullPath(const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

mirel::OverwritePolicy PolicyOf(const CliArgs& args) {
    switch (args.overwrite) {
    case mirelcli::Overwrite::Yes: return mirel::OverwritePolicy::Replace;
    case mirelcli::Overwrite::No: return mirel::OverwritePolicy::Keep;
    case mirelcli::Overwrite::Ask: break;
    }
    return mirel::OverwritePolicy::Ask;
}

// Exit codes come from what happened, never from what was said about it.
int ExitCodeOf(const mirel::Outcome& outcome) { return outcome.ok() ? kExitOk : kExitFailed; }

// Checked before the dialog runs, so that a mistyped name gets a message that names it.
bool ReadableFile(const std::string& program, const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && access(path.c_str(), R_OK) == 0) return true;
    std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), path.c_str(),
                 std::filesystem::exists(path, error) ? "not a readable file" : "no such file");
    return false;
}

// The first line of --passphrase-file, without its line end; the read buffer is wiped. Null (with
// a message) for an unreadable file or an empty passphrase; the passphrase itself is never shown.
bool ReadPassphraseFile(const std::string& program, const CliArgs& args,
                        std::shared_ptr<const mirel::Passphrase>& passphrase) {
    if (!args.passphraseFile) return true;
    const std::string& path = *args.passphraseFile;
    if (!ReadableFile(program, path)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "%s: %s: not a readable file\n", program.c_str(), path.c_str());
        return false;
    }
    std::vector<char> line;
    for (int c; (c = std::fgetc(file)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    std::fclose(file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto read = mirel::Passphrase::From(std::string_view(line.data(), line.size()));
    explicit_bzero(line.data(), line.size());
    if (!read) {
        std::fprintf(stderr, "%s: %s: the first line holds no passphrase (an empty one is refused)\n",
                     program.c_str(), path.c_str());
        return false;
    }
    passphrase = std::make_shared<const mirel::Passphrase>(std::move(*read));
    return true;
}

int Encode(CMirelDlg& dlg, const CliArgs& args, const std::string& program) {
    if (!ReadableFile(program, args.operands[0]) || !ReadableFile(program, args.operands[1])) return kExitFailed;
    mirel::EncodeRequest request{args.operands[0], args.operands[1], args.operands[2],
                                 mirelcli::MethodFromName(*args.method), PolicyOf(args)};
    if (!ReadPassphraseFile(program, args, request.passphrase)) return kExitFailed;
    if (!request.passphrase && mirel::FindMethod(request.method)->needsPassphrase) {
        // Asked here rather than by the dialog, so a missing terminal gets its own message.
        auto typed = dlg.platform().PromptPassphrase("Enter the passphrase to seal the data with", true);
        if (!typed) {
            std::fprintf(stderr, "%s: nothing written: no passphrase (use --passphrase-file FILE or a terminal)\n",
                         program.c_str());
            return kExitFailed;
        }
        request.passphrase = std::make_shared<const mirel::Passphrase>(std::move(*typed));
    }
    const mirel::Outcome outcome = dlg.Encode(request);
    if (outcome.kind == mirel::OutcomeKind::Declined)
        std::fprintf(stderr, "%s: nothing written: %s exists (use --overwrite or another name)\n", program.c_str(),
                     args.operands[2].c_str());
    if (outcome.ok()) std::printf("%s\n", FullPath(outcome.path).c_str());
    return ExitCodeOf(outcome);
}

int Decode(CMirelDlg& dlg, const CliArgs& args, const std::string& program) {
    if (!ReadableFile(program, args.operands[0])) return kExitFailed;
    mirel::DecodeRequest request;
    request.inputFile = args.operands[0];
    request.outputFile = args.output.value_or(std::string());
    request.overwrite = PolicyOf(args);
    if (!ReadPassphraseFile(program, args, request.passphrase)) return kExitFailed;
    const mirel::Outcome outcome = dlg.Decode(request);
    if (outcome.kind == mirel::OutcomeKind::Declined)
        std::fprintf(stderr, "%s: nothing written: the file exists (use --overwrite or --output PATH)\n",
                     program.c_str());
    if (outcome.ok()) std::printf("%s\n", FullPath(outcome.path).c_str());
    return ExitCodeOf(outcome);
}

int Probe(CMirelDlg& dlg, const CliArgs& args, const std::string& program) {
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
    std::printf("%s\n", mirelcli::MethodName(method));
    return kExitOk;
}

int Capacity(CMirelDlg& dlg, const CliArgs& args, const std::string& program) {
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
    for (const mirel::MethodRow& row : mirel::MethodTable()) {
        if (!row.traits) {
            // Its room depends on the pixels and holds no record header: name + data only.
            const mirel::SealedRoom room = mirel::SealedRoomOf(carrier);
            if (room.code != kPicOk) {
                std::printf("%-7s %14s  %s\n", row.cliName, "-", dlg.ErrorText(room.code).c_str());
                continue;
            }
            if (!plan) {
                std::printf("%-7s %14s  %llu\n", row.cliName, "-", static_cast<unsigned long long>(room.bytes));
                continue;
            }
            const bool fits = mirel::SealedFits(room, *plan);
            fitsAny = fitsAny || fits;
            std::printf("%-7s %14s  %s\n", row.cliName, "-",
                        fits ? "yes"
                             : ("no (name + data may be at most " + std::to_string(room.bytes) + " bytes)").c_str());
            continue;
        }
        const std::uint64_t capacity = mirel::RecordCapacity(row, width, height);
        if (!plan) {
            const std::uint64_t rest = capacity > mirel::kPayloadHeaderSize ? capacity - mirel::kPayloadHeaderSize : 0;
            std::printf("%-7s %14llu  %llu\n", row.cliName, static_cast<unsigned long long>(capacity),
                        static_cast<unsigned long long>(rest));
            continue;
        }
        const bool fits = mirel::RecordFits(row, width, height, plan->recordSize);
        fitsAny = fitsAny || fits;
        if (fits) {
            std::printf("%-7s %14llu  yes\n", row.cliName, static_cast<unsigned long long>(capacity));
        } else {
            std::printf("%-7s %14llu  no (needs a picture of at least %llu pixels)\n", row.cliName,
                        static_cast<unsigned long long>(capacity),
                        static_cast<unsigned long long>(mirel::RequiredPixels(row, plan->recordSize)));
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

    mirelcli::TerminalPlatform platform(program, isatty(STDIN_FILENO) && isatty(STDERR_FILENO));
    platform.AllowPassphrasePrompt(args.command == Command::Encode);
    CMirelDlg dlg(platform);
    switch (args.command) {
    case Command::Encode: return Encode(dlg, args, program);
    case Command::Decode: return Decode(dlg, args, program);
    case Command::Probe: return Probe(dlg, args, program);
    case Command::Capacity: return Capacity(dlg, args, program);
    case Command::None: break;
    }
    return kExitUsage;
}
