// The dialog's window system on a terminal: messages on standard error, no cursor, no bar, no
// pauses. The "controls" are what the command line gave. The overwrite question is asked on a
// terminal, or answered by --overwrite / --no-overwrite; without a terminal and without an
// answer, nothing is overwritten.
#pragma once

#include <cstdio>
#include <string>

#include "app/platform.h"
#include "cli_args.h"

namespace mirelcli {

class TerminalPlatform : public mirel::Platform {
public:
    TerminalPlatform(std::string programName, Overwrite overwrite, bool interactive, std::FILE* in = stdin,
                     std::FILE* err = stderr);

    mirel::MessageAnswer ShowMessage(const std::string& text, mirel::MessageButtons buttons) override;
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void ProgressSetRange(int, int) override {}
    void ProgressSetStep(int) override {}
    void ProgressSetPos(int) override {}
    void ProgressStepIt() override {}
    void ShowMembers(const mirel::DialogFields& fields) override;
    mirel::DialogFields ReadControls() override { return fields_; }
    std::optional<std::string> ChooseFile(const mirel::FileChooser& chooser) override;
    void Pause(int) override {}

    // What the command line puts into the controls before a command reads them.
    void SetControls(const mirel::DialogFields& fields) { fields_ = fields; }

    // Warnings shown with OK: a command that showed one has failed, whatever its code.
    int warningsShown() const { return warnings_; }
    // The last "Extracted ..." status line, or "" when nothing was extracted.
    const std::string& extracted() const { return extracted_; }
    // True when an existing file was left alone because no one could be asked.
    bool declinedOverwrite() const { return declined_; }

private:
    std::string ReadLine();

    std::string program_;
    Overwrite overwrite_;
    bool interactive_;
    std::FILE* in_;
    std::FILE* err_;
    mirel::DialogFields fields_;
    int warnings_ = 0;
    std::string extracted_;
    bool declined_ = false;
};

}  // namespace mirelcli
