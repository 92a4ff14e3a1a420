// HEIF, HEIC and AVIF through libheif: the primary image, upright, as 8-bit RGB.
#include <libheif/heif.h>

#include <cstring>
#include <map>
#include <vector>

#include "entry.h"
#include "whole_file.h"

namespace vexaro {
namespace {

constexpr const char* kQuietAv1Decoder = "aom";

// libheif counts its users; the library is taken once for the life of the program.
bool HeifReady() {
    static const bool ready = heif_init(nullptr).code == heif_error_Ok;
    return ready;
}

PicError HeifFailure(const heif_error& error, const char* what) {
    CodecDetail() = std::string(what) + ": " + (error.message ? error.message : "");
    if (error.code == heif_error_Memory_allocation_error) return kPicOutOfMemory;
    return kPicInvalidHeif;
}

// ---------------------------------------------------------------------------------------------
// What a derived picture (a grid, an overlay) is made of, read from the file's 'meta' box. libheif
// paints such a picture on a canvas of its declared size whatever its pieces cover, so a file of a
// few hundred bytes that names one 26 x 26 tile for a 13000 x 13000 grid costs seconds and a
// gigabyte. The pieces must cover the canvas.

struct BoxView {
    std::uint32_t type = 0;
    const std::uint8_t* body = nullptr;
    std::size_t size = 0;
};

constexpr std::uint32_t FourCc(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

// Reads big-endian fields within [at, end); a read past the end gives 0 and marks the reader bad.
struct BigEndian {
    const std::uint8_t* at;
    const std::uint8_t* end;
    bool bad = false;
    std::uint32_t Get(unsigned bytes) {
        if (static_cast<std::size_t>(end - at) < bytes) {
            bad = true;
            at = end;
            return 0;
        }
        std::uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v = v << 8 | *at++;
        return v;
    }
};

// The boxes inside [body, body + size), in order.
std::vector<BoxView> Children(const std::uint8_t* body, std::size_t size) {
    std::vector<BoxView> boxes;
    BigEndian in{body, body + size};
    while (!in.bad && in.at < in.end) {
        const std::uint8_t* start = in.at;
        std::uint64_t length = in.Get(4);
        const std::uint32_t type = in.Get(4);
        if (length == 1) length = std::uint64_t{in.Get(4)} << 32 | in.Get(4);
        else if (length == 0) length = static_cast<std::uint64_t>(in.end - start);
        const auto header = static_cast<std::uint64_t>(in.at - start);
        if (in.bad || length < header || length > static_cast<std::uint64_t>(in.end - start)) break;
        boxes.push_back({type, in.at, static_cast<std::size_t>(length - header)});
        in.at = start + length;
    }
    return boxes;
}

const BoxView* Find(const std::vector<BoxView>& boxes, std::uint32_t type) {
    for (const BoxView& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

struct Extent {
    std::uint64_t width = 0, height = 0;
};

// Whether the primary picture of the file, when it is derived from others, is covered by them:
// the pieces' 'ispe' areas together reach the canvas's. Files that do not say enough are left
// to libheif.
bool DerivedPictureCovered(const std::uint8_t* file, std::size_t size) {
    const std::vector<BoxView> top = Children(file, size);
    const BoxView* meta = Find(top, FourCc("meta"));
    if (!meta || meta->size < 4) return true;
    const std::vector<BoxView> inMeta = Children(meta->body + 4, meta->size - 4);  // after version, flags
    const BoxView* pitm = Find(inMeta, FourCc("pitm"));
    const BoxView* iref = Find(inMeta, FourCc("iref"));
    const BoxView* iprp = Find(inMeta, FourCc("iprp"));
    if (!pitm || !iref || !iprp) return true;

    BigEndian primaryIn{pitm->body, pitm->body + pitm->size};
    const unsigned primaryBytes = primaryIn.Get(1) == 0 ? 2 : 4;
    primaryIn.Get(3);  // flags
    const std::uint32_t primary = primaryIn.Get(primaryBytes);

    // The pieces of the primary picture.
    std::vector<std::uint32_t> pieces;
    BigEndian refIn{iref->body, iref->body + iref->size};
    const unsigned idBytes = refIn.Get(1) == 0 ? 2 : 4;
    refIn.Get(3);  // flags
    if (refIn.bad) return true;
    for (const BoxView& ref : Children(refIn.at, static_cast<std::size_t>(refIn.end - refIn.at))) {
        BigEndian in{ref.body, ref.body + ref.size};
        const std::uint32_t from = in.Get(idBytes);
        const std::uint32_t count = in.Get(2);
        if (ref.type != FourCc("dimg") || from != primary) continue;
        for (std::uint32_t i = 0; i < count && !in.bad; ++i) pieces.push_back(in.Get(idBytes));
    }
    if (pieces.empty()) return true;

    // Each item's 'ispe': the property list, then which properties belong to which item.
    const std::vector<BoxView> properties = Children(iprp->body, iprp->size);
    const BoxView* ipco = Find(properties, FourCc("ipco"));
    const BoxView* ipma = Find(properties, FourCc("ipma"));
    if (!ipco || !ipma) return true;
    const std::vector<BoxView> list = Children(ipco->body, ipco->size);
    std::map<std::uint32_t, Extent> extents;
    BigEndian in{ipma->body, ipma->body + ipma->size};
    const std::uint32_t version = in.Get(1);
    const std::uint32_t flags = in.Get(3);
    const std::uint32_t entries = in.Get(4);
    for (std::uint32_t e = 0; e < entries && !in.bad; ++e) {
        const std::uint32_t item = in.Get(version < 1 ? 2 : 4);
        const std::uint32_t count = in.Get(1);
        for (std::uint32_t a = 0; a < count && !in.bad; ++a) {
            const std::uint32_t index = (flags & 1) ? in.Get(2) & 0x7FFF : in.Get(1) & 0x7F;
            if (index == 0 || index > list.size() || list[index - 1].type != FourCc("ispe")) continue;
            BigEndian ispe{list[index - 1].body, list[index - 1].body + list[index - 1].size};
            ispe.Get(4);  // version, flags
            const std::uint32_t w = ispe.Get(4), h = ispe.Get(4);
            if (!ispe.bad) extents[item] = {w, h};
        }
    }
    const auto canvas = extents.find(primary);
    if (canvas == extents.end()) return true;
    std::uint64_t covered = 0;
    for (const std::uint32_t piece : pieces) {
        const auto extent = extents.find(piece);
        if (extent == extents.end()) return true;
        covered += extent->second.width * extent->second.height;
    }
    return covered >= canvas->second.width * canvas->second.height;
}

// ---------------------------------------------------------------------------------------------

struct Context {
    heif_context* ctx = heif_context_alloc();
    ~Context() { heif_context_free(ctx); }
};
struct Handle {
    heif_image_handle* h = nullptr;
    ~Handle() { heif_image_handle_release(h); }
};
struct Image {
    heif_image* img = nullptr;
    ~Image() { heif_image_release(img); }
};
void ReleaseImage(void* image) noexcept { heif_image_release(static_cast<heif_image*>(image)); }

struct DecodingOptions {
    heif_decoding_options* o = heif_decoding_options_alloc();
    ~DecodingOptions() { heif_decoding_options_free(o); }
};

// The file's primary image and its upright size, checked against the pixel ceiling. The
// context reads the file's bytes in place, so `file` outlives it.
PicError OpenPrimary(const WholeFile& file, Context& context, Handle& handle, std::uint32_t& width,
                     std::uint32_t& height) {
    if (!HeifReady()) return kPicMiscInternal;
    if (!context.ctx) return kPicOutOfMemory;
    heif_error error = heif_context_read_from_memory_without_copy(context.ctx, file.bytes, file.size, nullptr);
    if (error.code != heif_error_Ok) return HeifFailure(error, "HEIF file");
    error = heif_context_get_primary_image_handle(context.ctx, &handle.h);
    if (error.code != heif_error_Ok) return HeifFailure(error, "HEIF primary image");
    // After rotation and cropping, unlike the stored (ispe) size.
    const int w = heif_image_handle_get_width(handle.h), h = heif_image_handle_get_height(handle.h);
    if (w <= 0 || h <= 0) {
        CodecDetail() = "HEIF primary image: no size";
        return kPicInvalidHeif;
    }
    if (TooManyPixels(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) {
        CodecDetail() = "HEIF picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
        return kTooLarge;
    }
    if (!DerivedPictureCovered(file.bytes, file.size)) {
        CodecDetail() = "HEIF picture: its tiles cover less than its " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels";
        return kPicInvalidHeif;
    }
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    return 0;
}

PicError ReadHeif(Source* source, std::uint32_t* width, std::uint32_t* height, PicHandle* out) {
    WholeFile file;
    if (PicError e = ReadWholeFile(source, 0, kPicInvalidHeif, file)) return e;
    Context context;
    Handle handle;
    std::uint32_t w = 0, h = 0;
    if (PicError e = OpenPrimary(file, context, handle, w, h)) return e;

    DecodingOptions options;
    if (!options.o) return kPicOutOfMemory;
    options.o->ignore_transformations = 0;
    options.o->convert_hdr_to_8bit = 1;  // 10- and 12-bit pictures come out as 8-bit
    // libheif's first choice for AV1, dav1d, writes its complaints about a broken stream to
    // standard error; libaom decodes the same pixels quietly. A picture in another codec has
    // no decoder of that name and is decoded again by libheif's own choice.
    options.o->decoder_id = kQuietAv1Decoder;
    Image image;
    heif_error error =
        heif_decode_image(handle.h, &image.img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.o);
    if (error.code == heif_error_Unsupported_feature && error.subcode == heif_suberror_Unsupported_codec) {
        options.o->decoder_id = nullptr;
        error = heif_decode_image(handle.h, &image.img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.o);
    }
    if (error.code != heif_error_Ok) return HeifFailure(error, "HEIF decoding");

    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.img, heif_channel_interleaved, &stride);
    const int planeWidth = heif_image_get_width(image.img, heif_channel_interleaved);
    const int planeHeight = heif_image_get_height(image.img, heif_channel_interleaved);
    const int bits = heif_image_get_bits_per_pixel_range(image.img, heif_channel_interleaved);
    // The block must match what PicGetHEIFDims promised, row for row.
    if (!plane || bits != 8 || planeWidth != static_cast<int>(w) || planeHeight != static_cast<int>(h) ||
        stride < 0 || static_cast<std::size_t>(stride) < std::size_t{w} * 3) {
        CodecDetail() = "HEIF decoding: the decoded picture is not " + std::to_string(w) + " x " +
                        std::to_string(h) + " 8-bit RGB";
        return kPicInvalidHeif;
    }

    // The decoded picture becomes the block: its rows close up in place (each moves to a lower
    // address), so the picture is never held twice.
    const auto bytes = ImageBytes(w, h, 3);
    if (!bytes) return kTooLarge;
    const std::size_t rowBytes = std::size_t{w} * 3;
    for (std::uint32_t y = 1; y < h; ++y)
        std::memmove(plane + y * rowBytes, plane + std::size_t{y} * static_cast<std::size_t>(stride), rowBytes);
    OwnedBlock block(AdoptBlock(plane, *bytes, ReleaseImage, image.img));
    if (!block) return kPicOutOfMemory;
    image.img = nullptr;  // the block owns it now
    if (width) *width = w;
    if (height) *height = h;
    *out = block.Release();
    return 0;
}

PicError GetHeifDims(Source* source, std::uint32_t* width, std::uint32_t* height) {
    WholeFile file;
    if (PicError e = ReadWholeFile(source, 0, kPicInvalidHeif, file)) return e;
    Context context;
    Handle handle;
    std::uint32_t w = 0, h = 0;
    if (PicError e = OpenPrimary(file, context, handle, w, h)) return e;
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

// Whole pictures or none; the size is the upright one, as the reader gives it.
struct Heif {
    static constexpr EntryRules kRules{.readZeroesSize = true, .everyCallReads = true};

    static PicError ReadRgb(Source* source, std::uint32_t* width, std::uint32_t* height, PicHandle* out) {
        return ReadHeif(source, width, height, out);
    }
    static PicError ReadSize(Source* source, std::uint32_t* width, std::uint32_t* height) {
        return GetHeifDims(source, width, height);
    }
};

}  // namespace
}  // namespace vexaro

using vexaro::Entry;
using vexaro::Heif;

PicHandle PicReadHEIF(const char* path, std::uint32_t* width, std::uint32_t* height) noexcept {
    return Entry<Heif>::ReadRgb(path, width, height);
}
PicHandle PicReadHEIFFrom(PicSource* source, std::uint32_t* width, std::uint32_t* height) noexcept {
    return Entry<Heif>::ReadRgb(source, width, height);
}
bool PicGetHEIFDims(const char* path, std::uint32_t* width, std::uint32_t* height) noexcept {
    return Entry<Heif>::ReadSize(path, width, height);
}
bool PicGetHEIFDimsFrom(PicSource* source, std::uint32_t* width, std::uint32_t* height) noexcept {
    return Entry<Heif>::ReadSize(source, width, height);
}
