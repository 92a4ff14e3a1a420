// Colour quantizer: an octree over the five high bits of each channel whose smallest branches are
// folded into their parents through a min-heap, then a mapping pass with serpentine error
// diffusion and a lazily filled nearest-colour cache. All arithmetic is integer, so the same
// picture always gives the same palette and indices.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "internal.h"

namespace vexaro {
namespace {

constexpr int kDepth = 5;
constexpr int kMaxColours = 256;
constexpr std::uint32_t kLeafCount = 32768;  // 8^5 cells of 8 x 8 x 8 colours
// First node of each level in the one flat node array: 1 + 8 + 64 + 512 + 4096 + 32768 nodes.
constexpr std::array<std::uint32_t, kDepth + 2> kLevelStart = {0, 1, 9, 73, 585, 4681, 37449};

// The largest error passed on from one pixel to its neighbours, per channel.
constexpr int kErrorLimit = 20;

// The error limit is written as comparisons rather than a table look-up: same values, shorter
// dependency chain from one pixel to the next.
inline int ClampChannel(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// An error at a channel's scale (times 2^kShift) limited to the error limit at that scale.
template <int kShift>
inline std::ptrdiff_t LimitError(std::ptrdiff_t v) {
    constexpr std::ptrdiff_t kLimit = std::ptrdiff_t{kErrorLimit} << kShift;
    return v < -kLimit ? -kLimit : v > kLimit ? kLimit : v;
}

struct OctreeNode {
    // Colour sums are 64-bit: a single cell of a large picture can hold more than 2^32 / 255
    // pixels (about 16.8 million), and the root holds every pixel once branches are folded.
    std::uint64_t sumRed;
    std::uint64_t sumGreen;
    std::uint64_t sumBlue;
    std::uint32_t count;         // pixels whose colour this node now stands for
    std::uint32_t subtreeCount;  // pixels below this node; the heap key, fixed after the histogram
    std::uint8_t childMask;      // bit d set while child d is still reachable
    std::uint8_t paletteIndex;
};

struct NodeRef {
    std::uint8_t level;   // 0..5
    std::uint16_t index;  // within the level: 0 .. 8^level - 1
};

// Working buffers come zero-filled from calloc: large ones arrive as untouched zero pages, so a
// small picture pays only for the nodes and cache cells it actually reaches.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
Buffer<T> ZeroedBuffer(std::size_t count) {
    auto* p = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (!p) throw std::bad_alloc();
    return Buffer<T>(p);
}

class OctreeQuantizer {
public:
    OctreeQuantizer() {
        // Each channel's share of the level-5 index: its bits 7..3 land on index bits
        // 14-c, 11-c, 8-c, 5-c, 2-c for channel c (red 0, green 1, blue 2).
        for (int v = 0; v < 256; ++v) {
            for (int c = 0; c < 3; ++c) {
                std::uint16_t bits = 0;
                for (int k = 1; k <= kDepth; ++k) {
                    const int bit = (v >> (8 - k)) & 1;
                    bits = static_cast<std::uint16_t>(bits | (bit << (3 * (kDepth - k) + (2 - c))));
                }
                cellTable_[c][v] = bits;
            }
        }
        for (int v = -255; v <= 255; ++v) squares_[v + 255] = v * v;
    }

    // May throw std::bad_alloc; the caller turns it into error 1.
    void BuildPalette(const std::uint8_t* rgb, std::size_t pixels, int colours) {
        nodes_ = ZeroedBuffer<OctreeNode>(kLevelStart[kDepth + 1]);
        occupied_.reserve(std::min<std::size_t>(pixels, kLeafCount));
        Histogram(rgb, pixels);
        heap_ = ZeroedBuffer<NodeRef>(occupied_.size() + 1);
        heapSize_ = 0;
        CollectLeaves();
        for (std::uint32_t k = heapSize_; k >= 1; --k) SiftDown(k);
        Reduce(static_cast<std::uint32_t>(colours));
        paletteSize_ = 0;
        AssignPalette(0, 0);
        nodes_.reset();
        heap_.reset();
        occupied_ = {};
    }

    // May throw std::bad_alloc as well.
    void Map(const std::uint8_t* rgb, std::uint8_t* indices, std::uint32_t width, std::uint32_t height);

    void WritePalette(PicRGBQuad* palette, int colours) const {
        for (int p = 0; p < colours; ++p) {
            palette[p].blue = blue_[p];
            palette[p].green = green_[p];
            palette[p].red = red_[p];
        }
    }

private:
    // A channel's dithered sum is twice the pixel's value plus the error above and the error
    // before it (each within the error limit), offset to start at 0; the clamped value is half
    // of it, less the offset, clamped. The offset is a multiple of 16, so the sum shifted right
    // by 4 tells the cell the value falls in without a clamp: cells past either end are cache
    // cells of their own, which hold the nearest entry of the clamped colour like the rest.
    static constexpr int kSumOffset = 48;
    static_assert(kSumOffset % 16 == 0 && kSumOffset >= 2 * kErrorLimit);
    static constexpr int kSumRange = 2 * 255 + 2 * kErrorLimit + kSumOffset + 1;
    static constexpr std::uint32_t kCellsPerChannel = (kSumRange - 1) / 16 + 1;  // 38
    // Red cells take bits 12 and up of a cache index, green bits 6 to 11 and blue bits 0 to 5.
    static constexpr std::uint32_t kCacheCells = kCellsPerChannel << 12;
    // Red's sum and error are kept times 256 and green's times 4, so that a plain mask puts each
    // channel's cell bits in their place of the cache index. The clamped values are kept at the
    // same scale, and so are the colours of a cache entry.
    static constexpr int kRedShift = 8, kGreenShift = 2;
    struct DitherTables {
        std::array<std::uint32_t, kSumRange> red;    // clamped value << kRedShift
        std::array<std::uint16_t, kSumRange> green;  // clamped value << kGreenShift
        std::array<std::uint8_t, kSumRange> blue;
    };

    struct CacheEntry {
        std::uint32_t red;    // << kRedShift
        std::uint16_t green;  // << kGreenShift
        std::uint8_t blue, index;
    };

    OctreeNode& Node(int level, std::uint32_t index) { return nodes_[kLevelStart[level] + index]; }
    std::uint32_t Key(std::uint32_t k) { return Node(heap_[k].level, heap_[k].index).subtreeCount; }
    std::uint32_t CellIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
        return std::uint32_t{cellTable_[0][r]} + cellTable_[1][g] + cellTable_[2][b];
    }

    struct HistogramCell {
        std::uint32_t count, red, green, blue;
    };
    void CountCells(const std::uint8_t* p, std::size_t pixels, HistogramCell* even, HistogramCell* odd) const;
    void Histogram(const std::uint8_t* rgb, std::size_t pixels);
    void CollectLeaves();
    void SiftDown(std::uint32_t k);
    void Reduce(std::uint32_t colours);
    void AssignPalette(int level, std::uint32_t index);
    [[gnu::noinline]] std::uint8_t Nearest(int red, int green, int blue) const;
    // Kept out of line: the loop then has the registers to itself, and nothing on its path from one
    // pixel to the next goes through the stack.
    template <int kStep>
    [[gnu::noinline]] void MapRow(const std::uint8_t* in, std::uint8_t* out, std::int8_t* above,
                                  std::uint32_t width, const DitherTables& tables, CacheEntry* cache,
                                  std::uint8_t* filled);

    Buffer<OctreeNode> nodes_;
    std::vector<std::uint16_t> occupied_;  // level-5 indices with pixels, in increasing order
    Buffer<NodeRef> heap_;                 // 1-based
    std::uint32_t heapSize_ = 0;
    std::array<std::uint8_t, kMaxColours> red_{}, green_{}, blue_{};
    int paletteSize_ = 0;
    std::array<std::array<std::uint16_t, 256>, 3> cellTable_{};
    std::array<std::int32_t, 511> squares_{};
};

// Counts pixels into 16-byte cells with 32-bit sums, a third of a node's size, so the cells a
// picture reaches stay in the processor's cache. Neighbouring pixels often share a cell, so even
// and odd pixels count in two tables of their own: a pixel's addition then does not wait for
// the one before it to be stored.
void OctreeQuantizer::CountCells(const std::uint8_t* p, std::size_t pixels, HistogramCell* even,
                                 HistogramCell* odd) const {
    auto add = [this](HistogramCell* table, const std::uint8_t* q) {
        HistogramCell& cell = table[CellIndex(q[0], q[1], q[2])];
        ++cell.count;
        cell.red += q[0];
        cell.green += q[1];
        cell.blue += q[2];
    };
    for (const std::uint8_t* pairsEnd = p + (pixels & ~std::size_t{1}) * 3; p != pairsEnd; p += 6) {
        add(even, p);
        add(odd, p + 3);
    }
    if (pixels & 1) add(even, p);
}

void OctreeQuantizer::Histogram(const std::uint8_t* rgb, std::size_t pixels) {
    // A slab of pixels small enough that no cell's sums can overflow is counted, then added to
    // the leaves before the next. A big picture's slab is counted in two halves on two threads,
    // each into tables of its own: the sums are the same whichever thread counted what.
    constexpr std::size_t kSlabPixels = 0xFFFFFFFFu / 255;
    constexpr std::size_t kTwoThreadPixels = std::size_t{1} << 20;
    const int parts = pixels >= kTwoThreadPixels ? 2 : 1;
    Buffer<HistogramCell> cells = ZeroedBuffer<HistogramCell>(std::size_t{2} * parts * kLeafCount);
    OctreeNode* leaves = &nodes_[kLevelStart[kDepth]];
    for (std::size_t done = 0; done < pixels;) {
        const std::size_t slab = std::min(pixels - done, kSlabPixels);
        const std::uint8_t* start = rgb + done * 3;
        std::size_t mine = slab;
        std::thread helper;
        if (parts == 2) {
            const std::size_t first = slab / 2;
            try {
                helper = std::thread([this, start, first, &cells] {
                    CountCells(start, first, cells.get() + 2 * kLeafCount, cells.get() + 3 * kLeafCount);
                });
                start += first * 3;
                mine = slab - first;
            } catch (const std::system_error&) {
                // No second thread to be had: this one counts the whole slab.
            }
        }
        CountCells(start, mine, cells.get(), cells.get() + kLeafCount);
        if (helper.joinable()) helper.join();
        done += slab;
        for (std::uint32_t i = 0; i < kLeafCount; ++i) {
            std::uint64_t count = 0, red = 0, green = 0, blue = 0;
            for (std::size_t t = 0; t < std::size_t{2} * parts; ++t) {
                HistogramCell& cell = cells[t * kLeafCount + i];
                count += cell.count;
                red += cell.red;
                green += cell.green;
                blue += cell.blue;
                cell = HistogramCell{};
            }
            if (count == 0) continue;
            OctreeNode& leaf = leaves[i];
            if (leaf.count == 0) occupied_.push_back(static_cast<std::uint16_t>(i));
            leaf.count += static_cast<std::uint32_t>(count);
            leaf.sumRed += red;
            leaf.sumGreen += green;
            leaf.sumBlue += blue;
        }
    }
    std::sort(occupied_.begin(), occupied_.end());
}

// The occupied leaves in increasing index order join the heap; every ancestor learns its
// subtree's pixel count and which children lead to pixels.
void OctreeQuantizer::CollectLeaves() {
    for (const std::uint32_t i : occupied_) {
        OctreeNode& leaf = Node(kDepth, i);
        heap_[++heapSize_] = NodeRef{kDepth, static_cast<std::uint16_t>(i)};
        leaf.subtreeCount = leaf.count;
        for (int level = kDepth - 1; level >= 0; --level) {
            const std::uint32_t shift = 3 * (kDepth - level);
            OctreeNode& ancestor = Node(level, i >> shift);
            ancestor.subtreeCount += leaf.count;
            ancestor.childMask = static_cast<std::uint8_t>(ancestor.childMask | (1u << ((i >> (shift - 3)) & 7)));
        }
    }
}

// Ties keep the order: the right child is taken only when strictly smaller, and the moving entry
// stops at the first child that is not smaller than it.
void OctreeQuantizer::SiftDown(std::uint32_t k) {
    const NodeRef moving = heap_[k];
    const std::uint32_t key = Node(moving.level, moving.index).subtreeCount;
    while (k <= heapSize_ / 2) {
        std::uint32_t j = 2 * k;
        if (j < heapSize_ && Key(j) > Key(j + 1)) ++j;
        if (key <= Key(j)) break;
        heap_[k] = heap_[j];
        k = j;
    }
    heap_[k] = moving;
}

// Folds the smallest branch into its parent until no more nodes stand for colours than asked.
void OctreeQuantizer::Reduce(std::uint32_t colours) {
    while (heapSize_ > colours) {
        const NodeRef top = heap_[1];
        const int parentLevel = top.level > 0 ? top.level - 1 : 0;
        const auto parentIndex = static_cast<std::uint16_t>(top.index >> 3);
        OctreeNode& parent = Node(parentLevel, parentIndex);
        if (parent.count != 0) {
            heap_[1] = heap_[heapSize_--];
        } else {
            heap_[1] = NodeRef{static_cast<std::uint8_t>(parentLevel), parentIndex};
        }
        const OctreeNode& node = Node(top.level, top.index);
        parent.count += node.count;
        parent.sumRed += node.sumRed;
        parent.sumGreen += node.sumGreen;
        parent.sumBlue += node.sumBlue;
        parent.childMask = static_cast<std::uint8_t>(parent.childMask & ~(1u << (top.index & 7)));
        SiftDown(1);
    }
}

// Depth first, children in digit order 7 down to 0 before the node itself.
void OctreeQuantizer::AssignPalette(int level, std::uint32_t index) {
    OctreeNode& node = Node(level, index);
    for (int d = 7; d >= 0; --d)
        if (node.childMask & (1u << d)) AssignPalette(level + 1, index * 8 + static_cast<std::uint32_t>(d));
    if (node.count == 0) return;
    const int p = paletteSize_++;
    node.paletteIndex = static_cast<std::uint8_t>(p);
    const std::uint64_t half = node.count / 2;
    red_[p] = static_cast<std::uint8_t>((node.sumRed + half) / node.count);
    green_[p] = static_cast<std::uint8_t>((node.sumGreen + half) / node.count);
    blue_[p] = static_cast<std::uint8_t>((node.sumBlue + half) / node.count);
}

// Lowest index wins ties; the start value lies above every possible distance (3 x 255^2).
std::uint8_t OctreeQuantizer::Nearest(int red, int green, int blue) const {
    std::int32_t best = 200000;
    int bestIndex = 0;
    for (int p = 0; p < paletteSize_; ++p) {
        const std::int32_t distance =
            squares_[red - red_[p] + 255] + squares_[green - green_[p] + 255] + squares_[blue - blue_[p] + 255];
        if (distance < best) {
            best = distance;
            bestIndex = p;
        }
    }
    return static_cast<std::uint8_t>(bestIndex);
}

void OctreeQuantizer::Map(const std::uint8_t* rgb, std::uint8_t* indices, std::uint32_t width,
                          std::uint32_t height) {
    // The nearest palette entry of each 8x8x8 cell, filled on first use. An entry carries the
    // colour beside the index, so a pixel needs one look-up for both; whether it is filled yet is
    // kept apart, where checking it does not lengthen the path to the next pixel.
    Buffer<CacheEntry> cache = ZeroedBuffer<CacheEntry>(kCacheCells);
    Buffer<std::uint8_t> filled = ZeroedBuffer<std::uint8_t>(kCacheCells);

    // A pixel receives the error of the pixel above it plus that of the pixel before it in its
    // row's scan order. One row of errors does both: a column is read (the row above's error)
    // just before it is overwritten with this row's.
    std::vector<std::int8_t> above(std::size_t{width} * 3, 0);

    auto tables = std::make_unique<DitherTables>();
    // An arithmetic shift halves towards minus infinity, as the dithering rounds.
    for (int sum = 0; sum < kSumRange; ++sum) {
        const int value = ClampChannel((sum - kSumOffset) >> 1);
        tables->red[static_cast<std::size_t>(sum)] = static_cast<std::uint32_t>(value << kRedShift);
        tables->green[static_cast<std::size_t>(sum)] = static_cast<std::uint16_t>(value << kGreenShift);
        tables->blue[static_cast<std::size_t>(sum)] = static_cast<std::uint8_t>(value);
    }

    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t rowStart = std::size_t{y} * width;
        // Serpentine: even rows run left to right, odd rows right to left.
        if ((y & 1) == 0)
            MapRow<1>(rgb + rowStart * 3, indices + rowStart, above.data(), width, *tables, cache.get(), filled.get());
        else
            MapRow<-1>(rgb + rowStart * 3, indices + rowStart, above.data(), width, *tables, cache.get(), filled.get());
    }
}

template <int kStep>
void OctreeQuantizer::MapRow(const std::uint8_t* in, std::uint8_t* out, std::int8_t* above, std::uint32_t width,
                             const DitherTables& tables, CacheEntry* cache, std::uint8_t* filled) {
    const std::ptrdiff_t first = kStep > 0 ? 0 : std::ptrdiff_t{width} - 1;
    const std::ptrdiff_t stop = kStep > 0 ? std::ptrdiff_t{width} : -1;
    // Sums and errors are as wide as an address, so nothing on the path from one pixel to the next
    // waits for a sign extension.
    std::ptrdiff_t leftR = 0, leftG = 0, leftB = 0;  // at their channel's scale
    for (std::ptrdiff_t x = first; x != stop; x += kStep) {
        const std::uint8_t* pixel = in + x * 3;
        std::int8_t* err = above + x * 3;
        // pixel + ((above + left) >> 1) is (2 x pixel + above + left) >> 1: the first two terms do
        // not wait for the pixel before.
        const std::ptrdiff_t sumR = ((std::ptrdiff_t{2} * pixel[0] + err[0] + kSumOffset) << kRedShift) + leftR;
        const std::ptrdiff_t sumG = ((std::ptrdiff_t{2} * pixel[1] + err[1] + kSumOffset) << kGreenShift) + leftG;
        const std::ptrdiff_t sumB = std::ptrdiff_t{2} * pixel[2] + err[2] + kSumOffset + leftB;
        const std::ptrdiff_t cell = (sumR & (0x3F0 << kRedShift)) + (sumG & (0x3F0 << kGreenShift)) + (sumB >> 4);
        const std::ptrdiff_t r = tables.red[static_cast<std::size_t>(sumR >> kRedShift)];
        const std::ptrdiff_t g = tables.green[static_cast<std::size_t>(sumG >> kGreenShift)];
        const std::ptrdiff_t b = tables.blue[static_cast<std::size_t>(sumB)];
        if (!filled[cell]) [[unlikely]] {
            const std::uint8_t p = Nearest(static_cast<int>(((r >> kRedShift) & 0xF8) + 4),
                                           static_cast<int>(((g >> kGreenShift) & 0xF8) + 4),
                                           static_cast<int>((b & 0xF8) + 4));
            cache[cell] = CacheEntry{std::uint32_t{red_[p]} << kRedShift,
                                     static_cast<std::uint16_t>(green_[p] << kGreenShift), blue_[p], p};
            filled[cell] = 1;
        }
        const CacheEntry& entry = cache[cell];
        out[x] = entry.index;
        leftR = LimitError<kRedShift>(r - entry.red);
        leftG = LimitError<kGreenShift>(g - entry.green);
        leftB = LimitError<0>(b - entry.blue);
        err[0] = static_cast<std::int8_t>(leftR >> kRedShift);
        err[1] = static_cast<std::int8_t>(leftG >> kGreenShift);
        err[2] = static_cast<std::int8_t>(leftB);
    }
}

}  // namespace
}  // namespace vexaro

bool PicQuantizeRGB(const std::uint8_t* rgb, std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                    int colours, PicRGBQuad* palette) noexcept {
    using namespace vexaro;
    BeginCall();
    if (!rgb || !indices || !palette) return Finish(kPicInvalidParameter);
    colours = colours < 1 ? 1 : colours > kMaxColours ? kMaxColours : colours;

    // The buffers are the caller's, but the pixel count drives every loop and the 32-bit counts;
    // a picture no reader would ever allocate is refused like one that cannot be held.
    std::size_t pixels = 0;
    if (width != 0 && height != 0) {
        if (!ImageBytes(width, height, 3)) return Finish(kPicOutOfMemory);
        pixels = std::size_t{width} * height;
    }

    return Finish(Guarded([&]() -> PicError {
        auto quantizer = std::make_unique<OctreeQuantizer>();
        quantizer->BuildPalette(rgb, pixels, colours);
        if (pixels != 0) quantizer->Map(rgb, indices, width, height);
        quantizer->WritePalette(palette, colours);
        return kPicOk;
    }));
}
