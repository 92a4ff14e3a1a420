#include "hiding/capacity.h"

#include <climits>
#include <filesystem>

#include "hiding/sealed.h"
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

bool RecordFits(const MethodRow& method, std::uint64_t width, std::uint64_t height, std::uint64_t recordSize) {
    // Record lengths are signed 32-bit: a larger record cannot be described at all.
    return method.traits && recordSize <= INT32_MAX && method.traits->fits(width, height, recordSize);
}

std::uint64_t RecordCapacity(const MethodRow& method, std::uint64_t width, std::uint64_t height) {
    // The largest size the encoder's own test accepts; the test grows monotonically with size.
    std::uint64_t low = 0, high = INT32_MAX;
    if (!RecordFits(method, width, height, low)) return 0;
    while (low < high) {
        const std::uint64_t mid = low + (high - low + 1) / 2;
        if (RecordFits(method, width, height, mid)) low = mid;
        else high = mid - 1;
    }
    return low;
}

std::uint64_t RequiredPixels(const MethodRow& method, std::uint64_t recordSize) {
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
    room.bytes = SealedCapacity(samples, image.m_width, image.m_height);
    image.Unlock();
    return room;
}

bool SealedFits(const SealedRoom& room, const RecordPlan& plan) {
    const std::uint64_t name = plan.storedName.size();
    return room.code == kPicOk && name <= room.bytes && plan.dataSize <= room.bytes - name;
}

}  // namespace mirel
