// JPEG through libjpeg (6b interface): reading to RGB with the comments before the first scan,
// colour and grayscale writing with the thread's comments, and the per-thread comment lists.
//
// libjpeg reports fatal errors through the error manager's error_exit, which jumps back. Every
// libjpeg call that can fail runs inside one of the small Jpeg* step functions below, which arm
// the jump themselves and hold no object with a destructor; the callers own every resource.
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "internal.h"

namespace vexaro {
namespace {

struct JpegThreadState {
    std::vector<std::string> readComments;   // of the last file read, in file order
    std::vector<std::string> writeComments;  // put into every file written
    // JFIF density of every file written: aspect ratio only, 1:1.
    UINT8 densityUnit = 0;
    UINT16 xDensity = 1, yDensity = 1;
};

JpegThreadState& JpegState() {
    thread_local JpegThreadState state;
    return state;
}

// libjpeg's error manager followed by the jump buffer, so that error_exit finds the buffer
// from the manager's address.
struct JpegErrorContext {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's messages go to standard error only; the user never sees them.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    std::fprintf(stderr, "%s\n", message);
    std::longjmp(reinterpret_cast<JpegErrorContext*>(cinfo->err)->jump, 1);
}

void JpegOutputMessage(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    std::fprintf(stderr, "%s\n", message);
}

void SetUpErrors(JpegErrorContext& context) {
    jpeg_std_error(&context.manager);
    context.manager.error_exit = JpegErrorExit;
    context.manager.output_message = JpegOutputMessage;
}

// ---------------------------------------------------------------------------------------------
// Reading

struct JpegReader {
    JpegErrorContext errors;
    jpeg_decompress_struct cinfo;
    bool created = false;
    JpegReader() {
        SetUpErrors(errors);
        cinfo.err = &errors.manager;
    }
    ~JpegReader() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

bool JpegReadHeader(JpegReader* r, std::FILE* file, bool keepComments) {
    if (setjmp(r->errors.jump)) return false;
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    jpeg_stdio_src(&r->cinfo, file);
    if (keepComments) jpeg_save_markers(&r->cinfo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&r->cinfo, TRUE);
    return true;
}

bool JpegStart(JpegReader* r) {
    if (setjmp(r->errors.jump)) return false;
    jpeg_start_decompress(&r->cinfo);
    return true;
}

// Places the decoded rows into the RGB block: three components are copied, one is spread to
// (g, g, g), any other count (CMYK, YCCK) leaves the row black.
bool JpegReadRows(JpegReader* r, std::uint8_t* pixels) {
    if (setjmp(r->errors.jump)) return false;
    j_decompress_ptr cinfo = &r->cinfo;
    const JDIMENSION width = cinfo->output_width;
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 width * static_cast<JDIMENSION>(cinfo->output_components), 1);
    while (cinfo->output_scanline < cinfo->output_height) {
        jpeg_read_scanlines(cinfo, row, 1);
        std::uint8_t* dst = pixels + std::size_t{cinfo->output_scanline - 1} * width * 3;
        const JSAMPLE* src = row[0];
        if (cinfo->output_components == 3) {
            std::memcpy(dst, src, std::size_t{width} * 3);
        } else if (cinfo->output_components == 1) {
            for (JDIMENSION x = 0; x < width; ++x, dst += 3) dst[0] = dst[1] = dst[2] = src[x];
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

PicError ReadJpeg(const char* path, std::uint32_t* width, std::uint32_t* height, PicHandle* out) {
    JpegThreadState& state = JpegState();
    state.readComments.clear();
    File file(path, "rb");
    if (!file) return kPicOpenFailed;
    JpegReader r;
    if (!JpegReadHeader(&r, file.get(), true)) return kPicInvalidJpg;

    // Only the markers before the first scan have been seen at this point. A comment ends at
    // its first zero byte.
    for (jpeg_saved_marker_ptr m = r.cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_COM || m->data_length == 0 || !m->data) continue;
        const char* data = reinterpret_cast<const char*>(m->data);
        state.readComments.emplace_back(data, strnlen(data, m->data_length));
    }

    // Refuse a picture too large for a block before libjpeg sizes its own buffers by it.
    const auto bytes = ImageBytes(r.cinfo.image_width, r.cinfo.image_height, 3);
    if (!bytes) return kPicOutOfMemory;
    if (!JpegStart(&r)) return kPicInvalidJpg;
    const auto outBytes = ImageBytes(r.cinfo.output_width, r.cinfo.output_height, 3);
    if (!outBytes) return kPicOutOfMemory;
    OwnedBlock block(*outBytes);
    if (!block) return kPicOutOfMemory;
    if (!JpegReadRows(&r, block.data())) return kPicInvalidJpg;
    if (width) *width = r.cinfo.output_width;
    if (height) *height = r.cinfo.output_height;
    *out = block.Release();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Writing

struct JpegWriter {
    JpegErrorContext errors;
    jpeg_compress_struct cinfo;
    bool created = false;
    JpegWriter() {
        SetUpErrors(errors);
        cinfo.err = &errors.manager;
    }
    ~JpegWriter() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

bool JpegCreateCompressor(JpegWriter* w) {
    if (setjmp(w->errors.jump)) return false;
    jpeg_create_compress(&w->cinfo);
    w->created = true;
    return true;
}

struct JpegWriteJob {
    std::FILE* file;
    const std::uint8_t* samples;  // RGB rows, or the gray rows
    std::uint32_t width, height;
    int components;
    int quality;
    bool progressive;
    const std::vector<std::string>* comments;
    const JpegThreadState* state;
};

bool JpegCompress(JpegWriter* w, const JpegWriteJob* j) {
    if (setjmp(w->errors.jump)) return false;
    j_compress_ptr cinfo = &w->cinfo;
    jpeg_stdio_dest(cinfo, j->file);
    cinfo->image_width = j->width;
    cinfo->image_height = j->height;
    cinfo->input_components = j->components;
    cinfo->in_color_space = j->components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, j->quality, TRUE);
    if (j->progressive) jpeg_simple_progression(cinfo);
    cinfo->density_unit = j->state->densityUnit;
    cinfo->X_density = j->state->xDensity;
    cinfo->Y_density = j->state->yDensity;
    jpeg_start_compress(cinfo, TRUE);
    for (const std::string& c : *j->comments)
        jpeg_write_marker(cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(c.data()), static_cast<unsigned>(c.size()));
    const std::size_t stride = std::size_t{j->width} * static_cast<unsigned>(j->components);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(j->samples + cinfo->next_scanline * stride);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

PicError WriteJpeg(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
                   int colour, int progressive) {
    if (!rgb || width == 0 || height == 0) return kPicInvalidParameter;
    const JpegThreadState& state = JpegState();
    std::vector<std::uint8_t> gray;
    if (!colour) {
        const auto bytes = ImageBytes(width, height, 1);
        if (!bytes) return kPicOutOfMemory;
        try {
            gray.resize(*bytes);
        } catch (const std::bad_alloc&) {
            return kPicOutOfMemory;
        }
        for (std::size_t i = 0; i < gray.size(); ++i) {
            const std::uint8_t* p = rgb + i * 3;
            gray[i] = static_cast<std::uint8_t>(p[1] * 0.587 + p[2] * 0.114 + p[0] * 0.299);
        }
    }
    JpegWriter w;
    if (!JpegCreateCompressor(&w)) return kPicInvalidJpg;
    File file(path, "wb");
    if (!file) return kPicOpenFailed;
    JpegWriteJob job{file.get(), colour ? rgb : gray.data(), width, height, colour ? 3 : 1, quality,
                     progressive != 0, &state.writeComments, &state};
    if (!JpegCompress(&w, &job)) return kPicInvalidJpg;
    if (!file.Close()) return kPicInvalidJpg;
    return 0;
}

PicHandle CommentBlock(const std::string& s) {
    PicHandle h = PicBlockAlloc(s.size() + 1);
    void* p = h ? PicBlockLock(h) : nullptr;
    if (!p) {
        PicBlockFree(h);
        return nullptr;
    }
    std::memcpy(p, s.c_str(), s.size() + 1);
    PicBlockUnlock(h);
    return h;
}

}  // namespace
}  // namespace vexaro

using namespace vexaro;

PicHandle PicReadJPG(const char* path, std::uint32_t* width, std::uint32_t* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    PicHandle block = nullptr;
    SetLastError(ReadJpeg(path, width, height, &block));
    return block;
}

bool PicGetJPGDims(const char* path, std::uint32_t* width, std::uint32_t* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    File file(path, "rb");
    if (!file) return Finish(kPicOpenFailed);
    JpegReader r;
    if (!JpegReadHeader(&r, file.get(), false)) return Finish(kPicInvalidJpg);
    if (width) *width = r.cinfo.image_width;
    if (height) *height = r.cinfo.image_height;
    return Finish(0);
}

bool PicWriteJPG(const char* path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
                 int colour, int progressive) {
    return Finish(WriteJpeg(path, rgb, width, height, quality, colour, progressive));
}

bool PicAddJPGComment(const char* comment) {
    if (comment) JpegState().writeComments.emplace_back(comment);
    SetLastError(0);
    return true;
}

void PicClearJPGComments() {
    JpegState().writeComments.clear();
    SetLastError(0);
}

int PicGetJPGCommentCount() {
    SetLastError(0);
    return static_cast<int>(JpegState().readComments.size());
}

PicHandle PicGetJPGComment(int index) {
    const auto& list = JpegState().readComments;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        SetLastError(kPicInvalidParameter);
        return nullptr;
    }
    PicHandle h = CommentBlock(list[static_cast<std::size_t>(index)]);
    SetLastError(h ? 0 : kPicOutOfMemory);
    return h;
}
