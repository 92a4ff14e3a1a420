// The palette methods' format rules: which library call writes or reads an 8-bit palette image,
// chosen by the path's extension.
#include "hiding/methods.h"
#include "image/paths.h"

namespace mirel {

PicError SaveIndexedImage(const std::string& path, const std::uint8_t* indices, std::uint32_t width,
                          std::uint32_t height, const PicRGBQuad* palette) {
    const std::string extension = PathExtension(path);
    const char* file = path.c_str();
    if (SameExtension(extension, ".bmp")) {
        PicWriteBMP8(file, indices, width, height, 8, 256, palette);
    } else if (SameExtension(extension, ".pcx")) {
        PicWritePCX8(file, indices, width, height, palette);
    } else if (SameExtension(extension, ".tif")) {
        PicWriteTIFF8(file, indices, width, height, palette);
    } else if (SameExtension(extension, ".gif")) {
        PicWriteGIF8(file, indices, width, height, 0, -1, palette);
    } else if (SameExtension(extension, ".png")) {
        PicWritePNG(file, indices, width, height, width, 8, 256, palette, 3, 2.2, 0, 0);
    } else {
        // An extension without a writer writes nothing; it is an error, not a silent success, so
        // a palette encode to ".jpg" is never reported as done.
        return kPicInvalidParameter;
    }
    return PicGetLastError();
}

// Everything the palette methods write, they read back: PNG and TIFF palette files come as
// their indices, never expanded. An RGB file there gives no block, so detection goes on to the
// 24-bit methods.
PicHandle ReadIndexedImage(const std::string& path, std::uint32_t* width, std::uint32_t* height,
                           PicRGBQuad* palette) {
    const std::string extension = PathExtension(path);
    const char* file = path.c_str();
    if (SameExtension(extension, ".bmp")) return PicReadBMP8(file, width, height, palette);
    if (SameExtension(extension, ".gif")) return PicReadGIF8(file, width, height, nullptr, palette);
    if (SameExtension(extension, ".pcx")) return PicReadPCX8(file, width, height, palette);
    if (SameExtension(extension, ".png")) return PicReadPNG8(file, width, height, palette);
    if (SameExtension(extension, ".tif") || SameExtension(extension, ".tiff"))
        return PicReadTIFF8(file, width, height, palette);
    return nullptr;
}

}  // namespace mirel
