// What an attacker who knows the design but not the passphrase can see in where Sealed changes
// samples, on real photographs (cheapest Argon2id cost; the derivation changes nothing here).
//
//   sealed_layout layout PICTURE...   two passphrases, the same data, 5/25/100 % of the room:
//       per 4096-sample window and per 64x64 tile, z = (a - b) / sqrt(a + b) over the two change
//       counts. Within chance, var(z) is about 1; a key-made layout makes it large.
//   sealed_layout fixed PICTURE       20 seals under 20 passphrases at 5 %: the change rate at
//       key-independent places (version 1's salt ranks; every 97th sample) against all samples.
//   sealed_layout grey PICTURE        the picture made grey (R = G = B), sealed at 5 % and 100 %:
//       the coloured pixels of the output.
// Every mode prints version 1 beside version 2; a mode with "-v2" (layout-v2 ...) runs version 2
// alone, which on a 24 MP photo saves minutes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"
#include "sealed_v1_writer.h"
#include "image/rgb_image.h"

namespace {

std::vector<int> versions = {1, 2};

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> samples;
};

bool Load(const char* path, Picture& p) {
    CRgbImage image;
    if (image.Load(path) != 0) return false;
    const std::uint8_t* rgb = image.Lock();
    p.width = image.m_width, p.height = image.m_height;
    p.samples.assign(rgb, rgb + std::size_t{p.width} * p.height * 3);
    image.Unlock();
    return true;
}

std::vector<std::uint8_t> RandomData(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5, b = static_cast<std::uint8_t>(seed);
    return data;
}

// Seals `size` random bytes under `phrase` with version 1 or 2; false when it did not fit.
bool SealInto(Picture& p, int version, const std::string& phrase, std::size_t size) {
    const auto passphrase = mirel::Passphrase::From(phrase);
    const auto data = RandomData(size, 99);
    const auto cost = mirel::kSealedCheapKdfCost;
    const auto status = version == 1 ? mirel::SealV1WithCost(p.samples.data(), p.samples.size(), *passphrase, "",
                                                             data.data(), data.size(), cost)
                                     : mirel::SealWithCost(p.samples.data(), p.width, p.height, *passphrase, "",
                                                           data.data(), data.size(), cost);
    return status == mirel::SealStatus::Ok;
}

std::uint64_t Room(const Picture& p, int version) {
    return version == 1 ? mirel::SealedCapacityV1(p.samples.data(), p.samples.size())
                        : mirel::SealedCapacity(p.samples.data(), p.width, p.height);
}

struct Spread {
    double varZ = 0;
    double emptyShare = 0;  // windows without a change in the first encode
};

Spread Compare(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0, sum2 = 0, used = 0, empty = 0;
    for (std::size_t w = 0; w < a.size(); ++w) {
        empty += a[w] == 0;
        if (a[w] + b[w] == 0) continue;
        const double z = (a[w] - b[w]) / std::sqrt(a[w] + b[w]);
        sum += z, sum2 += z * z, ++used;
    }
    return {used > 1 ? (sum2 - sum * sum / used) / (used - 1) : 0, empty / static_cast<double>(a.size())};
}

void Layout(const char* path) {
    Picture clean;
    if (!Load(path, clean)) return void(std::fprintf(stderr, "cannot read %s\n", path));
    for (const int version : versions) {
        const std::uint64_t room = Room(clean, version);
        for (const double share : {0.05, 0.25, 1.0}) {
            const auto size = static_cast<std::size_t>(share * static_cast<double>(room));
            const std::size_t windows = (clean.samples.size() + 4095) / 4096;
            const std::size_t tilesX = (clean.width + 63) / 64, tiles = tilesX * ((clean.height + 63) / 64);
            std::vector<double> win[2] = {std::vector<double>(windows), std::vector<double>(windows)};
            std::vector<double> tile[2] = {std::vector<double>(tiles), std::vector<double>(tiles)};
            double changes[2] = {0, 0};
            bool ok = true;
            for (int k = 0; k < 2; ++k) {
                Picture p = clean;
                ok = ok && SealInto(p, version, k ? "second passphrase" : "first passphrase", size);
                for (std::size_t i = 0; i < p.samples.size(); ++i) {
                    if (p.samples[i] == clean.samples[i]) continue;
                    const std::size_t pixel = i / 3, x = pixel % clean.width, y = pixel / clean.width;
                    win[k][i / 4096] += 1, tile[k][(y / 64) * tilesX + x / 64] += 1, changes[k] += 1;
                }
            }
            if (!ok) {
                std::printf("%s v%d %3.0f%%: seal failed\n", path, version, share * 100);
                continue;
            }
            const Spread w = Compare(win[0], win[1]), t = Compare(tile[0], tile[1]);
            std::printf("%s %ux%u v%d %3.0f%% of %llu B: changes %.0f / %.0f; 4096-windows var(z) %.2f, empty %.1f%%; "
                        "64x64 tiles var(z) %.2f, empty %.1f%%\n",
                        path, clean.width, clean.height, version, share * 100, static_cast<unsigned long long>(room),
                        changes[0], changes[1], w.varZ, 100 * w.emptyShare, t.varZ, 100 * t.emptyShare);
            std::fflush(stdout);
        }
    }
}

void Fixed(const char* path) {
    Picture clean;
    if (!Load(path, clean)) return void(std::fprintf(stderr, "cannot read %s\n", path));
    // Version 1's salt places: usable ranks stride/2 + b * stride.
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < clean.samples.size(); ++i)
        if (clean.samples[i] != 0 && clean.samples[i] != 255) usable.push_back(i);
    std::vector<char> saltPlace(clean.samples.size()), every97(clean.samples.size());
    const std::size_t stride = usable.size() / 128;
    for (std::size_t b = 0; b < 128; ++b) saltPlace[usable[stride / 2 + b * stride]] = 1;
    for (std::size_t i = 0; i < every97.size(); i += 97) every97[i] = 1;
    for (const int version : versions) {
        const auto size = static_cast<std::size_t>(0.05 * static_cast<double>(Room(clean, version)));
        double all = 0, salt = 0, fixed97 = 0;
        const int seals = 20;
        for (int k = 0; k < seals; ++k) {
            Picture p = clean;
            if (!SealInto(p, version, "passphrase " + std::to_string(k), size)) return void(std::puts("seal failed"));
            for (std::size_t i = 0; i < p.samples.size(); ++i) {
                if (p.samples[i] == clean.samples[i]) continue;
                all += 1, salt += saltPlace[i], fixed97 += every97[i];
            }
        }
        const double n = static_cast<double>(clean.samples.size()) * seals;
        const double n97 = static_cast<double>((clean.samples.size() + 96) / 97) * seals;
        std::printf("%s v%d 5%%: change rate all %.5f, at v1 salt places %.5f (%0.f of %d), every 97th sample %.5f\n",
                    path, version, all / n, salt / (128.0 * seals), salt, 128 * seals, fixed97 / n97);
    }
}

void Grey(const char* path) {
    Picture clean;
    if (!Load(path, clean)) return void(std::fprintf(stderr, "cannot read %s\n", path));
    for (std::size_t i = 0; i < clean.samples.size(); i += 3) {
        const auto luma = static_cast<std::uint8_t>(
            (299 * clean.samples[i] + 587 * clean.samples[i + 1] + 114 * clean.samples[i + 2] + 500) / 1000);
        clean.samples[i] = clean.samples[i + 1] = clean.samples[i + 2] = luma;
    }
    for (const int version : versions)
        for (const double share : {0.05, 1.0}) {
            Picture p = clean;
            const std::uint64_t room = Room(clean, version);
            if (!SealInto(p, version, "grey", static_cast<std::size_t>(share * static_cast<double>(room)))) {
                std::printf("%s grey v%d: seal failed\n", path, version);
                continue;
            }
            std::size_t coloured = 0, changed = 0;
            for (std::size_t i = 0; i < p.samples.size(); i += 3) {
                coloured += p.samples[i] != p.samples[i + 1] || p.samples[i] != p.samples[i + 2];
                changed += p.samples[i] != clean.samples[i];
            }
            std::printf("%s grey v%d %3.0f%% of %llu B: %zu pixels changed, %zu coloured pixels\n", path, version,
                        share * 100, static_cast<unsigned long long>(room), changed, coloured);
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sealed_layout layout|fixed|grey[-v2] PICTURE...\n");
        return 2;
    }
    std::string mode = argv[1];
    if (mode.size() > 3 && mode.ends_with("-v2")) mode.resize(mode.size() - 3), versions = {2};
    for (int a = 2; a < argc; ++a) {
        if (mode == "layout") Layout(argv[a]);
        else if (mode == "fixed") Fixed(argv[a]);
        else if (mode == "grey") Grey(argv[a]);
    }
    return 0;
}
