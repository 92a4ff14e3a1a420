// What a hiding operation needs from the dialog that runs it. The main dialog implements it;
// tests use a scripted fake.
#pragma once

#include <string>

namespace mirel {

class HidingHost {
public:
    virtual ~HidingHost() = default;

    // Progress bar 0..5: back to 0, one step forward.
    virtual void ResetProgress() = 0;
    virtual void StepProgress() = 0;
    // Sets the status line and shows it at once.
    virtual void SetStatus(const std::string& text) = 0;
    // A modal message with the warning icon and one OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // Where a decoder writes the extracted file: the name itself, another path the user chose,
    // or "" when nothing is to be written.
    virtual std::string ResolveOutputName(const std::string& name) = 0;
    // Counted wait cursor.
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // Blocks the caller for the given time, so the last status and the full bar stay visible.
    virtual void Pause(int milliseconds) = 0;
};

// Begins the wait cursor for one scope.
class WaitCursor {
public:
    explicit WaitCursor(HidingHost& host) : host_(host) { host_.BeginWaitCursor(); }
    ~WaitCursor() { host_.EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HidingHost& host_;
};

}  // namespace mirel
