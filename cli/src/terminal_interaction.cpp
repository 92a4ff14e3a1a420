#include "terminal_interaction.h"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <cctype>

#include "app/core.h"

namespace mirelcli {

TerminalInteraction::TerminalInteraction(std::string programName, bool interactive, std::FILE* in, std::FILE* err)
    : program_(std::move(programName)), interactive_(interactive), in_(in), err_(err) {}

std::string TerminalInteraction::ReadLine() {
    std::string line;
    for (int c; (c = std::fgetc(in_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
}

void TerminalInteraction::Say(const std::string& text) {
    // A message ends the work it reports on: no bar after it, under the text.
    bar_.Finish();
    std::fprintf(err_, "%s: %s\n", program_.c_str(), text.c_str());
}

void TerminalInteraction::Report(const mirel::Outcome& outcome) {
    const std::string text = mirel::OutcomeText(outcome);
    if (!text.empty()) Say(text);
}

mirel::ReplaceAnswer TerminalInteraction::AskReplace(const std::string& path) {
    if (!interactive_) return mirel::ReplaceAnswer::Cancel;
    bar_.Erase();
    for (;;) {
        // Enter alone answers No, as the window's default button does.
        std::fprintf(err_, "%s: %s [y/N/c] ", program_.c_str(), mirel::ReplaceQuestion(path).c_str());
        std::fflush(err_);
        const std::string answer = ReadLine();
        if (answer.empty() && (std::feof(in_) || std::ferror(in_))) return mirel::ReplaceAnswer::Cancel;
        const int first = answer.empty() ? 'n' : std::tolower(static_cast<unsigned char>(answer[0]));
        if (first == 'y') return mirel::ReplaceAnswer::Replace;
        if (first == 'n') return mirel::ReplaceAnswer::Rename;
        if (first == 'c') return mirel::ReplaceAnswer::Cancel;
    }
}

std::optional<std::string> TerminalInteraction::ChooseOtherName(const mirel::FileChooser& chooser) {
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

namespace {

// One line from the terminal with echo off, without its newline. The buffer is wiped after use.
std::optional<mirel::Passphrase> ReadHidden(std::FILE* in, std::FILE* err, const std::string& prompt) {
    std::fprintf(err, "%s: ", prompt.c_str());
    std::fflush(err);
    const int fd = fileno(in);
    termios saved{};
    const bool isTerminal = tcgetattr(fd, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::vector<char> line;
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    if (isTerminal) tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', err);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto passphrase = mirel::Passphrase::From(std::string_view(line.data(), line.size()));
    explicit_bzero(line.data(), line.size());
    return passphrase;
}

}  // namespace

std::optional<mirel::Passphrase> TerminalInteraction::AskPassphrase(const std::string& text, bool confirm) {
    if (!interactive_ || !passphrasePrompt_) return std::nullopt;
    std::fprintf(err_, "%s\n", text.c_str());
    auto first = ReadHidden(in_, err_, "Passphrase");
    if (!first) {
        std::fprintf(err_, "%s: an empty passphrase is refused\n", program_.c_str());
        return std::nullopt;
    }
    if (confirm) {
        auto again = ReadHidden(in_, err_, "Passphrase again");
        if (!again || again->Size() != first->Size() ||
            std::memcmp(again->Data(), first->Data(), first->Size()) != 0) {
            std::fprintf(err_, "%s: the passphrases do not match\n", program_.c_str());
            return std::nullopt;
        }
    }
    return first;
}

}  // namespace mirelcli
