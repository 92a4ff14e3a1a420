// Seals random data into a picture at a given number of hidden bits per sample, for the
// steganalysis check: sealed_embed IN OUT.png BITS_PER_SAMPLE [PASSPHRASE]
// The hidden bits (salt, sealed header, name, data and tags) come to about BITS_PER_SAMPLE times
// the picture's sample count, or as many as the capacity allows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hiding/sealed.h"
#include "image/rgb_image.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: sealed_embed IN OUT.png BITS_PER_SAMPLE [PASSPHRASE]\n");
        return 2;
    }
    const double rate = std::atof(argv[3]);
    auto passphrase = mirel::Passphrase::From(argc == 5 ? argv[4] : "steganalysis");
    CRgbImage image;
    if (!passphrase || rate <= 0 || image.Load(argv[1]) != 0) {
        std::fprintf(stderr, "sealed_embed: cannot read %s\n", argv[1]);
        return 1;
    }
    std::uint8_t* samples = image.Lock();
    const std::size_t count = std::size_t{image.m_width} * image.m_height * 3;
    const std::string name = "payload.bin";
    // Salt 16, sealed header 38, body tag 16 bytes besides name and data.
    const double overhead = 16 + 38 + 16 + static_cast<double>(name.size());
    const double wanted = rate * static_cast<double>(count) / 8 - overhead;
    const std::uint64_t capacity = mirel::SealedCapacity(samples, image.m_width, image.m_height);
    if (wanted < 0 || capacity < name.size()) {
        std::fprintf(stderr, "sealed_embed: no room in %s\n", argv[1]);
        return 1;
    }
    const double room = static_cast<double>(capacity - name.size());
    const auto dataSize = static_cast<std::size_t>(std::min(wanted, room));
    std::vector<std::uint8_t> data(dataSize);
    if (FILE* random = std::fopen("/dev/urandom", "rb")) {
        if (std::fread(data.data(), 1, data.size(), random) != data.size()) data.assign(dataSize, 0x5A);
        std::fclose(random);
    }
    if (mirel::Seal(samples, image.m_width, image.m_height, *passphrase, name, data.data(), data.size()) !=
        mirel::SealStatus::Ok) {
        std::fprintf(stderr, "sealed_embed: seal failed\n");
        return 1;
    }
    image.Unlock();
    if (image.SaveAs(argv[2], SavePng24) != 0) {
        std::fprintf(stderr, "sealed_embed: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %zu data bytes, %.4f hidden bits per sample\n", argv[2], dataSize,
                (static_cast<double>(dataSize) + overhead) * 8 / static_cast<double>(count));
    return 0;
}
