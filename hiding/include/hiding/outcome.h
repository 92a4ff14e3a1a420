// What a hiding operation or command ended with, for fronts to show and to exit by. Fronts decide
// from `kind` and `code`, never from a message's wording.
#pragma once

#include <cstdint>
#include <string>

#include "vexaro/vexaro.h"

namespace mirel {

enum class OutcomeKind {
    Done,        // the operation ran to its end; `path` names what was written ("" when nothing had to be)
    Refused,     // the operation stopped for a reason the user is told in `message` (a record that does not fit,
                 // a damaged record); no result code goes with it
    NotEncoded,  // the picture carries no record the operation knows
    Declined,    // the user chose not to replace an existing file or cancelled the name chooser
    Failed,      // the operation failed with `code`
};

struct Outcome {
    OutcomeKind kind = OutcomeKind::Done;
    PicError code = kPicOk;
    std::string message;      // Refused and NotEncoded: the text the user sees
    std::string path;         // Done: the file written
    std::uint64_t bytes = 0;  // Done: the data bytes hidden or extracted
    int method = -1;          // the HidingMethod that ran, when one did
    std::string file;         // Failed: the file the failure concerns, when known
    int systemError = 0;      // Failed: the system's errno, when it gave one
    std::string detail;       // Failed: the image library's own words, when it said any (PicGetLastErrorDetail)
    std::string note;         // Done: a remark the front shows once beside the result ("" for none)

    bool ok() const noexcept { return kind == OutcomeKind::Done; }

    static Outcome Failure(PicError failed, std::string about = {}, int systemError = 0) {
        Outcome outcome;
        outcome.kind = OutcomeKind::Failed;
        outcome.code = failed;
        outcome.file = std::move(about);
        outcome.systemError = systemError;
        return outcome;
    }
    static Outcome Refusal(std::string text) {
        Outcome outcome;
        outcome.kind = OutcomeKind::Refused;
        outcome.message = std::move(text);
        return outcome;
    }
};

// A count as messages show it: digits grouped by thousands with commas ("4,000,032").
inline std::string GroupDigits(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

// The result code of an outcome, for callers that answer a code: the code of a failure, 0 for
// everything else (a refusal's message is shown by whoever shows the outcome).
inline PicError CodeOf(const Outcome& outcome) noexcept {
    return outcome.kind == OutcomeKind::Failed ? outcome.code : kPicOk;
}

}  // namespace mirel
