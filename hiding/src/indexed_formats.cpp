// The palette methods' format rules: which library call writes or reads an 8-bit palette image,
// chosen by the path's extension. Each codec adds its row here.
#include "hiding/methods.h"
#include "image/paths.h"

namespace mirel {

PicError SaveIndexedImage(const std::string& path, const std::uint8_t* indices, std::uint32_t width,
                          std::uint32_t height, const PicRGBQuad* palette) {
    const std::string extension = PathExtension(path);
    if (SameExtension(extension, ".bmp")) {
        PicWriteBMP8(path.c_str(), indices, width, height, 8, 256, palette);
        return PicGetLastError();
    }
    // An extension without a writer writes nothing; it is an error, not a silent success, so a
    // palette encode to ".jpg" is never reported as done.
    return kPicInvalidParameter;
}

PicHandle ReadIndexedImage(const std::string& path, std::uint32_t* width, std::uint32_t* height,
                           PicRGBQuad* palette) {
    const std::string extension = PathExtension(path);
    if (SameExtension(extension, ".bmp")) return PicReadBMP8(path.c_str(), width, height, palette);
    return nullptr;
}

}  // namespace mirel
