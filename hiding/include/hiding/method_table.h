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

// What a method writes: the carrier's 24-bit colours, or an 8-bit palette picture.
enum class OutputKind { Rgb24, Palette8 };

struct MethodRow {
    HidingMethod method;    // its place in the window's list
    const char* cliName;    // "7/8"
    const char* comboText;  // the window's list item
    OutputKind output;
    int detectionPlace;     // 0 is probed first
    const MethodTraits& traits;  // the frame's view of it: tag, capacity, embedding, unpacking
    // The operations, on paths. Encoders and decoders return outcomes and show no message.
    Outcome (*encode)(HidingHost& host, const std::string& imageFile, const std::string& dataFile,
                      const std::string& outputFile);
    Outcome (*decode)(HidingHost& host, const std::string& inputFile);
    int (*probe)(HidingHost& host, const std::string& file);
};

inline constexpr std::size_t kMethodCount = 5;

// Every method, in list order (row i has method i).
std::span<const MethodRow> MethodTable();
// The row of a HidingMethod value, or null for any other.
const MethodRow* FindMethod(int method);
// The row of a command-line name ("7/8"), or null.
const MethodRow* FindMethodByCliName(std::string_view name);
// The rows in the order detection probes them.
std::span<const MethodRow* const> DetectionOrder();

}  // namespace mirel
