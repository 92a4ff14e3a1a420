// Shared pieces of the hiding tests: a scripted host that records everything an operation asks
// of its dialog, small BMP carriers, and an independent reader and writer of the bit layout.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hiding/hiding_host.h"
#include "hiding/outcome.h"
#include "vexaro/vexaro.h"

namespace hidingtest {

// A refusal or nothing-found answer as the hiding tests compare it: what was refused, with the
// figures its front words it by (the words themselves are the fronts' and are tested there).
struct Refusal {
    mirel::RefusalReason reason = mirel::RefusalReason::None;
    std::string file{};
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
    int method = -1;
    std::string otherFile{};

    bool operator==(const Refusal&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Refusal& refusal);
// The refusal of an outcome, its library's words left out.
Refusal RefusalOf(const mirel::Outcome& outcome);

// Records every call as one event ("reset", "step", "status:Reading", "resolve:name", "wait+",
// "wait-", "pause:750"). Output names resolve inside `outputDir`: a
// name that does not exist there is answered at once; for one that exists the next scripted
// answer decides: "yes" overwrites, "no:<path>" is the chooser's choice, "no:" cancels.
class ScriptedHost : public mirel::HidingHost {
public:
    explicit ScriptedHost(std::string outputDir = {}) : outputDir_(std::move(outputDir)) {}

    void ResetProgress() override { events.push_back("reset"); }
    void StepProgress() override { events.push_back("step"); }
    void SetStatus(const std::string& text) override {
        events.push_back("status:" + text);
        status = text;
    }
    // Also keeps every stored name that had to be made safe, with the safe form.
    std::string ResolveOutputName(const std::string& safeName, const std::string& storedName) override;
    void BeginWaitCursor() override { events.push_back("wait+"); }
    void EndWaitCursor() override { events.push_back("wait-"); }
    void Pause(int milliseconds) override { events.push_back("pause:" + std::to_string(milliseconds)); }

    int Steps() const;
    void Clear() {
        events.clear();
        refusals.clear();
        unsafeNames.clear();
        status.clear();
    }

    std::vector<std::string> events;
    std::vector<Refusal> refusals;  // what a front showed of the outcomes (see Shown)
    std::vector<std::pair<std::string, std::string>> unsafeNames;  // {stored, safe}
    std::string status;
    std::deque<std::string> answers;  // for names that exist

private:
    std::string outputDir_;
};

// What a front does with an operation's outcome: a refusal or nothing-found answer is shown once
// (kept in host.refusals); the answer is the failure's code, 0 for everything else.
PicError Shown(ScriptedHost& host, const mirel::Outcome& outcome);

// The operations by name, run as a front runs them.
PicError Encode666(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output);
PicError Encode777(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output);
PicError Encode886(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output);
PicError Encode68(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output);
PicError Encode78(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output);
PicError Decode666(ScriptedHost& host, const std::string& input);
PicError Decode777(ScriptedHost& host, const std::string& input);
PicError Decode886(ScriptedHost& host, const std::string& input);
PicError Decode68(ScriptedHost& host, const std::string& input);
PicError Decode78(ScriptedHost& host, const std::string& input);

// How a method lays payload bits, described independently of the code under test.
enum class Layout { Pairs, Bits, BluePairs };

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// A carrier of varied pixel values, written with the library's BMP writer.
Picture MakePicture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);
void WriteBmp(const std::string& path, const Picture& picture);
Picture ReadBmp(const std::string& path);

// Lays `record` into the picture's low bits / reads `count` bytes back, after the documented
// layout: byte by byte, least significant bits first.
void LayRecord(Picture& picture, Layout layout, const std::vector<std::uint8_t>& record);
std::vector<std::uint8_t> ReadRecord(const Picture& picture, Layout layout, std::size_t count);

// A record as the format stores it: 8-byte tag, little-endian lengths, name bytes, data.
std::vector<std::uint8_t> MakeRecord(const std::string& tag, std::int32_t nameLength, std::int32_t dataLength,
                                     const std::string& nameBytes, const std::vector<std::uint8_t>& data);

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint32_t seed);

}  // namespace hidingtest
