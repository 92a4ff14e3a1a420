#include "hiding_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "hiding/methods.h"
#include "vexaro/vexaro.h"

namespace hidingtest {

std::string ScriptedHost::ResolveOutputName(const std::string& name, const std::string& storedName) {
    events.push_back("resolve:" + name);
    if (name != storedName) unsafeNames.emplace_back(storedName, name);
    const std::string path = (std::filesystem::path(outputDir_) / name).string();
    if (!std::filesystem::exists(path)) return path;
    if (answers.empty()) {
        ADD_FAILURE() << "unscripted overwrite question for " << path;
        return {};
    }
    const std::string answer = answers.front();
    answers.pop_front();
    if (answer == "yes") return path;
    return answer.substr(3);  // "no:<chooser's path or empty>"
}

std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    return out << "{reason " << static_cast<int>(refusal.reason) << ", file \"" << refusal.file << "\", needed "
               << refusal.needed << ", available " << refusal.available << ", method " << refusal.method
               << ", other file \"" << refusal.otherFile << "\"}";
}

Refusal RefusalOf(const mirel::Outcome& outcome) {
    return {outcome.refusal, outcome.file, outcome.needed, outcome.available, outcome.method, outcome.otherFile};
}

PicError Shown(ScriptedHost& host, const mirel::Outcome& outcome) {
    if (outcome.kind == mirel::OutcomeKind::Refused || outcome.kind == mirel::OutcomeKind::NotEncoded)
        host.refusals.push_back(RefusalOf(outcome));
    return mirel::CodeOf(outcome);
}

PicError Encode666(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output) {
    return Shown(host, mirel::Encode666(host, image, data, output));
}
PicError Encode777(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output) {
    return Shown(host, mirel::Encode777(host, image, data, output));
}
PicError Encode886(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output) {
    return Shown(host, mirel::Encode886(host, image, data, output));
}
PicError Encode68(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output) {
    return Shown(host, mirel::Encode68(host, image, data, output));
}
PicError Encode78(ScriptedHost& host, const std::string& image, const std::string& data, const std::string& output) {
    return Shown(host, mirel::Encode78(host, image, data, output));
}
PicError Decode666(ScriptedHost& host, const std::string& input) { return Shown(host, mirel::Decode666(host, input)); }
PicError Decode777(ScriptedHost& host, const std::string& input) { return Shown(host, mirel::Decode777(host, input)); }
PicError Decode886(ScriptedHost& host, const std::string& input) { return Shown(host, mirel::Decode886(host, input)); }
PicError Decode68(ScriptedHost& host, const std::string& input) { return Shown(host, mirel::Decode68(host, input)); }
PicError Decode78(ScriptedHost& host, const std::string& input) { return Shown(host, mirel::Decode78(host, input)); }

int ScriptedHost::Steps() const { return static_cast<int>(std::count(events.begin(), events.end(), "step")); }

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 7);
    }
    return bytes;
}

Picture MakePicture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    return {width, height, Bytes(std::size_t{width} * height * 3, seed)};
}

void WriteBmp(const std::string& path, const Picture& picture) {
    ASSERT_TRUE(PicWriteBMP24(path.c_str(), picture.rgb.data(), picture.width, picture.height)) << path;
}

Picture ReadBmp(const std::string& path) {
    Picture picture;
    PicHandle block = PicReadBMP(path.c_str(), &picture.width, &picture.height);
    EXPECT_NE(block, nullptr) << path;
    if (!block) return picture;
    const auto* bytes = static_cast<const std::uint8_t*>(PicBlockLock(block));
    picture.rgb.assign(bytes, bytes + PicBlockSize(block));
    PicBlockUnlock(block);
    PicBlockFree(block);
    return picture;
}

namespace {

// Buffer offset of unit u, and how many payload bits each unit carries.
std::size_t UnitOffset(Layout layout, std::size_t u) { return layout == Layout::BluePairs ? 3 * u + 2 : u; }
unsigned BitsPerUnit(Layout layout) { return layout == Layout::Bits ? 1 : 2; }

}  // namespace

void LayRecord(Picture& picture, Layout layout, const std::vector<std::uint8_t>& record) {
    const unsigned bits = BitsPerUnit(layout), perByte = 8 / bits, mask = (1u << bits) - 1;
    for (std::size_t k = 0; k < record.size(); ++k)
        for (unsigned m = 0; m < perByte; ++m) {
            const std::size_t at = UnitOffset(layout, k * perByte + m);
            if (at >= picture.rgb.size()) return;
            picture.rgb[at] = static_cast<std::uint8_t>((picture.rgb[at] & ~mask) | ((record[k] >> (m * bits)) & mask));
        }
}

std::vector<std::uint8_t> ReadRecord(const Picture& picture, Layout layout, std::size_t count) {
    const unsigned bits = BitsPerUnit(layout), perByte = 8 / bits, mask = (1u << bits) - 1;
    std::vector<std::uint8_t> record(count);
    for (std::size_t k = 0; k < count; ++k)
        for (unsigned m = 0; m < perByte; ++m)
            record[k] |= static_cast<std::uint8_t>((picture.rgb.at(UnitOffset(layout, k * perByte + m)) & mask) << (m * bits));
    return record;
}

std::vector<std::uint8_t> MakeRecord(const std::string& tag, std::int32_t nameLength, std::int32_t dataLength,
                                     const std::string& nameBytes, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> record(16, 0);
    std::copy(tag.begin(), tag.end(), record.begin());
    for (int i = 0; i < 4; ++i) {
        record[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(nameLength) >> (8 * i));
        record[12 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(dataLength) >> (8 * i));
    }
    record.insert(record.end(), nameBytes.begin(), nameBytes.end());
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

}  // namespace hidingtest
