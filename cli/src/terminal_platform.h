// The dialog's window system on a terminal: messages on standard error, no cursor, no bar, no
// pauses, no controls. The overwrite question (which the request's policy leaves to the user) is
// asked on a terminal; without one, nothing is overwritten.
#pragma once

#include <cstdio>
#include <string>

#include "app/platform.h"

namespace mirelcli {

class TerminalPlatform : public mirel::Platform {
public:
    TerminalPlatform(std::string programName, bool interactive, std::FILE* in = stdin, std::FILE* err = stderr);

    mirel::MessageAnswer ShowMessage(const std::string& text, mirel::MessageButtons buttons) override;
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void ProgressSetRange(int, int) override {}
    void ProgressSetStep(int) override {}
    void ProgressSetPos(int) override {}
    void ProgressStepIt() override {}
    void ShowMembers(const mirel::DialogFields& fields) override { fields_ = fields; }
    mirel::DialogFields ReadControls() override { return fields_; }
    std::optional<std::string> ChooseFile(const mirel::FileChooser& chooser) override;
    void Pause(int) override {}
    // Asks on the terminal with echo off, only once AllowPassphrasePrompt(true) was called.
    std::optional<mirel::Passphrase> PromptPassphrase(const std::string& text, bool confirm) override;
    void AllowPassphrasePrompt(bool allow) { passphrasePrompt_ = allow; }

private:
    std::string ReadLine();

    std::string program_;
    bool interactive_;
    std::FILE* in_;
    std::FILE* err_;
    mirel::DialogFields fields_;
    bool passphrasePrompt_ = false;
};

}  // namespace mirelcli
