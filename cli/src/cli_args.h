// The command line of mirel-cli: a command, its operands and options in any order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirelcli {

enum class Command { None, Encode, Decode, Probe, Capacity };
enum class Overwrite { Ask, Yes, No };

struct CliArgs {
    Command command = Command::None;
    std::vector<std::string> operands;
    std::optional<std::string> method;  // as typed: "7/8", "6/8", "886", "777", "666", "sealed"
    std::optional<std::string> output;
    std::optional<std::string> passphraseFile;  // its first line is the passphrase
    Overwrite overwrite = Overwrite::Ask;
    std::optional<std::string> name;  // encode: the stored name of data read from standard input
    bool quiet = false;    // only errors
    bool verbose = false;  // the image library's own words as well
    bool help = false;
    bool version = false;
};

// "-" as an operand or as --output: standard input or output.
inline constexpr const char* kStdStream = "-";

struct ParseResult {
    CliArgs args;
    std::string error;  // empty when the line was understood
};

ParseResult ParseArgs(const std::vector<std::string>& argv);

// The HidingMethod of a method's command-line name ("7/8"), or -1; and the name of a method.
int MethodFromName(const std::string& name);
const char* MethodName(int method);
// Every method's name, for help and messages: "7/8, 6/8, 886, 777 or 666".
std::string MethodNameList();

}  // namespace mirelcli
