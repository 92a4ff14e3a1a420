// How much a method hides in a picture: the same rules the encoders apply, for fronts that
// want to tell the user before encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hiding/method_table.h"

namespace mirel {

// A record counts a 16-byte header, the stored name with its NUL, and the data.
struct RecordPlan {
    std::string storedName;
    std::uint64_t dataSize = 0;
    std::uint64_t recordSize = 0;
};

// The record an encoder would build for this data file, or nothing when its size is unknown.
std::optional<RecordPlan> PlanRecord(const std::string& dataFile);

// Whether a record of `recordSize` bytes fits a width x height picture: the encoder's test.
// The three below hold for the rows with traits; a row without (Sealed) fits nothing by size
// alone: use SealedRoom.
bool RecordFits(const MethodRow& method, std::uint64_t width, std::uint64_t height, std::uint64_t recordSize);
// The largest record that fits.
std::uint64_t RecordCapacity(const MethodRow& method, std::uint64_t width, std::uint64_t height);
// The pixel count the encoder's "will not fit" message names for a record of that size.
std::uint64_t RequiredPixels(const MethodRow& method, std::uint64_t recordSize);

// What Sealed can hide in a picture, which depends on its pixels: the carrier is loaded. `bytes`
// counts the stored name and the data together (no header); `code` is the loader's error.
struct SealedRoom {
    PicError code = kPicOk;
    std::uint64_t bytes = 0;
};
SealedRoom SealedRoomOf(const std::string& imageFile);
// Whether the plan's name and data fit that room.
bool SealedFits(const SealedRoom& room, const RecordPlan& plan);

}  // namespace mirel
