// mirel-cli: the command core's Encode, Decode, Probe and Capacity from a terminal or a script.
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

#include "app/core.h"
#include "cli_args.h"
#include "hiding/capacity.h"
#include "hiding/frame.h"
#include "hiding/method_table.h"
#include "image/formats.h"
#include "mirel_version.h"
#include "terminal_interaction.h"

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
// data passing between a standard stream and the core, which works on files.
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
    std::vector<std::string> formats;
    for (const mirel::ImageFormat& format : mirel::ImageFormats()) formats.emplace_back(format.name);
    std::string readable;
    for (std::size_t i = 0; i < formats.size(); ++i)
        readable += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + formats[i];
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
        "            whether that file fits (sealed: as it is, or after compression)\n"
        "\n"
        "Only %5$s protects the file: with %6$s there is\n"
        "no passphrase: anyone with Mirel can read it.\n"
        "\n"
        "Options (before or after the operands; a short one may carry its value in the same word: -m886):\n"
        "%4$s"
        "\n"
        "Without --overwrite or --no-overwrite, encode and decode ask on a terminal before they\n"
        "replace a file, and replace nothing when no terminal can be asked. An output is never\n"
        "the carrier or the data file itself.\n"
        "\n"
        "On standard error, a terminal shows a progress bar for work that takes longer than\n"
        "half a second. On success, encode and decode say in one line what they did, ending in\n"
        "the full path of the file they wrote (sizes in KB of 1024 bytes).\n"
        "Exit status: 0 success; 1 the operation failed or found nothing; 2 bad usage.\n",
        program.c_str(), readable.c_str(), mirel::ProbedCliNames().c_str(), mirelcli::OptionsHelp().c_str(),
        mirel::NamesOfRows(true, false).c_str(), mirel::NamesOfRows(false, false).c_str());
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

// Checked before the core runs, so that a mistyped name gets a message that names it.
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

int Encode(mirel::CommandCore& core, mirelcli::TerminalInteraction& terminal, const CliArgs& args,
           const std::string& program) {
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
        // Asked here rather than by the core, so a missing terminal gets its own message.
        auto typed = terminal.AskPassphrase(mirel::kSealPrompt, true);
        if (!typed) {
            std::fprintf(stderr, "%s: nothing written: no passphrase (use --passphrase-file FILE or a terminal)\n",
                         program.c_str());
            return kExitFailed;
        }
        request.passphrase = std::make_shared<const mirel::Passphrase>(std::move(*typed));
    }
    const mirel::Outcome outcome = core.Encode(request);
    if (outcome.kind == mirel::OutcomeKind::Declined)
        std::fprintf(stderr, "%s: Nothing written: %s exists (use --overwrite or another name)\n", program.c_str(),
                     args.operands[2].c_str());
    if (outcome.kind == mirel::OutcomeKind::Failed) PrintLibraryDetail(args, program, outcome.detail);
    if (outcome.ok() && !args.quiet) std::printf("%s\n", mirel::HidText(request, outcome).c_str());
    return ExitCodeOf(outcome);
}

int Decode(mirel::CommandCore& core, const CliArgs& args, const std::string& program) {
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
    const mirel::Outcome outcome = core.Decode(request);
    if (outcome.kind == mirel::OutcomeKind::Declined)
        std::fprintf(stderr, "%s: Nothing written: the file exists (use --overwrite or --output PATH)\n",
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
            std::fprintf(stderr, "%s: %s (%s) written to standard output\n", program.c_str(),
                         mirel::PrintableName(std::filesystem::path(outcome.path).filename().string()).c_str(),
                         mirel::SizeText(outcome.bytes).c_str());
        return kExitOk;
    }
    if (!args.quiet) std::printf("%s\n", mirel::ExtractedText(outcome).c_str());
    return kExitOk;
}

int Probe(mirel::CommandCore& core, const CliArgs& args, const std::string& program) {
    if (!ReadableFile(program, args.operands[0])) return kExitFailed;
    const mirel::Outcome outcome = core.Probe(args.operands[0]);
    if (!outcome.ok()) {
        PrintLibraryDetail(args, program, outcome.detail.empty() ? PicGetLastErrorDetail() : outcome.detail);
        return kExitFailed;
    }
    std::printf("%s\n", mirelcli::MethodName(outcome.method));
    return kExitOk;
}

int Capacity(mirel::CommandCore& core, mirelcli::TerminalInteraction& terminal, const CliArgs& args,
             const std::string& program) {
    const std::string& carrier = args.operands[0];
    if (!ReadableFile(program, carrier)) return kExitFailed;
    std::optional<std::string> dataFile;
    if (args.operands.size() > 1) {
        dataFile = args.operands[1];
        if (!ReadableFile(program, *dataFile)) return kExitFailed;
    }
    const mirel::CapacityReport report = core.Capacity(carrier, dataFile);
    const mirel::Outcome& outcome = report.outcome;
    if (outcome.kind == mirel::OutcomeKind::Failed) {
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), outcome.file.empty() ? carrier.c_str() : outcome.file.c_str(),
                     mirel::ErrorText(outcome.code).c_str());
        PrintLibraryDetail(args, program, outcome.detail);
        return kExitFailed;
    }
    if (!outcome.ok()) {
        terminal.Report(outcome);
        return kExitFailed;
    }
    std::printf("%s: %u x %u pixels\n", carrier.c_str(), report.width, report.height);
    const std::optional<mirel::RecordPlan>& plan = report.plan;
    if (plan)
        std::printf("%s: %s bytes, stored as \"%s\": a record of %s bytes\n", dataFile->c_str(),
                    mirel::GroupDigits(plan->dataSize).c_str(), mirel::PrintableName(plan->storedName).c_str(),
                    mirel::GroupDigits(plan->recordSize).c_str());

    // A row with a record frame counts the whole record (a 16-byte header, the file's name with
    // its NUL, and the data); one without counts the name and the data only.
    std::printf("%-7s %14s  %s\n", "method", "record bytes", plan ? "fits" : "name + data bytes");
    for (const mirel::MethodCapacity& method : report.methods) {
        const mirel::MethodRoom& room = method.room;
        const char* name = method.row->cliName;
        const std::string record = room.countsRecord ? mirel::GroupDigits(room.bytes) : "-";
        const std::uint64_t nameAndData =
            !room.countsRecord ? room.bytes : room.bytes > mirel::kPayloadHeaderSize ? room.bytes - mirel::kPayloadHeaderSize : 0;
        std::string last;
        if (!plan) last = mirel::GroupDigits(nameAndData);
        else if (method.afterCompression) last = "yes: fits after compression (stored in " + mirel::GroupDigits(method.storedBytes) + " bytes)";
        else if (method.fits) last = "yes";
        else if (room.countsRecord) last = "no (needs a picture of at least " + mirel::GroupDigits(method.requiredPixels) + " pixels)";
        else last = "no (name + data may be at most " + mirel::GroupDigits(room.bytes) + " bytes, even compressed)";
        std::printf("%-7s %14s  %s\n", name, record.c_str(), last.c_str());
    }
    return !plan || report.FitsAny() ? kExitOk : kExitFailed;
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
    if (args.completion) {
        std::fputs(mirelcli::BashCompletion().c_str(), stdout);
        return kExitOk;
    }
    if (args.version) {
        std::printf("%s (Mirel) %s\nLicence: %s\n", program.c_str(), MIREL_VERSION, MIREL_LICENSE);
        return kExitOk;
    }

    // The overwrite question needs a keyboard: not there when the data comes on standard input.
    const bool stdinData = args.command == Command::Encode && IsStd(args.operands[1]);
    mirelcli::TerminalInteraction terminal(program, !stdinData && isatty(STDIN_FILENO) && isatty(STDERR_FILENO));
    if (!args.quiet && isatty(STDERR_FILENO)) terminal.ShowProgress(ProgressDelay());
    terminal.AllowPassphrasePrompt(args.command == Command::Encode && !stdinData);
    mirel::CommandCore core(terminal);
    switch (args.command) {
    case Command::Encode: return Encode(core, terminal, args, program);
    case Command::Decode: return Decode(core, args, program);
    case Command::Probe: return Probe(core, args, program);
    case Command::Capacity: return Capacity(core, terminal, args, program);
    case Command::None: break;
    }
    return kExitUsage;
}
