// Vexaro: the image library. A flat set of plain functions with per-thread state.
//
// Buffer layouts shared by every function:
//   RGB image     width x height pixels of 3 bytes (red, green, blue), rows top to bottom,
//                 no padding between rows.
//   Indexed image width x height bytes, one palette index per pixel, rows top to bottom.
//   Palette       256 entries of PicRGBQuad (blue, green, red, reserved), 1024 bytes.
//
// Readers return their pixels in a new movable block (PicHandle), zero-filled, exactly
// width x height x 3 (RGB) or width x height (indexed) bytes; the caller owns it and frees
// it with PicBlockFree. Writers take plain pointers and never take ownership.
//
// Every function except PicGetLastError, PicSetPNGGamma and PicSetPNGBackground leaves the
// reason of its own failure (0 after a success) as the thread's last error.
#pragma once

#include <cstddef>
#include <cstdint>

using PicError = std::int32_t;

struct PicRGBQuad {
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
    std::uint8_t reserved;
};
static_assert(sizeof(PicRGBQuad) == 4);

// Error codes. Codes without a raiser in this system are kept so that the code space and the
// texts stay complete.
enum : PicError {
    kPicOk = 0,
    kPicOutOfMemory = 1,
    kPicOpenFailed = 2,
    kPicReadFailed = 3,
    kPicWriteFailed = 4,
    kPicInvalidParameter = 5,
    kPicInvalidBmp = 6,
    kPicBmpRle = 7,
    kPicInvalidGif = 8,
    kPicInvalidJpg = 9,
    kPicInvalidPng = 15,
    kPicPngCreation = 16,
    kPicMiscInternal = 17,
    kPicInvalidTiff = 20,
    kPicInvalidPcx = 22,
    kPicWrongBitDepth = 28,
    kPicNotAnImage = 60,
};

// The text of an error code as the application shows it, or nullptr for a code without a text
// (the application then shows "Error #<code>").
const char* PicErrorText(PicError code);

PicError PicGetLastError();

// ---------------------------------------------------------------------------------------------
// Movable memory blocks. Allocation is zero-filled; a block keeps a lock count so that a caller
// can unlock until the block is free of locks, as the platform's movable memory allows.

struct PicBlock;
using PicHandle = PicBlock*;

PicHandle PicBlockAlloc(std::size_t bytes);  // nullptr when the memory cannot be had
void* PicBlockLock(PicHandle block);         // nullptr for a null block
bool PicBlockUnlock(PicHandle block);        // true while the block is still locked afterwards
void PicBlockFree(PicHandle block);          // null is allowed
std::size_t PicBlockSize(PicHandle block);   // 0 for a null block
unsigned PicBlockLockCount(PicHandle block);

// ---------------------------------------------------------------------------------------------
// BMP

PicHandle PicReadBMP(const char* path, std::uint32_t* width, std::uint32_t* height);
PicHandle PicReadBMP8(const char* path, std::uint32_t* width, std::uint32_t* height, PicRGBQuad* palette);
bool PicWriteBMP24(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);
bool PicWriteBMP8(const char* path, const std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                  int bitsPerPixel, int colourCount, const PicRGBQuad* palette);
bool PicGetBMPDims(const char* path, std::uint32_t* width, std::uint32_t* height);

// ---------------------------------------------------------------------------------------------
// PCX

PicHandle PicReadPCX(const char* path, std::uint32_t* width, std::uint32_t* height);
PicHandle PicReadPCX8(const char* path, std::uint32_t* width, std::uint32_t* height, PicRGBQuad* palette);
bool PicWritePCX24(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);
bool PicWritePCX8(const char* path, const std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                  const PicRGBQuad* palette);
bool PicGetPCXDims(const char* path, std::uint32_t* width, std::uint32_t* height);

// ---------------------------------------------------------------------------------------------
// GIF

// transparentColour: -1, or red + 256 * green + 65536 * blue of the transparent entry.
PicHandle PicReadGIF(const char* path, std::uint32_t* width, std::uint32_t* height, std::int32_t* transparentColour);
// transparentIndex: -1, or the transparent index 0..255.
PicHandle PicReadGIF8(const char* path, std::uint32_t* width, std::uint32_t* height, std::int32_t* transparentIndex,
                      PicRGBQuad* palette);
bool PicWriteGIF8(const char* path, const std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                  int backgroundIndex, int transparentIndex, const PicRGBQuad* palette);
bool PicGetGIFDims(const char* path, std::uint32_t* width, std::uint32_t* height);

// ---------------------------------------------------------------------------------------------
// JPEG

PicHandle PicReadJPG(const char* path, std::uint32_t* width, std::uint32_t* height);
bool PicWriteJPG(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
                 int colour, int progressive);
bool PicGetJPGDims(const char* path, std::uint32_t* width, std::uint32_t* height);
bool PicAddJPGComment(const char* comment);
void PicClearJPGComments();
int PicGetJPGCommentCount();
PicHandle PicGetJPGComment(int index);

// ---------------------------------------------------------------------------------------------
// PNG

PicHandle PicReadPNG(const char* path, std::uint32_t* width, std::uint32_t* height);
bool PicWritePNG(const char* path, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                 std::uint32_t bytesPerRow, int bitDepth, int paletteEntries, const PicRGBQuad* palette,
                 int colourType, double gamma, int reserved, int interlaceType);
bool PicWritePNG24(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, double gamma);
bool PicWritePNG8(const char* path, const std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                  int paletteEntries, const PicRGBQuad* palette, double gamma);
bool PicGetPNGDims(const char* path, std::uint32_t* width, std::uint32_t* height);
// A palette PNG as its indices (one byte each, whatever the bit depth) and its PLTE colours,
// without expanding it; any other colour type gives no block and error 28.
PicHandle PicReadPNG8(const char* path, std::uint32_t* width, std::uint32_t* height, PicRGBQuad* palette);
double PicSetPNGGamma(double gamma);
void PicSetPNGBackground(std::uint8_t index, std::uint16_t red, std::uint16_t green, std::uint16_t blue,
                         std::uint16_t gray);
void PicClearPNGText();
bool PicAddPNGText(const char* key, const char* text, int compressed);
int PicGetPNGTextCount();
PicHandle PicGetPNGTextKey(int index);
PicHandle PicGetPNGTextValue(int index);

// ---------------------------------------------------------------------------------------------
// TIFF

PicHandle PicReadTIFF(const char* path, std::uint32_t* width, std::uint32_t* height);
bool PicWriteTIFF24(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);
bool PicWriteTIFF8(const char* path, const std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                   const PicRGBQuad* palette);
bool PicGetTIFFDims(const char* path, std::uint32_t* width, std::uint32_t* height);
// An 8-bit palette TIFF in strips as its indices and colour map, without expanding it; any
// other kind of TIFF gives no block and error 28.
PicHandle PicReadTIFF8(const char* path, std::uint32_t* width, std::uint32_t* height, PicRGBQuad* palette);

// ---------------------------------------------------------------------------------------------
// Pixel helpers and the colour quantizer

bool PicFlipRows(std::uint8_t* buffer, std::uint32_t bytesPerRow, std::uint32_t rows);
bool PicSwapRedBlue(std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);
bool PicRGBToGray(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::uint8_t* gray);
bool PicQuantizeRGB(const std::uint8_t* rgb, std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                    int colours, PicRGBQuad* palette);

// ---------------------------------------------------------------------------------------------
// WebP (libwebp) and HEIF/HEIC/AVIF (libheif)
//
// The readers give the first picture upright as 8-bit RGB; alpha is dropped and the colour under
// it kept as stored. They refuse a picture above 178956970 pixels before decoding it.

enum : PicError {
    kPicInvalidWebp = 63,
    kPicInvalidHeif = 64,
};

// Lossy or lossless WebP; of an animation, the first frame on its canvas.
PicHandle PicReadWEBP(const char* path, std::uint32_t* width, std::uint32_t* height) noexcept;
bool PicGetWEBPDims(const char* path, std::uint32_t* width, std::uint32_t* height) noexcept;
// Lossless WebP that decodes back to exactly these pixels. WebP holds at most 16383 pixels a side.
bool PicWriteWEBP24(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) noexcept;

// The primary image of a HEIF, HEIC or AVIF file, with its rotation, mirroring and cropping
// applied; the size given is the upright one.
PicHandle PicReadHEIF(const char* path, std::uint32_t* width, std::uint32_t* height) noexcept;
bool PicGetHEIFDims(const char* path, std::uint32_t* width, std::uint32_t* height) noexcept;
