// Format version 1's writer, kept out of the program (it reads version 1 and writes version 2):
// for the tests, the fuzzers and the steganalysis comparison, which need version 1 pictures. See hiding/src/sealed/sealed_v1.h for the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"

namespace mirel {

// Hides name and data as version 1 did: a salt at fixed places, a keyed order of pages, Hamming
// codes, at most a quarter of a hidden bit per usable sample. Open reads what it writes.
SealStatus SealV1WithCost(std::uint8_t* samples, std::size_t count, const Passphrase& passphrase,
                          std::string_view storedName, const std::uint8_t* data, std::size_t size,
                          const SealedKdfCost& cost);
// Version 1's room for name and data.
std::uint64_t SealedCapacityV1(const std::uint8_t* samples, std::size_t count);

}  // namespace mirel
