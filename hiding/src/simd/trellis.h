// The trellis's shape and units, shared by the portable trellis (coding/stc.cpp) and its vector
// kernels (x86/trellis_*.cpp), which must agree on them bit for bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mirel::trellis {

// Path metrics are 16-bit integers, so a vector holds twice the states that floats allow. Costs
// above kCap units count as kCap; sums saturate at kWetMetric, which marks a state no path
// reaches at a finite cost (see Quantize in coding/stc.cpp).
using Metric = std::uint16_t;
inline constexpr Metric kWetMetric = 0xFFFF;
inline constexpr Metric kCap = 16383;

struct Shape {
    std::size_t n = 0, m = 0;
    // Message bit i owns the elements [Start(i), Start(i + 1)), Start(i) = floor(n i / m); see
    // BlockBounds. The widest block: ceil(n / m).
    std::size_t Width() const { return (n + m - 1) / m; }
    // Rows of message bit i's columns that lie inside H (the band is cut at its bottom).
    std::uint32_t RowMask(std::size_t i, int h) const {
        const std::size_t rows = std::min<std::size_t>(static_cast<std::size_t>(h), m - i);
        return static_cast<std::uint32_t>((std::uint64_t{1} << rows) - 1);
    }
};

// The blocks' bounds Start(i) one after another, forward or back, with no 128-bit division per
// block: n * i = q * m + r, kept as q and r.
class BlockBounds {
public:
    BlockBounds(const Shape& shape, std::size_t i) : base_(shape.n / shape.m), rem_(shape.n % shape.m), m_(shape.m) {
        const unsigned __int128 at = static_cast<unsigned __int128>(shape.n) * i;
        q_ = static_cast<std::size_t>(at / m_), r_ = static_cast<std::size_t>(at % m_);
    }
    std::size_t At() const { return q_; }
    void Forward() {
        q_ += base_, r_ += rem_;
        if (r_ >= m_) r_ -= m_, ++q_;
    }
    void Back() {
        q_ -= base_;
        if (r_ < rem_) r_ += m_, --q_;
        r_ -= rem_;
    }

private:
    std::size_t base_, rem_, m_, q_ = 0, r_ = 0;
};

// The sums for stego bit 0 and 1: (rho, 0) for a cover bit of 1, (0, rho) for 0, without a
// branch (cover bits are random).
struct Costs2 {
    Metric d0, d1;
};
inline Costs2 Split(Metric rho, std::uint8_t coverBit) {
    const auto d0 = static_cast<Metric>(rho & (0u - (coverBit & 1u)));
    return {d0, static_cast<Metric>(rho ^ d0)};
}

}  // namespace mirel::trellis
