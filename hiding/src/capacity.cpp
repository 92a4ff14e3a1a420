#include "hiding/capacity.h"

#include <climits>
#include <filesystem>

#include "method_specs.h"

namespace mirel {

namespace {

const MethodSpec* SpecOf(HidingMethod method) {
    if (const MethodSpec* methodSpec = PaletteMethodSpec(method)) return methodSpec;
    return RgbMethodSpec(method);
}

}  // namespace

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

bool RecordFits(HidingMethod method, std::uint64_t width, std::uint64_t height, std::uint64_t recordSize) {
    const MethodSpec* methodSpec = SpecOf(method);
    // Record lengths are signed 32-bit: a larger record cannot be described at all.
    return methodSpec && recordSize <= INT32_MAX && methodSpec->fits(width, height, recordSize);
}

std::uint64_t RecordCapacity(HidingMethod method, std::uint64_t width, std::uint64_t height) {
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

std::uint64_t RequiredPixels(HidingMethod method, std::uint64_t recordSize) {
    const MethodSpec* methodSpec = SpecOf(method);
    return methodSpec ? methodSpec->requiredPixels(recordSize) : 0;
}

}  // namespace mirel
