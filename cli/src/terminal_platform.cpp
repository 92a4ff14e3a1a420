#include "terminal_platform.h"

#include <cctype>

namespace mirelcli {

TerminalPlatform::TerminalPlatform(std::string programName, bool interactive, std::FILE* in, std::FILE* err)
    : program_(std::move(programName)), interactive_(interactive), in_(in), err_(err) {}

std::string TerminalPlatform::ReadLine() {
    std::string line;
    for (int c; (c = std::fgetc(in_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
}

void TerminalPlatform::ShowMembers(const mirel::DialogFields& fields) {
    fields_ = fields;
    bar_.SetStatus(fields.status);
}

mirel::MessageAnswer TerminalPlatform::ShowMessage(const std::string& text, mirel::MessageButtons buttons) {
    if (buttons == mirel::MessageButtons::Ok) {
        // A message ends the work it reports on: no bar after it, under the text.
        bar_.Finish();
        std::fprintf(err_, "%s: %s\n", program_.c_str(), text.c_str());
        return mirel::MessageAnswer::Ok;
    }
    // The overwrite question.
    if (!interactive_) return mirel::MessageAnswer::No;
    bar_.Erase();
    for (;;) {
        std::fprintf(err_, "%s: %s [y/n] ", program_.c_str(), text.c_str());
        std::fflush(err_);
        const std::string answer = ReadLine();
        if (!answer.empty() && std::tolower(static_cast<unsigned char>(answer[0])) == 'y')
            return mirel::MessageAnswer::Yes;
        if (!answer.empty() && std::tolower(static_cast<unsigned char>(answer[0])) == 'n')
            return mirel::MessageAnswer::No;
        if (std::feof(in_) || std::ferror(in_)) return mirel::MessageAnswer::No;
    }
}

std::optional<std::string> TerminalPlatform::ChooseFile(const mirel::FileChooser& chooser) {
    bar_.Erase();
    // Only the overwrite question leads here: "No to Rename" asks for another name.
    if (!interactive_) return std::nullopt;
    for (;;) {
        std::fprintf(err_, "%s: %s (empty to cancel): ", program_.c_str(), chooser.title.c_str());
        std::fflush(err_);
        const std::string name = ReadLine();
        if (name.empty()) return std::nullopt;
        if (!chooser.confirmReplace || !FileExists(name)) return name;
        std::fprintf(err_, "%s: %s already exists. Replace it? [y/n] ", program_.c_str(), name.c_str());
        std::fflush(err_);
        const std::string answer = ReadLine();
        if (!answer.empty() && std::tolower(static_cast<unsigned char>(answer[0])) == 'y') return name;
        if (std::feof(in_) || std::ferror(in_)) return std::nullopt;
    }
}

}  // namespace mirelcli
