// Minimum-cost embedding with syndrome-trellis codes (Filler, Judas, Fridrich: "Minimizing
// additive distortion in steganography using syndrome-trellis codes", IEEE TIFS 6(3), 2011).
//
// The parity-check matrix H (m rows, n columns) is the band the paper describes: a small
// submatrix H-hat (h rows, w columns) copied along the diagonal, one row lower for every message
// bit, and cut off at the bottom. Message bit i owns the n/m columns [n*i/m, n*(i+1)/m) (rounded
// down at both ends), so the code uses every cover element however short the message is. H-hat
// is fixed by (h, w) alone: see SubmatrixColumns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace mirel::stc {

// Constraint heights this unit accepts: 2^h trellis states, a path bit per state and cover element.
inline constexpr int kMinConstraintHeight = 1;
inline constexpr int kMaxConstraintHeight = 12;

// The cost of an element that must not change.
inline constexpr float kWet = std::numeric_limits<float>::infinity();

// Minimum-cost embedding with a syndrome-trellis code.
// coverBits: the parity (LSB) of each cover element in the keyed order; costs: the cost of
// flipping element i (kWet = never change it), each >= 0; messageBits: one bit per byte (0/1).
// On success stegoBits has coverBits.size() entries with H*stego = message, at minimum total
// cost for this H as the trellis counts it: in 16-bit units, each cost rounded on a scale that
// puts the cover's cheap costs (its bottom 1/64, sampled) at 128 units, costs above 16383 units
// counting as that, and paths that far behind the best dropped. False when the message cannot be embedded (longer than the cover, every
// path hits an infinite cost, or sizes that disagree); stegoBits is then left empty.
// Memory: one path bit per state and element, n * 2^h / 8 bytes; split long covers with
// EmbedInSegments.
bool Embed(std::span<const std::uint8_t> coverBits, std::span<const float> costs,
           std::span<const std::uint8_t> messageBits, int constraintHeight, std::vector<std::uint8_t>& stegoBits);

// The trellis kernels, slowest first. Embed runs the best this processor has; every kernel
// gives the same stego bits.
enum class Kernel { Portable, Avx2, Avx512 };
bool KernelAvailable(Kernel kernel);
// Embed with `kernel`, or the best one this processor has when it lacks that one.
bool EmbedWith(Kernel kernel, std::span<const std::uint8_t> coverBits, std::span<const float> costs,
               std::span<const std::uint8_t> messageBits, int constraintHeight, std::vector<std::uint8_t>& stegoBits);

// The message bits (messageLength of them) that stegoBits carry. messageBits is left empty when
// messageLength exceeds stegoBits.size() or the height is out of range.
void Extract(std::span<const std::uint8_t> stegoBits, std::size_t messageLength, int constraintHeight,
             std::vector<std::uint8_t>& messageBits);

// The submatrix's columns for height h and width w (bit r of a column is its row r): a fixed
// xorshift64* sequence seeded with h and w, each column with its first and last row set, as the
// paper advises.
std::vector<std::uint32_t> SubmatrixColumns(int constraintHeight, std::size_t width);

// Long covers as independent codes over consecutive segments: the cover is cut into
// SegmentCount(n, segmentLength) parts of near-equal length, and segment s carries the message
// bits [m*start_s/n, m*end_s/n) (rounded down), so every segment gets the same rate. Segments
// run on up to `threads` threads; the result does not depend on the thread count.
std::size_t SegmentCount(std::size_t coverLength, std::size_t segmentLength);
struct Segment {
    std::size_t coverBegin, coverEnd, messageBegin, messageEnd;
};
// Segment s of SegmentCount(coverLength, segmentLength), for callers that gather each
// segment's cover themselves.
Segment SegmentAt(std::size_t coverLength, std::size_t messageLength, std::size_t segmentLength, std::size_t s);
bool EmbedInSegments(std::span<const std::uint8_t> coverBits, std::span<const float> costs,
                     std::span<const std::uint8_t> messageBits, int constraintHeight, std::size_t segmentLength,
                     unsigned threads, std::vector<std::uint8_t>& stegoBits);
void ExtractFromSegments(std::span<const std::uint8_t> stegoBits, std::size_t messageLength, int constraintHeight,
                         std::size_t segmentLength, std::vector<std::uint8_t>& messageBits);

}  // namespace mirel::stc
