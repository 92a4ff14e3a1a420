#include "orientation.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace mirel {

int ReadExifOrientation(const std::uint8_t* bytes, std::size_t size) {
    // The loader walks the JPEG markers to the EXIF block as it would in a file.
    ExifLoader* loader = exif_loader_new();
    if (!loader) return 1;
    if (bytes && size) exif_loader_write(loader, const_cast<unsigned char*>(bytes), static_cast<unsigned>(size));
    ExifData* data = exif_loader_get_data(loader);
    exif_loader_unref(loader);
    if (!data) return 1;
    int orientation = 1;
    // The tag belongs to the main picture's directory; a thumbnail's own does not count.
    if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data && entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
        if (value >= 1 && value <= 8) orientation = value;
    }
    exif_data_unref(data);
    return orientation;
}

bool OrientRgbInPlace(std::uint8_t* rgb, std::uint32_t& width, std::uint32_t& height, int orientation) {
    const std::size_t w = width, h = height, count = w * h;
    const bool swap = OrientationSwapsSides(orientation);
    const std::size_t outW = swap ? h : w;
    // The stored pixel shown at upright index j.
    const auto sourceOf = [&](std::size_t j) {
        const std::size_t x = j % outW, y = j / outW;
        std::size_t sx = x, sy = y;
        switch (orientation) {
            case 2: sx = w - 1 - x; break;                  // mirrored left to right
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;  // upside down
            case 4: sy = h - 1 - y; break;                  // mirrored top to bottom
            case 5: sx = y, sy = x; break;                  // mirrored along the diagonal
            case 6: sx = y, sy = h - 1 - x; break;          // to be turned clockwise
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;  // mirrored along the other diagonal
            case 8: sx = w - 1 - y, sy = x; break;          // to be turned anticlockwise
            default: break;
        }
        return sy * w + sx;
    };
    // Every pixel moves along the cycle of places it belongs to, one cycle at a time; a bit a
    // pixel marks the places already filled, so the picture is never held twice.
    std::vector<bool> done;
    try {
        done.assign(count, false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t start = 0; start < count; ++start) {
        if (done[start]) continue;
        std::uint8_t first[3];
        std::memcpy(first, rgb + start * 3, 3);
        std::size_t j = start;
        for (;;) {
            done[j] = true;
            const std::size_t from = sourceOf(j);
            if (from == start) {
                std::memcpy(rgb + j * 3, first, 3);
                break;
            }
            std::memcpy(rgb + j * 3, rgb + from * 3, 3);
            j = from;
        }
    }
    if (swap) std::swap(width, height);
    return true;
}

}  // namespace mirel
