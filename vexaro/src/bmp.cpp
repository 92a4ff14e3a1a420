// Windows bitmap files: the 14-byte file header and the 40-byte information header, uncompressed
// only. Rows are stored bottom row first and padded to 4 bytes; the library's buffers are top
// row first without padding.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "internal.h"

namespace vexaro {
namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;  // 54
constexpr std::uint32_t kMaxColours = 256;

// Rows are moved between file and memory in batches of about this many bytes, so a large
// picture costs a few dozen reads or writes, not one per row or per byte.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// One row of 3-byte pixels with the first and third byte exchanged: file rows are blue first.
void CopySwappingRedBlue(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, dst += 3, src += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

struct BmpHeader {
    std::uint32_t dataOffset = 0;
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
};

// Bytes per stored row: padded to a multiple of 4. Taken in 64 bits, as width comes from a
// header (at most 2^31 x 32 bits here).
std::uint64_t Stride(std::uint64_t width, unsigned bitsPerPixel) { return (width * bitsPerPixel + 31) / 32 * 4; }

PicError ReadHeaders(File& file, BmpHeader& h) {
    std::uint8_t bytes[kHeadersBytes];
    if (!file.Read(bytes, kFileHeaderBytes)) return kPicReadFailed;
    if (bytes[0] != 'B' || bytes[1] != 'M') return kPicInvalidBmp;
    if (!file.Read(bytes + kFileHeaderBytes, kInfoHeaderBytes)) return kPicReadFailed;
    h.dataOffset = Get32(bytes + 10);
    h.headerSize = Get32(bytes + 14);
    h.width = static_cast<std::int32_t>(Get32(bytes + 18));
    h.height = static_cast<std::int32_t>(Get32(bytes + 22));
    h.bitsPerPixel = Get16(bytes + 28);
    h.compression = Get32(bytes + 30);
    h.coloursUsed = Get32(bytes + 46);
    // A shorter header (the 12-byte core header) lays its fields out differently: read as an
    // information header its colour table and pixels would pass for width, height and depth.
    if (h.headerSize < kInfoHeaderBytes) return kPicInvalidBmp;
    return kPicOk;
}

// The colour table follows the information header, whatever its declared size (the larger
// headers put their extra fields before the table).
PicError ReadColourTable(File& file, const BmpHeader& h, std::uint32_t count, PicRGBQuad* table) {
    if (count > kMaxColours) return kPicInvalidBmp;
    const std::uint64_t at = std::uint64_t{kFileHeaderBytes} + h.headerSize;
    if (at != kHeadersBytes && !file.Seek(static_cast<long>(at))) return kPicReadFailed;
    if (!file.Read(table, std::size_t{count} * sizeof(PicRGBQuad))) return kPicReadFailed;
    return kPicOk;
}

// Checks the pixel area against the file and seeks to it. A negative width or height (a
// top-down bitmap) yields no allocatable size: error 1, as the block cannot be had.
PicError LocatePixels(File& file, const BmpHeader& h, unsigned bytesPerPixel, std::size_t& blockBytes,
                      std::uint64_t& stride) {
    if (h.width < 0 || h.height < 0) return kPicOutOfMemory;
    const auto bytes = ImageBytes(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height),
                                  bytesPerPixel);
    if (!bytes) return kPicOutOfMemory;
    blockBytes = *bytes;
    stride = Stride(static_cast<std::uint64_t>(h.width), h.bitsPerPixel);
    const long fileSize = file.Size();
    if (fileSize >= 0) {
        if (h.dataOffset > static_cast<std::uint64_t>(fileSize)) return kPicInvalidBmp;
        // A file too short for its rows fails now rather than after a large allocation.
        if (static_cast<std::uint64_t>(fileSize) - h.dataOffset < stride * static_cast<std::uint64_t>(h.height))
            return kPicReadFailed;
    }
    if (!file.Seek(static_cast<long>(h.dataOffset))) return kPicInvalidBmp;
    return kPicOk;
}

// Reads the stored rows in batches and hands each, with its top-down row index, to convert.
template <typename Convert>
PicError ReadRows(File& file, std::uint64_t stride, std::uint32_t height, Convert convert) {
    if (height == 0 || stride == 0) return kPicOk;
    const std::size_t rowsPerBatch =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(kBatchBytes / stride, 1, height));
    std::unique_ptr<std::uint8_t[]> batch(new (std::nothrow) std::uint8_t[rowsPerBatch * stride]);
    if (!batch) return kPicOutOfMemory;
    for (std::uint32_t done = 0; done < height;) {
        const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsPerBatch, height - done));
        if (!file.Read(batch.get(), rows * stride)) return kPicReadFailed;
        for (std::uint32_t k = 0; k < rows; ++k) convert(batch.get() + k * stride, height - 1 - (done + k));
        done += rows;
    }
    return kPicOk;
}

struct Rgb {
    std::uint8_t r, g, b;
};

PicHandle ReadRgb(const char* path, std::uint32_t* outWidth, std::uint32_t* outHeight, PicError& error) {
    File file(path, "rb");
    if (!file) return error = kPicOpenFailed, nullptr;
    BmpHeader h;
    if ((error = ReadHeaders(file, h))) return nullptr;
    if (h.compression != 0) return error = kPicBmpRle, nullptr;

    Rgb colours[kMaxColours] = {};
    const unsigned bits = h.bitsPerPixel;
    if (bits == 1 || bits == 4 || bits == 8) {
        const std::uint32_t count = h.coloursUsed ? h.coloursUsed : 1u << bits;
        PicRGBQuad table[kMaxColours] = {};
        if ((error = ReadColourTable(file, h, count, table))) return nullptr;
        for (unsigned i = 0; i < kMaxColours; ++i) colours[i] = {table[i].red, table[i].green, table[i].blue};
    } else if (bits != 16 && bits != 24 && bits != 32) {
        // 16-bit pixels carry their colour themselves; a table there (often declared with 65536
        // entries) plays no part, and the rows are found through the data offset.
        return error = kPicInvalidBmp, nullptr;
    }

    std::size_t blockBytes = 0;
    std::uint64_t stride = 0;
    if ((error = LocatePixels(file, h, 3, blockBytes, stride))) return nullptr;
    const auto width = static_cast<std::uint32_t>(h.width);
    const auto height = static_cast<std::uint32_t>(h.height);
    if (outWidth) *outWidth = width;
    if (outHeight) *outHeight = height;
    OwnedBlock block(blockBytes);
    if (!block) return error = kPicOutOfMemory, nullptr;
    std::uint8_t* const pixels = block.data();
    const std::size_t rowBytes = std::size_t{width} * 3;

    auto put = [&](std::uint8_t* dst, unsigned index) {
        dst[0] = colours[index].r;
        dst[1] = colours[index].g;
        dst[2] = colours[index].b;
    };
    error = ReadRows(file, stride, height, [&](const std::uint8_t* src, std::uint32_t row) {
        std::uint8_t* dst = pixels + row * rowBytes;
        switch (bits) {
            case 1:
                for (std::uint32_t x = 0; x < width; ++x, dst += 3) put(dst, (src[x >> 3] >> (7 - (x & 7))) & 1);
                break;
            case 4:
                for (std::uint32_t x = 0; x < width; ++x, dst += 3) put(dst, (src[x >> 1] >> (x & 1 ? 0 : 4)) & 15);
                break;
            case 8:
                for (std::uint32_t x = 0; x < width; ++x, dst += 3) put(dst, src[x]);
                break;
            case 16:
                // 5-5-5, bit 15 unused; each component widens as x * 8 + 7.
                for (std::uint32_t x = 0; x < width; ++x, dst += 3, src += 2) {
                    const unsigned v = Get16(src);
                    dst[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 8 + 7);
                    dst[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 8 + 7);
                    dst[2] = static_cast<std::uint8_t>((v & 31) * 8 + 7);
                }
                break;
            case 24:
                CopySwappingRedBlue(dst, src, width);
                break;
            case 32:
                for (std::uint32_t x = 0; x < width; ++x, dst += 3, src += 4) {
                    dst[0] = src[2];
                    dst[1] = src[1];
                    dst[2] = src[0];
                }
                break;
        }
    });
    if (error) return nullptr;
    return block.Release();
}

PicHandle ReadIndexed(const char* path, std::uint32_t* outWidth, std::uint32_t* outHeight, PicRGBQuad* palette,
                      PicError& error) {
    File file(path, "rb");
    if (!file) return error = kPicOpenFailed, nullptr;
    BmpHeader h;
    if ((error = ReadHeaders(file, h))) return nullptr;
    if (h.bitsPerPixel != 8) return error = kPicWrongBitDepth, nullptr;
    if (h.compression != 0) return error = kPicBmpRle, nullptr;
    // Straight into the caller's palette: entries keep the file's order, and those beyond the
    // table stay as they were.
    if ((error = ReadColourTable(file, h, h.coloursUsed ? h.coloursUsed : kMaxColours, palette))) return nullptr;

    std::size_t blockBytes = 0;
    std::uint64_t stride = 0;
    if ((error = LocatePixels(file, h, 1, blockBytes, stride))) return nullptr;
    const auto width = static_cast<std::uint32_t>(h.width);
    const auto height = static_cast<std::uint32_t>(h.height);
    if (outWidth) *outWidth = width;
    if (outHeight) *outHeight = height;
    OwnedBlock block(blockBytes);
    if (!block) return error = kPicOutOfMemory, nullptr;
    std::uint8_t* const pixels = block.data();
    error = ReadRows(file, stride, height, [&](const std::uint8_t* src, std::uint32_t row) {
        std::memcpy(pixels + std::size_t{row} * width, src, width);
    });
    if (error) return nullptr;
    return block.Release();
}

// Writes both headers and the colour table; returns the size the headers announce, or 0 when
// the picture cannot be described by the 32-bit header fields.
std::uint64_t PlanFile(std::uint32_t width, std::uint32_t height, unsigned bits, std::uint32_t colourCount,
                       std::uint64_t& stride) {
    stride = Stride(width, bits);
    const std::uint64_t imageSize = stride * height;
    const std::uint64_t fileSize = kHeadersBytes + std::uint64_t{4} * colourCount + imageSize;
    if (width > INT32_MAX || height > INT32_MAX || fileSize > UINT32_MAX) return 0;
    return fileSize;
}

bool WriteHeaders(File& file, std::uint32_t width, std::uint32_t height, unsigned bits, std::uint32_t colourCount,
                  const PicRGBQuad* palette, std::uint64_t stride, std::uint64_t fileSize) {
    std::uint8_t header[kHeadersBytes] = {};
    const std::uint32_t dataOffset = kHeadersBytes + 4 * colourCount;
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<std::uint32_t>(fileSize));
    Put32(header + 10, dataOffset);
    Put32(header + 14, kInfoHeaderBytes);
    Put32(header + 18, width);
    Put32(header + 22, height);
    Put16(header + 26, 1);
    Put16(header + 28, bits);
    Put32(header + 34, static_cast<std::uint32_t>(stride * height));
    Put32(header + 46, colourCount);
    Put32(header + 50, colourCount);
    if (!file.Write(header, sizeof header)) return false;
    PicRGBQuad table[kMaxColours];
    for (std::uint32_t i = 0; i < colourCount; ++i) table[i] = {palette[i].blue, palette[i].green, palette[i].red, 0};
    return file.Write(table, std::size_t{colourCount} * sizeof(PicRGBQuad));
}

// Fills batches of stored rows (bottom row first) with fill(destination, top-down row index)
// and writes them; the padding bytes stay zero.
template <typename Fill>
PicError WriteRows(File& file, std::uint64_t stride, std::uint32_t height, Fill fill) {
    if (height == 0 || stride == 0) return kPicOk;
    const std::size_t rowsPerBatch =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(kBatchBytes / stride, 1, height));
    std::unique_ptr<std::uint8_t[]> batch(new (std::nothrow) std::uint8_t[rowsPerBatch * stride]());
    if (!batch) return kPicOutOfMemory;
    for (std::uint32_t done = 0; done < height;) {
        const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsPerBatch, height - done));
        for (std::uint32_t k = 0; k < rows; ++k) fill(batch.get() + k * stride, height - 1 - (done + k));
        if (!file.Write(batch.get(), rows * stride)) return kPicWriteFailed;
        done += rows;
    }
    return kPicOk;
}

PicError WriteRgb(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
    std::uint64_t stride = 0;
    const std::uint64_t fileSize = PlanFile(width, height, 24, 0, stride);
    if (!fileSize) return kPicWriteFailed;
    File file(path, "wb");
    if (!file) return kPicOpenFailed;
    if (!WriteHeaders(file, width, height, 24, 0, nullptr, stride, fileSize)) return kPicWriteFailed;
    const std::size_t rowBytes = std::size_t{width} * 3;
    const PicError error = WriteRows(file, stride, height, [&](std::uint8_t* dst, std::uint32_t row) {
        CopySwappingRedBlue(dst, rgb + row * rowBytes, width);
    });
    if (error) return error;
    return file.Close() ? kPicOk : kPicWriteFailed;
}

PicError WriteIndexed(const char* path, const std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                      unsigned bits, std::uint32_t colourCount, const PicRGBQuad* palette) {
    std::uint64_t stride = 0;
    const std::uint64_t fileSize = PlanFile(width, height, bits, colourCount, stride);
    if (!fileSize) return kPicWriteFailed;
    File file(path, "wb");
    if (!file) return kPicOpenFailed;
    if (!WriteHeaders(file, width, height, bits, colourCount, palette, stride, fileSize)) return kPicWriteFailed;
    const unsigned pixelsPerByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    const PicError error = WriteRows(file, stride, height, [&](std::uint8_t* dst, std::uint32_t row) {
        const std::uint8_t* src = indices + std::size_t{row} * width;
        if (bits == 8) {
            std::memcpy(dst, src, width);
            return;
        }
        // Leftmost pixel in the high bits; a partly filled last byte keeps zeros below.
        for (std::uint32_t x = 0; x < width; x += pixelsPerByte) {
            unsigned packed = 0;
            for (unsigned k = 0; k < pixelsPerByte; ++k) {
                packed <<= bits;
                if (x + k < width) packed |= src[x + k] & mask;
            }
            dst[x / pixelsPerByte] = static_cast<std::uint8_t>(packed);
        }
    });
    if (error) return error;
    return file.Close() ? kPicOk : kPicWriteFailed;
}

PicError ReadDims(const char* path, std::uint32_t* width, std::uint32_t* height) {
    File file(path, "rb");
    if (!file) return kPicOpenFailed;
    BmpHeader h;
    if (const PicError error = ReadHeaders(file, h)) return error;
    if (width) *width = static_cast<std::uint32_t>(h.width);
    if (height) *height = static_cast<std::uint32_t>(h.height);
    return kPicOk;
}

}  // namespace
}  // namespace vexaro

PicHandle PicReadBMP(const char* path, std::uint32_t* width, std::uint32_t* height) {
    PicError error = kPicOk;
    PicHandle block = vexaro::ReadRgb(path, width, height, error);
    vexaro::SetLastError(error);
    return block;
}

PicHandle PicReadBMP8(const char* path, std::uint32_t* width, std::uint32_t* height, PicRGBQuad* palette) {
    if (!palette) return vexaro::SetLastError(kPicInvalidParameter), nullptr;
    PicError error = kPicOk;
    PicHandle block = vexaro::ReadIndexed(path, width, height, palette, error);
    vexaro::SetLastError(error);
    return block;
}

bool PicWriteBMP24(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
    if (!rgb) return vexaro::Finish(kPicInvalidParameter);
    return vexaro::Finish(vexaro::WriteRgb(path, rgb, width, height));
}

bool PicWriteBMP8(const char* path, const std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                  int bitsPerPixel, int colourCount, const PicRGBQuad* palette) {
    if (!indices || !palette) return vexaro::Finish(kPicInvalidParameter);
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) return vexaro::Finish(kPicInvalidParameter);
    // The palette holds 256 entries: a larger count would read past it.
    if (colourCount < 0 || colourCount > 256) return vexaro::Finish(kPicInvalidParameter);
    return vexaro::Finish(vexaro::WriteIndexed(path, indices, width, height, static_cast<unsigned>(bitsPerPixel),
                                               static_cast<std::uint32_t>(colourCount), palette));
}

bool PicGetBMPDims(const char* path, std::uint32_t* width, std::uint32_t* height) {
    return vexaro::Finish(vexaro::ReadDims(path, width, height));
}
