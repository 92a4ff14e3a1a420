// The methods' format rules, read from the format table: which formats their outputs may use, and
// how the palette methods read back what they wrote.
#include "hiding/methods.h"
#include "image/formats.h"
#include "image/rgb_image.h"

namespace mirel {

PicError SaveRgbImage(const std::string& path, CRgbImage& image) {
    if (!AcceptsRgbOutput(path)) return kPicInvalidParameter;
    return image.SaveAs(path, FormatByExtension(path)->colourType);
}

// An extension without a writer writes nothing; it is an error, not a silent success, so a palette
// encode to ".jpg" is never reported as done.
PicError SaveIndexedImage(const std::string& path, const std::uint8_t* indices, std::uint32_t width,
                          std::uint32_t height, const PicRGBQuad* palette) {
    if (!AcceptsPaletteOutput(path)) return kPicInvalidParameter;
    return FormatByExtension(path)->writePaletteOutput(path, indices, width, height, palette);
}

// Everything the palette methods write, they read back: PNG and TIFF palette files come as their
// indices, never expanded. An RGB file there gives no block, so detection goes on to the 24-bit
// methods.
PicHandle ReadIndexedImage(const std::string& path, std::uint32_t* width, std::uint32_t* height,
                           PicRGBQuad* palette) {
    const ImageFormat* format = FormatByExtension(path);
    if (!format || !format->readIndexed) return nullptr;
    return format->readIndexed(path.c_str(), width, height, palette);
}

}  // namespace mirel
