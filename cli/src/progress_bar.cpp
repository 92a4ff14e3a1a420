#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace mirelcli {

ProgressBar::ProgressBar(std::FILE* out, bool enabled, std::chrono::milliseconds delay)
    : out_(out), enabled_(enabled), delay_(delay) {}

void ProgressBar::SetRange(int low, int high) {
    low_ = low;
    high_ = high;
    pos_ = low;
    // A new range is new work: the delay counts from here.
    running_ = true;
    start_ = Clock::now();
}

void ProgressBar::SetPos(int pos) {
    const int before = pos_;
    pos_ = std::clamp(pos, low_, std::max(low_, high_));
    // The dialog sets the position back to the start when the work is over (and also before it
    // begins, which ends nothing).
    if (pos_ == low_ && before > low_) {
        Finish();
        return;
    }
    Draw();
}

void ProgressBar::Finish() {
    running_ = false;
    Erase();
}

void ProgressBar::SetStatus(const std::string& text) {
    if (text == status_) return;
    status_ = text;
    Draw();
}

void ProgressBar::Erase() {
    if (!drawn_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
}

std::string ProgressBar::Line(int low, int high, int pos, const std::string& status, int columns) {
    const int span = high > low ? high - low : 1;
    const int done = std::clamp(pos - low, 0, span);
    const int percent = done * 100 / span;
    // "[#####     ] 100% status", the bar taking a third of the line at most.
    const int width = std::clamp(columns / 3, 4, 40);
    const int filled = done * width / span;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(width - filled), ' ') + "] ";
    const std::string number = std::to_string(percent) + "%";
    line += std::string(4 - std::min<std::size_t>(4, number.size()), ' ') + number;
    // Status texts may carry a path or a line break; the bar keeps to one line.
    std::string shown = status.substr(0, status.find('\n'));
    if (!shown.empty()) line += " " + shown;
    // The last column stays free so the terminal never wraps.
    const auto room = static_cast<std::size_t>(std::max(columns - 1, 1));
    if (line.size() > room) line.resize(room);
    return line;
}

int ProgressBar::Columns() const {
    winsize size{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void ProgressBar::Draw() {
    if (!enabled_ || !running_ || Clock::now() - start_ < delay_) return;
    std::fprintf(out_, "\r%s\033[K", Line(low_, high_, pos_, status_, Columns()).c_str());
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace mirelcli
