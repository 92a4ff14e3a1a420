// The sealed stored form's unpacking on arbitrary bodies and declared sizes: it never unpacks
// past its bound nor past what was declared, and what it accepts is exactly the declared size.
// Then the input itself, stored as Mirel stores it, must unpack back to itself.
//
// Input: byte 0 the name length (at most the rest), bytes 1-8 the declared data length
// (little-endian); the rest is the stored body, read as zstd.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "sealed/seal_core.h"

using mirel::seal::Header;
using mirel::seal::kFlagCompressed;
using mirel::seal::Unstore;
using mirel::seal::UnstoreStatus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9 || !mirel::seal::SodiumReady()) return 0;
    std::uint64_t dataBytes = 0;
    for (unsigned b = 0; b < 8; ++b) dataBytes |= std::uint64_t{data[1 + b]} << (8 * b);
    std::vector<std::uint8_t> stored(data + 9, data + size);
    const Header header{2, kFlagCompressed, data[0], dataBytes, stored.size()};
    const std::uint64_t declared = std::uint64_t{header.nameBytes} + dataBytes;
    mirel::SealedContents out;
    const UnstoreStatus status = Unstore(stored, header, out);
    if ((status == UnstoreStatus::DeclaresTooMuch) != (declared > mirel::seal::UnstoredBound(header.storedBytes)))
        std::abort();
    if (status == UnstoreStatus::Ok && (out.storedName.size() != header.nameBytes || out.data.size() != dataBytes))
        std::abort();

    // Mirel's own stored form of the input always opens to it.
    const std::size_t nameBytes = std::min<std::size_t>(data[0], size);
    const std::string_view name(reinterpret_cast<const char*>(data), nameBytes);
    bool compressed = false;
    std::vector<std::uint8_t> own = mirel::seal::StoredForm(name, data + nameBytes, size - nameBytes, compressed);
    const Header ownHeader{2, compressed ? kFlagCompressed : std::uint8_t{0}, static_cast<std::uint32_t>(nameBytes),
                           size - nameBytes, own.size()};
    mirel::SealedContents back;
    if (Unstore(own, ownHeader, back) != UnstoreStatus::Ok || back.storedName != name ||
        back.data != std::vector<std::uint8_t>(data + nameBytes, data + size))
        std::abort();
    return 0;
}
