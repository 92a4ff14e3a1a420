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
        // --name=value or --name value for the options that take a value.
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name == "--method" || name == "-m" || name == "--output" || name == "-o" || name == "--passphrase-file") {
            if (!value) {
                if (i + 1 >= argv.size()) {
                    result.error = "option " + name + " needs a value";
                    return result;
                }
                value = argv[++i];
            }
            if (name == "--method" || name == "-m") args.method = *value;
            else if (name == "--passphrase-file") args.passphraseFile = *value;
            else args.output = *value;
            continue;
        }
        if (value) {
            result.error = "option " + name + " takes no value";
            return result;
        }
        if (name == "--help" || name == "-h") args.help = true;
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
    else if (args.method && args.command != Command::Encode) result.error = "--method is for encode only";
    else if (args.output && args.command != Command::Decode) result.error = "--output is for decode only";
    else if (args.passphraseFile && args.command != Command::Decode &&
             !(args.command == Command::Encode && mirel::FindMethodByCliName(*args.method)->needsPassphrase))
        result.error = "--passphrase-file is for decode and for encode --method sealed only";
    return result;
}

}  // namespace mirelcli
