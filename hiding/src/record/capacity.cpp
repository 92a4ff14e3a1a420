#include "hiding/capacity.h"

#include <climits>
#include <filesystem>

#include "record/method_traits.h"

namespace mirel {

std::optional<RecordPlan> PlanRecord(const std::string& dataFile) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(dataFile, error);
    if (error) return std::nullopt;
    RecordPlan plan;
    plan.dataFile = dataFile;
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

bool MayFitCompressed(const MethodRoom& room, const RecordPlan& plan) noexcept {
    constexpr std::uint64_t kBestRatio = 64;
    return room.measured && !room.countsRecord && !RoomFits(room, plan) &&
           plan.storedName.size() + plan.dataSize / kBestRatio <= room.bytes;
}

Fit FitOf(const MethodRoom& room, const RecordPlan& plan, std::optional<std::uint64_t> storedSize) noexcept {
    if (RoomFits(room, plan)) return Fit::Yes;
    if (room.measured && !room.countsRecord && storedSize && *storedSize <= room.bytes) return Fit::AfterCompression;
    return Fit::No;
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

}  // namespace mirel
