// The dialog's window system on a terminal: messages on standard error, a progress bar there
// when asked for, no cursor, no pauses, no controls. The overwrite question (which the request's policy leaves to the user) is
// asked on a terminal; without one, nothing is overwritten.
#pragma once

#include <cstdio>
#include <string>

#include "app/platform.h"
#include "progress_bar.h"

namespace mirelcli {

class TerminalPlatform : public mirel::Platform {
public:
    TerminalPlatform(std::string programName, bool interactive, std::FILE* in = stdin, std::FILE* err = stderr);

    mirel::MessageAnswer ShowMessage(const std::string& text, mirel::MessageButtons buttons) override;
    void BeginWaitCursor() override { ++busy_; }
    void EndWaitCursor() override {
        if (busy_ > 0 && --busy_ == 0) bar_.Finish();
    }
    void ProgressSetRange(int low, int high) override { bar_.SetRange(low, high); }
    void ProgressSetStep(int step) override { bar_.SetStep(step); }
    void ProgressSetPos(int pos) override { bar_.SetPos(pos); }
    void ProgressStepIt() override { bar_.StepIt(); }
    void ShowMembers(const mirel::DialogFields& fields) override;
    mirel::DialogFields ReadControls() override { return fields_; }
    std::optional<std::string> ChooseFile(const mirel::FileChooser& chooser) override;
    void Pause(int) override {}
    // Asks on the terminal with echo off, only once AllowPassphrasePrompt(true) was called.
    std::optional<mirel::Passphrase> PromptPassphrase(const std::string& text, bool confirm) override;
    void AllowPassphrasePrompt(bool allow) { passphrasePrompt_ = allow; }

    // Draws the progress bar on the error stream for work that outlasts `delay`.
    void ShowProgress(std::chrono::milliseconds delay) { bar_ = ProgressBar(err_, true, delay); }

private:
    std::string ReadLine();

    std::string program_;
    bool interactive_;
    std::FILE* in_;
    std::FILE* err_;
    mirel::DialogFields fields_;
    ProgressBar bar_{err_, false, {}};
    int busy_ = 0;
    bool passphrasePrompt_ = false;
};

}  // namespace mirelcli
