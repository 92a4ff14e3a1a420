#include "hiding/method_table.h"

#include <array>

#include "hiding/frame.h"
#include "hiding/sealed_method.h"
#include "method_traits.h"

namespace mirel {

namespace {

template <const MethodTraits& Traits>
Outcome EncodeWith(HidingHost& host, const EncodeArgs& args) {
    return RunEncoder(Traits, host, args.imageFile, args.dataFile, args.outputFile);
}

template <const MethodTraits& Traits>
Outcome DecodeWith(HidingHost& host, const DecodeArgs& args) {
    return RunDecoder(Traits, host, args.inputFile);
}

template <const MethodTraits& Traits>
int ProbeWith(HidingHost& host, const std::string& file) {
    return RunProbe(Traits, host, file);
}

template <const MethodTraits& Traits>
constexpr MethodRow Row(HidingMethod method, const char* cliName, const char* comboText, OutputKind output,
                        int detectionPlace) {
    return {method,          cliName, comboText,          output,             detectionPlace,
            false,           &Traits, EncodeWith<Traits>, DecodeWith<Traits>, ProbeWith<Traits>};
}

// List order is the window's; the first item ends with one blank, as it always has. Detection
// order: 6/8, 7/8, 666, 886, 777; Sealed is never probed.
constexpr std::array<MethodRow, kMethodCount> kRows{{
    Row<kTraits78>(Palette78, "7/8", "Mirel 7/8   (8-bit GIF, PCX, BMP) ", OutputKind::Palette8, 1),
    Row<kTraits68>(Palette68, "6/8", "Mirel 6/8   (8-bit GIF, PCX, BMP)", OutputKind::Palette8, 0),
    Row<kTraits886>(Rgb886, "886", "Mirel 886   (24-bit BMP, PCX, TIF, PNG)", OutputKind::Rgb24, 3),
    Row<kTraits777>(Rgb777, "777", "Mirel 777   (24-bit BMP, PCX, TIF, PNG)", OutputKind::Rgb24, 4),
    Row<kTraits666>(Rgb666, "666", "Mirel 666   (24-bit BMP, PCX, TIF, PNG)", OutputKind::Rgb24, 2),
    {Sealed, "sealed", "Mirel Sealed   (24-bit, passphrase)", OutputKind::Rgb24, -1, true, nullptr, EncodeSealed,
     DecodeSealed, nullptr},
}};

constexpr bool RowsFollowListOrder() {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (kRows[i].method != static_cast<HidingMethod>(i)) return false;
    return true;
}
static_assert(RowsFollowListOrder(), "row i must describe HidingMethod i");

// Exactly the rows without a passphrase are probed, each at its own place. (That each probed row
// has traits and a probe is a test's job: addresses of objects in other units are no constants to
// every build.)
constexpr bool DetectionPlacesArePermutation() {
    std::size_t probed = 0;
    for (const MethodRow& row : kRows) {
        if (row.needsPassphrase != (row.detectionPlace < 0)) return false;
        if (row.detectionPlace < 0) continue;
        ++probed;
    }
    if (probed != kProbedMethodCount) return false;
    for (std::size_t place = 0; place < kProbedMethodCount; ++place) {
        int found = 0;
        for (const MethodRow& row : kRows) found += row.detectionPlace == static_cast<int>(place);
        if (found != 1) return false;
    }
    return true;
}
static_assert(DetectionPlacesArePermutation(), "every probed method has its own detection place");

constexpr std::array<const MethodRow*, kProbedMethodCount> MakeDetectionOrder() {
    std::array<const MethodRow*, kProbedMethodCount> order{};
    for (const MethodRow& row : kRows)
        if (row.detectionPlace >= 0) order[static_cast<std::size_t>(row.detectionPlace)] = &row;
    return order;
}
constexpr std::array<const MethodRow*, kProbedMethodCount> kDetectionOrder = MakeDetectionOrder();

}  // namespace

std::span<const MethodRow> MethodTable() { return kRows; }

const MethodRow* FindMethod(int method) {
    if (method < 0 || method >= static_cast<int>(kRows.size())) return nullptr;
    return &kRows[static_cast<std::size_t>(method)];
}

const MethodRow* FindMethodByCliName(std::string_view name) {
    for (const MethodRow& row : kRows)
        if (name == row.cliName) return &row;
    return nullptr;
}

std::span<const MethodRow* const> DetectionOrder() { return kDetectionOrder; }

// The code-returning operations.
PicError Encode666(HidingHost& host, const std::string& imageFile, const std::string& dataFile,
                   const std::string& outputFile) {
    return CodeOf(RunEncoder(kTraits666, host, imageFile, dataFile, outputFile));
}
PicError Encode777(HidingHost& host, const std::string& imageFile, const std::string& dataFile,
                   const std::string& outputFile) {
    return CodeOf(RunEncoder(kTraits777, host, imageFile, dataFile, outputFile));
}
PicError Encode886(HidingHost& host, const std::string& imageFile, const std::string& dataFile,
                   const std::string& outputFile) {
    return CodeOf(RunEncoder(kTraits886, host, imageFile, dataFile, outputFile));
}
PicError Encode68(HidingHost& host, const std::string& imageFile, const std::string& dataFile,
                  const std::string& outputFile) {
    return CodeOf(RunEncoder(kTraits68, host, imageFile, dataFile, outputFile));
}
PicError Encode78(HidingHost& host, const std::string& imageFile, const std::string& dataFile,
                  const std::string& outputFile) {
    return CodeOf(RunEncoder(kTraits78, host, imageFile, dataFile, outputFile));
}

PicError Decode666(HidingHost& host, const std::string& inputFile) {
    return CodeOf(RunDecoder(kTraits666, host, inputFile));
}
PicError Decode777(HidingHost& host, const std::string& inputFile) {
    return CodeOf(RunDecoder(kTraits777, host, inputFile));
}
PicError Decode886(HidingHost& host, const std::string& inputFile) {
    return CodeOf(RunDecoder(kTraits886, host, inputFile));
}
PicError Decode68(HidingHost& host, const std::string& inputFile) {
    return CodeOf(RunDecoder(kTraits68, host, inputFile));
}
PicError Decode78(HidingHost& host, const std::string& inputFile) {
    return CodeOf(RunDecoder(kTraits78, host, inputFile));
}

int Probe666(HidingHost& host, const std::string& file) { return RunProbe(kTraits666, host, file); }
int Probe777(HidingHost& host, const std::string& file) { return RunProbe(kTraits777, host, file); }
int Probe886(HidingHost& host, const std::string& file) { return RunProbe(kTraits886, host, file); }
int Probe68(HidingHost& host, const std::string& file) { return RunProbe(kTraits68, host, file); }
int Probe78(HidingHost& host, const std::string& file) { return RunProbe(kTraits78, host, file); }

}  // namespace mirel
