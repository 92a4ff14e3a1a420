// A one-line progress bar on a terminal's standard error, fed by the dialog's progress calls and
// status texts. It stays hidden for work that ends within the delay, and is erased when the work
// ends or a message has to be shown.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace mirelcli {

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;

    // Draws nothing at all when not enabled (no terminal, or --quiet).
    ProgressBar(std::FILE* out, bool enabled, std::chrono::milliseconds delay);
    ~ProgressBar() { Erase(); }

    void SetRange(int low, int high);
    void SetStep(int step) { step_ = step; }
    void SetPos(int pos);
    void StepIt() { SetPos(pos_ + step_); }
    void SetStatus(const std::string& text);
    void Erase();
    // The work is over: the bar goes and stays away until a new range.
    void Finish();

    // The text drawn for a position in a range, fitted to `columns` (without the carriage return
    // and the erase-to-end-of-line around it).
    static std::string Line(int low, int high, int pos, const std::string& status, int columns);

private:
    void Draw();
    int Columns() const;

    std::FILE* out_;
    bool enabled_;
    std::chrono::milliseconds delay_;
    bool running_ = false;
    bool drawn_ = false;
    Clock::time_point start_{};
    int low_ = 0, high_ = 0, pos_ = 0, step_ = 1;
    std::string status_;
};

}  // namespace mirelcli
