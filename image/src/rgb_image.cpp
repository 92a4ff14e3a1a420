#include "image/rgb_image.h"

#include <new>

#include "image/paths.h"

namespace {

// Formats CRgbImage reads, chosen by the file name's extension.
enum class Format { None, Bmp, Jpeg, Tiff, Png, Pcx, Gif };

struct ExtensionRow {
    const char* extension;
    Format format;
};

// A codec joins by adding its extensions here and its cases to Load, ReadImageSize and SaveAs.
// An extension without a row behaves as one without a reader.
constexpr ExtensionRow kExtensions[] = {
    {".bmp", Format::Bmp},
    {".jpg", Format::Jpeg},
    {".jpeg", Format::Jpeg},
    {".tif", Format::Tiff},
    {".tiff", Format::Tiff},
    {".png", Format::Png},
    {".pcx", Format::Pcx},
    {".gif", Format::Gif},
};

// Text of a library text block, which is freed; nothing when there is no block or no lock.
bool TakeText(PicHandle block, std::string& text) {
    const char* p = static_cast<const char*>(PicBlockLock(block));
    if (p) text = p;
    PicBlockUnlock(block);
    PicBlockFree(block);
    return p != nullptr;
}

// The PNG writer's per-thread inputs for one write: black background, this picture's text.
void StagePngWrite(const std::vector<std::string>& keys, const std::vector<std::string>& values) {
    PicSetPNGBackground(0, 0, 0, 0, 0);
    PicClearPNGText();
    for (std::size_t i = 0; i < values.size(); ++i) PicAddPNGText(keys[i].c_str(), values[i].c_str(), 0);
}

Format FormatOf(const std::string& path) {
    const std::string extension = mirel::PathExtension(path);
    for (const auto& row : kExtensions)
        if (mirel::SameExtension(extension, row.extension)) return row.format;
    return Format::None;
}

}  // namespace

CRgbImage::~CRgbImage() { Reset(); }

void CRgbImage::Reset() {
    PicBlockFree(m_pixels);
    m_pixels = nullptr;
    m_path.clear();
    m_type = 0;
    m_width = 0;
    m_height = 0;
    ClearPngText();
    ClearJpegComments();
    m_pngBackground = 0;
    m_readGamma = 2.2;
    m_writeGamma = 0.0;
}

std::uint8_t* CRgbImage::Lock() { return static_cast<std::uint8_t*>(PicBlockLock(m_pixels)); }

void CRgbImage::Unlock() {
    while (PicBlockUnlock(m_pixels)) {
    }
}

std::unique_ptr<std::uint8_t[]> CRgbImage::MakeIndices(Reduction reduction, PicRGBQuad* palette, PicError& error) {
    error = kPicInvalidParameter;
    if (!HasImage()) return nullptr;
    std::unique_ptr<std::uint8_t[]> indices(new (std::nothrow) std::uint8_t[std::size_t{m_width} * m_height]);
    if (!indices) {
        error = kPicOutOfMemory;
        return nullptr;
    }
    const std::uint8_t* pixels = Lock();
    bool made = false;
    switch (reduction) {
        case Reduction::Palette:
            made = PicQuantizeRGB(pixels, indices.get(), m_width, m_height, 256, palette);
            break;
        case Reduction::Gray:
            made = palette && PicRGBToGray(pixels, m_width, m_height, indices.get());
            if (made) {
                for (int i = 0; i < 256; ++i) {
                    const auto level = static_cast<std::uint8_t>(i);
                    palette[i].blue = palette[i].green = palette[i].red = level;
                }
            }
            break;
    }
    Unlock();
    error = made ? kPicOk : PicGetLastError();
    if (!made && error == kPicOk) error = kPicInvalidParameter;
    return made ? std::move(indices) : nullptr;
}

std::unique_ptr<std::uint8_t[]> CRgbImage::ToPalette256(PicRGBQuad* palette) {
    PicError error;
    return MakeIndices(Reduction::Palette, palette, error);
}

std::unique_ptr<std::uint8_t[]> CRgbImage::ToGray256(PicRGBQuad* palette) {
    PicError error;
    return MakeIndices(Reduction::Gray, palette, error);
}

void CRgbImage::ClearPngText() {
    m_pngKeys.clear();
    m_pngValues.clear();
}

void CRgbImage::ClearJpegComments() { m_jpegComments.clear(); }

PicError CRgbImage::Load(const std::string& path) {
    if (path.empty()) return kPicOpenFailed;
    Reset();

    std::uint32_t width = 0, height = 0;
    PicHandle block = nullptr;
    std::int32_t type = 0;
    bool readerRan = true;
    switch (FormatOf(path)) {
        case Format::Bmp:
            block = PicReadBMP(path.c_str(), &width, &height);
            type = SaveBmp24;
            break;
        case Format::Pcx:
            block = PicReadPCX(path.c_str(), &width, &height);
            type = SavePcx24;
            break;
        case Format::Gif: {
            std::int32_t transparent = -1;  // not kept
            block = PicReadGIF(path.c_str(), &width, &height, &transparent);
            type = SourceGif;
            break;
        }
        case Format::Jpeg:
            block = PicReadJPG(path.c_str(), &width, &height);
            type = SaveJpegColor;
            break;
        case Format::Tiff:
            block = PicReadTIFF(path.c_str(), &width, &height);
            type = SaveTiff24;
            break;
        case Format::Png:
            PicSetPNGBackground(0, m_pngBackground & 0xFF, (m_pngBackground >> 8) & 0xFF,
                                (m_pngBackground >> 16) & 0xFF, 0);
            PicSetPNGGamma(m_readGamma);
            block = PicReadPNG(path.c_str(), &width, &height);
            type = SavePng24;
            break;
        case Format::None:
            readerRan = false;
            break;
    }
    // The reader's own verdict; fetching the metadata below sets the last error again.
    const PicError error = readerRan ? PicGetLastError() : kPicOk;
    if (block && type == SaveJpegColor) {
        for (int i = 0; i < PicGetJPGCommentCount(); ++i) {
            std::string comment;
            if (PicHandle h = PicGetJPGComment(i); h && TakeText(h, comment)) m_jpegComments.push_back(comment);
        }
    }
    if (block && type == SavePng24) {
        for (int i = 0; i < PicGetPNGTextCount(); ++i) {
            // An entry whose key or text cannot be had (an empty text among them) is skipped.
            PicHandle key = PicGetPNGTextKey(i);
            PicHandle value = PicGetPNGTextValue(i);
            std::string keyText, valueText;
            const bool haveKey = key && TakeText(key, keyText);  // each block is freed here
            const bool haveValue = value && TakeText(value, valueText);
            if (haveKey && haveValue) {
                m_pngKeys.push_back(keyText);
                m_pngValues.push_back(valueText);
            }
        }
    }

    // The rest of the system relies on the block holding exactly width x height x 3 bytes.
    if (block && PicBlockSize(block) != std::uint64_t{width} * height * 3) {
        PicBlockFree(block);
        block = nullptr;
    }
    if (!block) {
        ClearPngText();
        ClearJpegComments();
        return error != kPicOk ? error : kPicNotAnImage;
    }
    m_pixels = block;
    m_width = width;
    m_height = height;
    m_path = path;
    m_type = type;
    return error;
}

PicError CRgbImage::SaveAs(const std::string& path, RgbSaveType type) {
    if (!HasImage()) return kPicInvalidParameter;
    switch (type) {
        case SaveBmp24: {
            const std::uint8_t* pixels = Lock();
            PicWriteBMP24(path.c_str(), pixels, m_width, m_height);
            Unlock();
            break;
        }
        case SaveBmp8:
        case SaveBmpGray: {
            PicRGBQuad palette[256] = {};
            PicError error;
            const auto indices = MakeIndices(type == SaveBmp8 ? Reduction::Palette : Reduction::Gray, palette, error);
            if (!indices) return error;  // nothing is written
            PicWriteBMP8(path.c_str(), indices.get(), m_width, m_height, 8, 256, palette);
            break;
        }
        case SavePcx24: {
            const std::uint8_t* pixels = Lock();
            PicWritePCX24(path.c_str(), pixels, m_width, m_height);
            Unlock();
            break;
        }
        case SavePcx8:
        case SavePcxGray: {
            PicRGBQuad palette[256] = {};
            PicError error;
            const auto indices = MakeIndices(type == SavePcx8 ? Reduction::Palette : Reduction::Gray, palette, error);
            if (!indices) return error;  // nothing is written
            PicWritePCX8(path.c_str(), indices.get(), m_width, m_height, palette);
            break;
        }
        case SaveJpegColor:
        case SaveJpegGray: {
            const std::uint8_t* pixels = Lock();
            PicClearJPGComments();
            for (const std::string& comment : m_jpegComments) PicAddJPGComment(comment.c_str());
            PicWriteJPG(path.c_str(), pixels, m_width, m_height, 75, type == SaveJpegColor ? 1 : 0, 0);
            Unlock();
            break;
        }
        case SavePng24: {
            StagePngWrite(m_pngKeys, m_pngValues);
            const std::uint8_t* pixels = Lock();
            PicWritePNG24(path.c_str(), pixels, m_width, m_height, m_writeGamma);
            Unlock();
            // Emptying the text list resets the last error: keep the writer's.
            const PicError error = PicGetLastError();
            PicClearPNGText();
            return error;
        }
        case SaveTiff24: {
            const std::uint8_t* pixels = Lock();
            PicWriteTIFF24(path.c_str(), pixels, m_width, m_height);
            Unlock();
            break;
        }
        case SavePng8:
        case SavePngGray: {
            PicRGBQuad palette[256] = {};
            PicError error;
            const auto indices = MakeIndices(type == SavePng8 ? Reduction::Palette : Reduction::Gray, palette, error);
            if (!indices) return error;  // nothing is written
            StagePngWrite(m_pngKeys, m_pngValues);
            PicWritePNG8(path.c_str(), indices.get(), m_width, m_height, 256, palette, m_writeGamma);
            const PicError written = PicGetLastError();  // emptying the list resets it
            PicClearPNGText();
            return written;
        }
        case SaveTiff8:
        case SaveTiffGray: {
            PicRGBQuad palette[256] = {};
            PicError error;
            const auto indices = MakeIndices(type == SaveTiff8 ? Reduction::Palette : Reduction::Gray, palette, error);
            if (!indices) return error;  // nothing is written
            PicWriteTIFF8(path.c_str(), indices.get(), m_width, m_height, palette);
            break;
        }
        default:
            // Types outside 1..14, and those whose writer is not part of this build: nothing is
            // written.
            return kPicInvalidParameter;
    }
    return PicGetLastError();
}

PicError CRgbImage::ReadImageSize(const std::string& path, std::uint32_t& width, std::uint32_t& height) {
    if (path.empty()) return kPicOpenFailed;
    width = 0;
    height = 0;
    switch (FormatOf(path)) {
        case Format::Bmp:
            PicGetBMPDims(path.c_str(), &width, &height);
            break;
        case Format::Pcx:
            PicGetPCXDims(path.c_str(), &width, &height);
            break;
        case Format::Gif:
            PicGetGIFDims(path.c_str(), &width, &height);
            break;
        case Format::Jpeg:
            PicGetJPGDims(path.c_str(), &width, &height);
            break;
        case Format::Tiff:
            PicGetTIFFDims(path.c_str(), &width, &height);
            break;
        case Format::Png:
            PicGetPNGDims(path.c_str(), &width, &height);
            break;
        case Format::None:
            // Answering whatever an earlier call left as the last error would be misleading.
            return kPicNotAnImage;
    }
    return PicGetLastError();
}
