// mirel-cli: the dialog's Encode and Decode commands from a terminal or a script.
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

bool IsStd(const std::string& operand) { return operand == mirelcli::kStdStream; }

// The words of the image library about its last call, for --verbose.
void PrintLibraryDetail(const CliArgs& args, const std::string& program, const std::string& detail) {
    if (args.verbose && !detail.empty()) std::fprintf(stderr, "%s: %s\n", program.c_str(), detail.c_str());
}

// A folder only this process can enter, removed with everything in it when the scope ends; for
// data passing between a standard stream and the dialog, which works on files.
class PrivateTempDir {
public:
    PrivateTempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mirel-cli.XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;  // mkdtemp makes it mode 0700
    }
    ~PrivateTempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Copies one stream to the other to its end; false on a read or write error.
bool CopyStream(std::FILE* from, std::FILE* to) {
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, from)) > 0;)
        if (std::fwrite(buffer, 1, got, to) != got) return false;
    return !std::ferror(from) && std::fflush(to) == 0;
}

// The program's standard input as the file `path`.
bool SaveStdin(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool copied = CopyStream(stdin, file);
    return std::fclose(file) == 0 && copied;
}

// The file `path` written to standard output.
bool SendToStdout(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const bool copied = CopyStream(file, stdout);
    std::fclose(file);
    return copied;
}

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
        "Usage: %1$s encode --method METHOD [--overwrite | --no-overwrite] [-q | -v] CARRIER DATA OUTPUT\n"
        "       %1$s encode --method METHOD --name NAME [...] CARRIER - OUTPUT  (data on standard input)\n"
        "       %1$s decode [--output PATH | -o -] [--overwrite | --no-overwrite] [-q | -v] INPUT\n"
        "       %1$s probe [-v] INPUT\n"
        "       %1$s capacity [-v] CARRIER [DATA]\n"
        "       %1$s --help | --version\n"
        "\n"
        "Hides one data file in a picture and extracts it again.\n"
        "\n"
        "Commands:\n"
        "  encode    hide DATA in CARRIER (%2$s)\n"
        "            and write OUTPUT, whose extension chooses the format; DATA - reads\n"
        "            standard input; a JPEG carrier is first turned upright by its EXIF\n"
        "            orientation\n"
        "  decode    find the method INPUT was encoded with and write the hidden file under\n"
        "            its stored name in the current directory\n"
        "  probe     print the method INPUT was encoded with: %3$s\n"
        "            (a sealed picture is found only by decode with its passphrase)\n"
        "  capacity  print how many bytes each method can hide in CARRIER and, with DATA,\n"
        "            whether that file fits\n"
        "\n"
        "Options (before or after the operands; a short one may carry its value in the same word: -m886):\n"
        "  -m, --method METHOD  one of\n"
        "%4$s"
        "  -o, --output PATH    decode: write the hidden file to PATH instead; - writes it to\n"
        "                       standard output (the result line then goes to standard error)\n"
        "      --name NAME      encode with DATA -: the file name to store (no folder)\n"
        "      --passphrase-file FILE\n"
        "                       the passphrase of the sealed method: the first line of FILE;\n"
        "                       decode then looks for sealed data first. Without it, encode\n"
        "                       --method sealed asks on the terminal (twice, not echoed)\n"
        "      --overwrite      replace an existing output without asking\n"
        "      --no-overwrite   never replace an existing output (nothing is written)\n"
        "  -q, --quiet          print errors only: no result line, no progress bar\n"
        "  -v, --verbose        after a failure, print the image library's own words as well\n"
        "  -h, --help           show this help\n"
        "  -V, --version        show the version\n"
        "\n"
        "Without --overwrite or --no-overwrite, encode and decode ask on a terminal before they\n"
        "replace a file, and replace nothing when no terminal can be asked. An output is never\n"
        "the carrier or the data file itself.\n"
        "\n"
        "On standard error, a terminal shows a progress bar for work that takes longer than\n"
        "half a second. On success, encode and decode print the full path of the file they wrote.\n"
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
    if (!ReadableFile(program, args.operands[0])) return kExitFailed;
    std::string dataFile = args.operands[1];
    // Data from standard input is stored under --name: it lands in a file of that name first.
    std::optional<PrivateTempDir> stdinDir;
    if (IsStd(dataFile)) {
        stdinDir.emplace();
        dataFile = stdinDir->ok() ? (std::filesystem::path(stdinDir->path()) / *args.name).string() : "";
        if (!stdinDir->ok() || !SaveStdin(dataFile)) {
            std::fprintf(stderr, "%s: cannot read standard input into a temporary file\n", program.c_str());
            return kExitFailed;
        }
    } else if (!ReadableFile(program, dataFile)) {
        return kExitFailed;
    }
    mirel::EncodeRequest request{args.operands[0], dataFile, args.operands[2],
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
    if (outcome.kind == mirel::OutcomeKind::Failed) PrintLibraryDetail(args, program, outcome.detail);
    if (outcome.ok() && !args.quiet) std::printf("%s\n", FullPath(outcome.path).c_str());
    return ExitCodeOf(outcome);
}

int Decode(CMirelDlg& dlg, const CliArgs& args, const std::string& program) {
    if (!ReadableFile(program, args.operands[0])) return kExitFailed;
    mirel::DecodeRequest request;
    request.inputFile = args.operands[0];
    request.outputFile = args.output.value_or(std::string());
    request.overwrite = PolicyOf(args);
    if (!ReadPassphraseFile(program, args, request.passphrase)) return kExitFailed;
    // For standard output the file is extracted under its stored name into a folder of our own,
    // then copied out.
    const bool toStdout = args.output && IsStd(*args.output);
    std::optional<PrivateTempDir> outDir;
    if (toStdout) {
        outDir.emplace();
        if (!outDir->ok()) {
            std::fprintf(stderr, "%s: cannot make a temporary folder\n", program.c_str());
            return kExitFailed;
        }
        request.outputFile.clear();
        request.outputFolder = outDir->path();
    }
    const mirel::Outcome outcome = dlg.Decode(request);
    if (outcome.kind == mirel::OutcomeKind::Declined)
        std::fprintf(stderr, "%s: nothing written: the file exists (use --overwrite or --output PATH)\n",
                     program.c_str());
    if (outcome.kind == mirel::OutcomeKind::Failed) PrintLibraryDetail(args, program, outcome.detail);
    // As with probe: the picture may not even have been readable.
    if (outcome.kind == mirel::OutcomeKind::NotEncoded) PrintLibraryDetail(args, program, PicGetLastErrorDetail());
    if (!outcome.ok()) return ExitCodeOf(outcome);
    if (toStdout) {
        if (!SendToStdout(outcome.path)) {
            std::fprintf(stderr, "%s: cannot write to standard output\n", program.c_str());
            return kExitFailed;
        }
        if (!args.quiet)
            std::fprintf(stderr, "%s: %s (%llu bytes) written to standard output\n", program.c_str(),
                         std::filesystem::path(outcome.path).filename().c_str(),
                         static_cast<unsigned long long>(outcome.bytes));
        return kExitOk;
    }
    if (!args.quiet) std::printf("%s\n", FullPath(outcome.path).c_str());
    return kExitOk;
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
        PrintLibraryDetail(args, program, PicGetLastErrorDetail());
        return kExitFailed;
    }
    std::printf("%s\n", mirelcli::MethodName(method));
    return kExitOk;
}

int Capacity(CMirelDlg& dlg, const CliArgs& args, const std::string& program) {
    const std::string& carrier = args.operands[0];
    if (!ReadableFile(program, carrier)) return kExitFailed;
    // The picture is read as encode reads it, so that what capacity says is what encode does: a
    // picture encode cannot load, or would refuse as damaged, is refused here alike.
    CRgbImage image;
    const PicError loadError = image.Load(carrier);
    if (loadError != 0 || !image.HasImage()) {
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), carrier.c_str(),
                     dlg.ErrorText(loadError ? loadError : kPicNotAnImage).c_str());
        PrintLibraryDetail(args, program, PicGetLastErrorDetail());
        return kExitFailed;
    }
    if (image.m_damaged || image.m_rowsDecoded < image.m_height) {
        std::fprintf(stderr, "%s: %s is damaged%s%s\n", program.c_str(), carrier.c_str(),
                     image.m_readDetail.empty() ? "" : ": ", image.m_readDetail.c_str());
        return kExitFailed;
    }
    const std::uint32_t width = image.m_width, height = image.m_height;
    image.Reset();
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

// Half a second, unless MIREL_PROGRESS_DELAY_MS says otherwise (0 shows the bar at once).
std::chrono::milliseconds ProgressDelay() {
    const char* text = std::getenv("MIREL_PROGRESS_DELAY_MS");
    char* end = nullptr;
    const long value = text && *text ? std::strtol(text, &end, 10) : -1;
    return std::chrono::milliseconds(value >= 0 && end && *end == '\0' ? value : 500);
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
        std::printf("%s (Mirel) %s\nLicence: %s\n", program.c_str(), MIREL_VERSION, MIREL_LICENSE);
        return kExitOk;
    }

    // The overwrite question needs a keyboard: not there when the data comes on standard input.
    const bool stdinData = args.command == Command::Encode && IsStd(args.operands[1]);
    mirelcli::TerminalPlatform platform(program, !stdinData && isatty(STDIN_FILENO) && isatty(STDERR_FILENO));
    if (!args.quiet && isatty(STDERR_FILENO)) platform.ShowProgress(ProgressDelay());
    platform.AllowPassphrasePrompt(args.command == Command::Encode && !stdinData);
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
