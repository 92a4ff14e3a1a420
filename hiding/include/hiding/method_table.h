// The one table of hiding methods. Every front reads it: the window's method list, the dialog's
// dispatch and detection, the command line's names, help and capacity table. A new method is one
// row here and its own unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hiding/frame.h"
#include "hiding/hiding_host.h"
#include "hiding/methods.h"
#include "hiding/outcome.h"

namespace mirel {

class Passphrase;

// What a method writes: the carrier's 24-bit colours, or an 8-bit palette picture.
enum class OutputKind { Rgb24, Palette8 };

// What an encoder or decoder row runs on. The passphrase is for rows that need one (null for the
// others, and when the user gave none).
struct EncodeArgs {
    std::string imageFile;
    std::string dataFile;
    std::string outputFile;
    const Passphrase* passphrase = nullptr;
};
struct DecodeArgs {
    std::string inputFile;
    const Passphrase* passphrase = nullptr;
};

struct MethodRow {
    HidingMethod method;    // its place in the window's list
    const char* cliName;    // "7/8"
    const char* comboText;  // the window's list item
    OutputKind output;
    int detectionPlace;     // 0 is probed first; -1: never probed (a sealed picture must look clean)
    bool needsPassphrase;
    // The frame's view of it: tag, capacity, embedding, unpacking. Null for a method outside the
    // frame (its capacity depends on the pixels, see capacity.h).
    const MethodTraits* traits;
    // The operations. Encoders and decoders return outcomes; probe is null for an unprobed row.
    Outcome (*encode)(HidingHost& host, const EncodeArgs& args);
    Outcome (*decode)(HidingHost& host, const DecodeArgs& args);
    int (*probe)(HidingHost& host, const std::string& file);
};

inline constexpr std::size_t kMethodCount = 6;
// The rows detection probes.
inline constexpr std::size_t kProbedMethodCount = 5;

// Every method, in list order (row i has method i).
std::span<const MethodRow> MethodTable();
// The row of a HidingMethod value, or null for any other.
const MethodRow* FindMethod(int method);
// The row of a command-line name ("7/8"), or null.
const MethodRow* FindMethodByCliName(std::string_view name);
// The probed rows in the order detection probes them.
std::span<const MethodRow* const> DetectionOrder();

}  // namespace mirel
