#include "hiding/capacity.h"

#include <climits>
#include <filesystem>

#include "image/rgb_image.h"
#include "method_traits.h"

namespace mirel {


std::optional<RecordPlan> PlanRecord(const std::string& dataFile) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(dataFile, error);
    if (error) return std::nullopt;
    RecordPlan plan;
    plan.storedName = StoredName(dataFile);
    plan.dataSize = size;
    plan.recordSize = kPayloadHeaderSize + plan.storedName.size() + 1 + size;
    return plan;
}

std::uint64_t LargestRecord(const MethodTraits& traits, std::uint64_t width, std::uint64_t height) noexcept {
    // Record lengths are signed 32-bit: a larger record cannot be described at all. The test grows
    // monotonically with size, so the largest size it accepts is found by halving.
    const auto fits = [&](std::uint64_t size) { return size <= INT32_MAX && traits.fits(width, height, size); };
    std::uint64_t low = 0, high = INT32_MAX;
    if (!fits(low)) return 0;
    while (low < high) {
        const std::uint64_t mid = low + (high - low + 1) / 2;
        if (fits(mid)) low = mid;
        else high = mid - 1;
    }
    return low;
}

bool RoomFits(const MethodRoom& room, const RecordPlan& plan) noexcept {
    if (!room.measured) return false;
    if (room.countsRecord) return plan.recordSize <= INT32_MAX && plan.recordSize <= room.bytes;
    const std::uint64_t name = plan.storedName.size();
    return name <= room.bytes && plan.dataSize <= room.bytes - name;
}

std::uint64_t NeededBytes(const MethodRoom& room, const RecordPlan& plan) noexcept {
    return room.countsRecord ? plan.recordSize : plan.storedName.size() + plan.dataSize;
}

bool RecordFits(const MethodRow& method, std::uint64_t width, std::uint64_t height, std::uint64_t recordSize) noexcept {
    return method.traits && recordSize <= INT32_MAX && method.traits->fits(width, height, recordSize);
}

std::uint64_t RecordCapacity(const MethodRow& method, std::uint64_t width, std::uint64_t height) noexcept {
    return method.traits ? LargestRecord(*method.traits, width, height) : 0;
}

std::uint64_t RequiredPixels(const MethodRow& method, std::uint64_t recordSize) noexcept {
    return method.traits ? method.traits->requiredPixels(recordSize) : 0;
}

SealedRoom SealedRoomOf(const std::string& imageFile) {
    SealedRoom room;
    CRgbImage image;
    room.code = image.Load(imageFile);
    if (room.code != kPicOk) return room;
    const std::uint8_t* samples = image.Lock();
    if (!samples) {
        room.code = kPicOutOfMemory;
        return room;
    }
    room.bytes = FindMethod(Sealed)->room({image.m_width, image.m_height, samples}).bytes;
    image.Unlock();
    return room;
}

bool SealedFits(const SealedRoom& room, const RecordPlan& plan) noexcept {
    return room.code == kPicOk && RoomFits({true, false, room.bytes}, plan);
}

}  // namespace mirel
