// Stego crops for the learned detector (detector.py): embed_crops METHOD FRACTION IN.raw OUT.raw
// IN.raw holds 256x256 RGB crops end to end. Every crop gets FRACTION of its version 2 room in
// random bytes (stored as they are, since random data does not compress), by
//   v2   Seal as the program writes it,
//   v1   format version 1 with the same bytes,
//   pm1  a simulator of uniform +-1 embedding: each usable sample changes with probability
//        (hidden bits / usable samples) / 2, by +1 or -1 at random (1 up, 254 down), with the
//        same hidden bits version 2 has (salt, header and tags included).
// embed_crops rooms 0 IN.raw prints each crop's version 2 room in bytes, one a line.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"
#include "sealed_v1_writer.h"

namespace {
constexpr std::uint32_t kSide = 256;
constexpr std::size_t kCropBytes = std::size_t{kSide} * kSide * 3;
constexpr double kOverheadBytes = 16 + 38 + 16;
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: embed_crops v1|v2|pm1|rooms FRACTION IN.raw [OUT.raw]\n");
        return 2;
    }
    const std::string method = argv[1];
    const double fraction = std::atof(argv[2]);
    FILE* in = std::fopen(argv[3], "rb");
    FILE* out = argc > 4 ? std::fopen(argv[4], "wb") : nullptr;
    if (!in || (method != "rooms" && !out)) return 1;
    const auto passphrase = mirel::Passphrase::From("detector");
    std::mt19937_64 random(12345);
    std::vector<std::uint8_t> crop(kCropBytes);
    for (std::size_t index = 0; std::fread(crop.data(), 1, crop.size(), in) == crop.size(); ++index) {
        const std::uint64_t room = mirel::SealedCapacity(crop.data(), kSide, kSide);
        if (method == "rooms") {
            std::printf("%llu\n", static_cast<unsigned long long>(room));
            continue;
        }
        const auto size = static_cast<std::size_t>(fraction * static_cast<double>(room));
        std::vector<std::uint8_t> data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        bool ok = true;
        if (method == "v2") {
            ok = mirel::SealWithCost(crop.data(), kSide, kSide, *passphrase, "", data.data(), size,
                                     mirel::kSealedCheapKdfCost) == mirel::SealStatus::Ok;
        } else if (method == "v1") {
            ok = mirel::SealV1WithCost(crop.data(), crop.size(), *passphrase, "", data.data(), size,
                                       mirel::kSealedCheapKdfCost) == mirel::SealStatus::Ok;
        } else {
            std::size_t usable = 0;
            for (const std::uint8_t v : crop) usable += v != 0 && v != 255;
            const double p = usable ? 8 * (static_cast<double>(size) + kOverheadBytes) / usable / 2 : 0;
            std::uniform_real_distribution<double> uniform(0, 1);
            for (auto& v : crop) {
                if (v == 0 || v == 255 || uniform(random) >= p) continue;
                v = static_cast<std::uint8_t>(v == 1 ? 2 : v == 254 ? 253 : (random() & 1) ? v + 1 : v - 1);
            }
        }
        if (!ok) std::fprintf(stderr, "embed_crops: crop %zu (%zu of %llu bytes) refused\n", index, size,
                              static_cast<unsigned long long>(room));
        std::fwrite(crop.data(), 1, crop.size(), out);
    }
    std::fclose(in);
    if (out) std::fclose(out);
    return 0;
}
