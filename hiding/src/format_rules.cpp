#include "hiding/methods.h"
#include "image/paths.h"
#include "image/rgb_image.h"

namespace mirel {

namespace {

struct RgbOutputRow {
    const char* extension;
    RgbSaveType type;
};

// Output extensions of the 24-bit methods. A format's row joins with its codec; until then its
// extension is refused like any unknown one.
constexpr RgbOutputRow kRgbOutputs[] = {
    {".bmp", SaveBmp24},
    {".pcx", SavePcx24},
    {".tiff", SaveTiff24},
    {".tif", SaveTiff24},
    {".png", SavePng24},
};

}  // namespace

PicError SaveRgbImage(const std::string& path, CRgbImage& image) {
    const std::string extension = PathExtension(path);
    for (const auto& row : kRgbOutputs)
        if (SameExtension(extension, row.extension)) return image.SaveAs(path, row.type);
    return kPicInvalidParameter;
}

}  // namespace mirel
