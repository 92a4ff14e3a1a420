#include <cstring>

#include "hiding/frame.h"
#include "image/paths.h"

namespace mirel {

namespace {

void PutLe32(std::uint8_t* out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

std::int32_t GetLe32(const std::uint8_t* in) {
    const std::uint32_t v = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
                            std::uint32_t{in[3]} << 24;
    return static_cast<std::int32_t>(v);
}

}  // namespace

void PayloadHeader::Pack(std::uint8_t* out) const noexcept {
    std::memcpy(out, tag, sizeof tag);
    PutLe32(out + 8, nameLength);
    PutLe32(out + 12, dataLength);
}

PayloadHeader PayloadHeader::Unpack(const std::uint8_t* in) noexcept {
    PayloadHeader header;
    std::memcpy(header.tag, in, sizeof header.tag);
    header.nameLength = GetLe32(in + 8);
    header.dataLength = GetLe32(in + 12);
    return header;
}

bool PayloadHeader::HasTag(const char* methodTag) const noexcept {
    // Equal as C strings means equal up to and including the method tag's NUL.
    const std::size_t length = std::strlen(methodTag);
    return length < sizeof tag && std::memcmp(tag, methodTag, length + 1) == 0;
}

PayloadHeader PayloadHeader::ForMethod(const char* methodTag, std::int32_t nameLength, std::int32_t dataLength) noexcept {
    PayloadHeader header;
    std::strncpy(header.tag, methodTag, sizeof header.tag - 1);
    header.nameLength = nameLength;
    header.dataLength = dataLength;
    return header;
}

std::string StoredName(const std::string& dataPath) { return PathFileName(dataPath); }

std::string ExtractName(const char* storedName) {
    const char* name = storedName;
    for (const char* p = storedName; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    return name;
}

std::string SafeFileName(const std::string& name) {
    std::string safe = name;
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    // Nothing hidden, nothing that a shell or a start-up script treats specially.
    if (safe.empty() || safe.front() == '.' || safe.front() == '-') safe.insert(safe.begin(), '_');
    return safe;
}

std::string PrintableName(const std::string& name) {
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

std::int32_t UnpackPairs(const std::uint8_t* units, std::uint8_t* out, std::int32_t count, std::int32_t available) noexcept {
    if (count <= 0 || available <= 0 || available / 4 < count) return 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* u = units + 4 * static_cast<std::size_t>(i);
        out[i] = static_cast<std::uint8_t>((u[0] & 3) | (u[1] & 3) << 2 | (u[2] & 3) << 4 | (u[3] & 3) << 6);
    }
    return 4 * count;
}

std::int32_t UnpackBits(const std::uint8_t* units, std::uint8_t* out, std::int32_t count, std::int32_t available) noexcept {
    if (count <= 0 || available <= 0 || available / 8 < count) return 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* u = units + 8 * static_cast<std::size_t>(i);
        unsigned value = 0;
        for (unsigned m = 0; m < 8; ++m) value |= (u[m] & 1u) << m;
        out[i] = static_cast<std::uint8_t>(value);
    }
    return 8 * count;
}

std::int32_t UnpackBluePairs(const std::uint8_t* bytes, std::uint8_t* out, std::int32_t count, std::int32_t available) noexcept {
    if (count <= 0 || available <= 0 || available / 12 < count) return 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* b = bytes + 12 * static_cast<std::size_t>(i) + 2;
        out[i] = static_cast<std::uint8_t>((b[0] & 3) | (b[3] & 3) << 2 | (b[6] & 3) << 4 | (b[9] & 3) << 6);
    }
    return 12 * count;
}

}  // namespace mirel
