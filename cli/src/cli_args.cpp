#include "cli_args.h"

#include "hiding/method_table.h"

namespace mirelcli {

namespace {

std::optional<Command> CommandFromName(const std::string& word) {
    if (word == "encode") return Command::Encode;
    if (word == "decode") return Command::Decode;
    if (word == "probe") return Command::Probe;
    if (word == "capacity") return Command::Capacity;
    return std::nullopt;
}

bool TakesValue(const std::string& option) {
    return option == "--method" || option == "-m" || option == "--output" || option == "-o" || option == "--name" ||
           option == "--passphrase-file";
}

// A stored name is a plain file name: it becomes a file in a folder of our own.
bool PlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Options that contradict each other or the command; empty when there are none.
std::string Conflict(const CliArgs& args) {
    const bool dataFromStdin = args.command == Command::Encode && args.operands[1] == kStdStream;
    if (args.quiet && args.verbose) return "--quiet and --verbose exclude each other";
    if (args.method && args.command != Command::Encode) return "--method is for encode only";
    if (args.output && args.command != Command::Decode) return "--output is for decode only";
    if (args.command == Command::Encode && (args.operands[0] == kStdStream || args.operands[2] == kStdStream))
        return "only DATA can be - (standard input)";
    if (args.command != Command::Encode && args.operands[0] == kStdStream)
        return "the picture cannot be - (standard input); give its file name";
    if (args.command == Command::Capacity && args.operands.size() > 1 && args.operands[1] == kStdStream)
        return "capacity needs DATA as a file, not - (standard input)";
    if (dataFromStdin && !args.name) return "DATA - (standard input) needs --name NAME to store";
    if (args.name && !dataFromStdin) return "--name is only for DATA - (standard input)";
    if (args.name && !PlainFileName(*args.name)) return "--name needs a plain file name, without a folder";
    if (args.output && *args.output == kStdStream && args.overwrite != Overwrite::Ask)
        return "--overwrite and --no-overwrite do not apply to -o - (standard output)";
    if (args.passphraseFile && args.command != Command::Decode &&
        !(args.command == Command::Encode && args.method && mirel::FindMethodByCliName(*args.method) &&
          mirel::FindMethodByCliName(*args.method)->needsPassphrase))
        return "--passphrase-file is for decode and for encode --method sealed only";
    if (dataFromStdin && args.method && mirel::FindMethodByCliName(*args.method) &&
        mirel::FindMethodByCliName(*args.method)->needsPassphrase && !args.passphraseFile)
        return "DATA - (standard input) with --method sealed needs --passphrase-file";
    return {};
}

}  // namespace

int MethodFromName(const std::string& name) {
    const mirel::MethodRow* row = mirel::FindMethodByCliName(name);
    return row ? row->method : -1;
}

const char* MethodName(int method) {
    const mirel::MethodRow* row = mirel::FindMethod(method);
    return row ? row->cliName : "";
}

std::string MethodNameList() {
    std::string list;
    const auto rows = mirel::MethodTable();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) list += i + 1 == rows.size() ? " or " : ", ";
        list += rows[i].cliName;
    }
    return list;
}

ParseResult ParseArgs(const std::vector<std::string>& argv) {
    ParseResult result;
    CliArgs& args = result.args;
    bool optionsEnded = false;
    std::vector<std::string> words;

    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value or --name value for the options that take a value; a short one may also
        // carry its value attached ("-m886", "-oFILE").
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (arg[1] != '-' && arg.size() > 2 && TakesValue(arg.substr(0, 2))) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
        }
        if (TakesValue(name)) {
            if (!value) {
                if (i + 1 >= argv.size()) {
                    result.error = "option " + name + " needs a value";
                    return result;
                }
                value = argv[++i];
            }
            if (name == "--method" || name == "-m") args.method = *value;
            else if (name == "--output" || name == "-o") args.output = *value;
            else if (name == "--passphrase-file") args.passphraseFile = *value;
            else args.name = *value;
            continue;
        }
        if (value) {
            result.error = "option " + name + " takes no value";
            return result;
        }
        if (name == "--help" || name == "-h") args.help = true;
        else if (name == "--quiet" || name == "-q") args.quiet = true;
        else if (name == "--verbose" || name == "-v") args.verbose = true;
        else if (name == "--version" || name == "-V") args.version = true;
        else if (name == "--overwrite" || name == "--no-overwrite") {
            const Overwrite wanted = name == "--overwrite" ? Overwrite::Yes : Overwrite::No;
            if (args.overwrite != Overwrite::Ask && args.overwrite != wanted) {
                result.error = "--overwrite and --no-overwrite exclude each other";
                return result;
            }
            args.overwrite = wanted;
        }
        else {
            result.error = "unknown option " + arg;
            return result;
        }
    }

    if (args.help || args.version) return result;
    if (words.empty()) {
        result.error = "no command given";
        return result;
    }
    const auto command = CommandFromName(words.front());
    if (!command) {
        result.error = "unknown command " + words.front();
        return result;
    }
    args.command = *command;
    args.operands.assign(words.begin() + 1, words.end());

    std::size_t least = 0, most = 0;
    switch (args.command) {
    case Command::Encode: least = most = 3; break;
    case Command::Decode:
    case Command::Probe: least = most = 1; break;
    case Command::Capacity: least = 1, most = 2; break;
    case Command::None: break;
    }
    if (args.operands.size() < least) result.error = "missing operands for " + words.front();
    else if (args.operands.size() > most) result.error = "too many operands for " + words.front();
    else if (args.command == Command::Encode && !args.method) result.error = "encode needs --method";
    else if (args.method && MethodFromName(*args.method) < 0)
        result.error = "unknown method " + *args.method + " (use " + MethodNameList() + ")";
    else result.error = Conflict(args);
    return result;
}

}  // namespace mirelcli
