// HEIF, HEIC and AVIF through libheif: the primary image, upright, as 8-bit RGB.
#include <libheif/heif.h>

#include <cstring>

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
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.img, heif_channel_interleaved, &stride);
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

    const auto bytes = ImageBytes(w, h, 3);
    if (!bytes) return kTooLarge;
    OwnedBlock block(*bytes);
    if (!block) return kPicOutOfMemory;
    const std::size_t rowBytes = std::size_t{w} * 3;
    for (std::uint32_t y = 0; y < h; ++y)
        std::memcpy(block.data() + y * rowBytes, plane + std::size_t{y} * static_cast<std::size_t>(stride), rowBytes);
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

}  // namespace
}  // namespace vexaro

using namespace vexaro;

PicHandle PicReadHEIF(const char* path, std::uint32_t* width, std::uint32_t* height) noexcept {
    PicSource source(path);
    return PicReadHEIFFrom(&source, width, height);
}

PicHandle PicReadHEIFFrom(PicSource* source, std::uint32_t* width, std::uint32_t* height) noexcept {
    if (width) *width = 0;
    if (height) *height = 0;
    PicHandle block = nullptr;
    if (CodecCall([&] { return ReadHeif(source, width, height, &block); }) == 0 && height) SetReadReport(*height, false);
    return block;
}

bool PicGetHEIFDims(const char* path, std::uint32_t* width, std::uint32_t* height) noexcept {
    PicSource source(path);
    return PicGetHEIFDimsFrom(&source, width, height);
}

bool PicGetHEIFDimsFrom(PicSource* source, std::uint32_t* width, std::uint32_t* height) noexcept {
    return CodecCall([&] { return GetHeifDims(source, width, height); }) == 0;
}
