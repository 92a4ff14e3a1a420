// Mirel Sealed into a JPEG output: the carrier's coefficients (or a carrier compressed here),
// the metadata rules, and the encode and decode operations with their outcomes.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include <libexif/exif-data.h>

#include "hiding/frame.h"
#include "hiding/output_rules.h"
#include "hiding/sealed_jpeg.h"
#include "hiding/sealed_method.h"
#include "image/rgb_image.h"
#include "image/safe_write.h"

namespace mirel {

namespace {

using vexaro::JpegCoefficients;
using vexaro::JpegMarker;

// zstd rarely packs a real file more than this: larger data is not read to find out.
constexpr std::uint64_t kMostCompression = 64;

// The code alone does not settle what a segment is, since XMP also travels in APP1, so the tests
// below compare the identifier at the start of the data as well.
constexpr int kApp0 = 0xE0, kApp1 = 0xE1, kApp2 = 0xE2, kApp14 = 0xEE;

// The size test comes first so that memcmp never reads past a short segment. The length is passed
// in because some prefixes contain zero bytes, where strlen would stop.
bool StartsWith(const std::vector<std::uint8_t>& data, const char* prefix, std::size_t length) {
    return data.size() >= length && std::memcmp(data.data(), prefix, length) == 0;
}

bool IsExif(const JpegMarker& m) { return m.code == kApp1 && StartsWith(m.data, "Exif\0\0", 6); }

// The EXIF orientation (1..8), 1 when the picture has none.
int Orientation(const JpegCoefficients& image) {
    // The first EXIF segment that can be parsed decides; later ones are not looked at, even when
    // it holds no orientation.
    for (const JpegMarker& m : image.markers) {
        if (!IsExif(m)) continue;
        ExifData* exif = exif_data_new_from_data(m.data.data(), static_cast<unsigned>(m.data.size()));
        if (!exif) continue;
        int value = 1;
        // exif_get_short reads two bytes whatever the entry holds, so format and count are checked
        // first; an entry of another type leaves the value at 1.
        if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION))
            if (entry->format == EXIF_FORMAT_SHORT && entry->components == 1)
                value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        exif_data_unref(exif);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

// "Exif\0\0", then a little-endian TIFF header and one IFD holding only the orientation.
std::vector<std::uint8_t> OrientationOnlyExif(int orientation) {
    // 32 bytes: 6 + 8 + 2 + 12 + 4. Offsets count from the 'II', not from the identifier. Tag
    // 0x0112 is stored low byte first, and an orientation of 6 fills the four-byte value field as
    // 6, 0, 0, 0.
    return {'E', 'x', 'i', 'f', 0, 0,                                   // identifier
            'I', 'I', 42, 0, 8, 0, 0, 0,                                // TIFF header, IFD0 at 8
            1, 0,                                                       // one entry
            0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation), 0, 0, 0,  // SHORT x1
            0, 0, 0, 0};                                                // no next IFD
}

Outcome Refuse(HidingHost&, std::string text) { return Outcome::Refusal(std::move(text)); }

Outcome NothingFound() {
    Outcome outcome;
    outcome.kind = OutcomeKind::NotEncoded;
    outcome.message = kNoSealedDataMessage;
    return outcome;
}

bool ReadWhole(const std::string& path, std::uint64_t size, std::vector<std::uint8_t>& out, int& systemError) {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        systemError = errno;
        return false;
    }
    out.resize(static_cast<std::size_t>(size));
    if (size && std::fread(out.data(), 1, out.size(), file.get()) != out.size()) return false;
    return std::fgetc(file.get()) == EOF;
}

Outcome LibraryFailure(PicError code, const std::string& file) {
    Outcome outcome = Outcome::Failure(code, file);
    outcome.detail = PicGetLastErrorDetail();
    return outcome;
}

}  // namespace

bool IsJpegFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char head[3] = {};
    const bool jpeg = std::fread(head, 1, 3, file) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    std::fclose(file);
    return jpeg;
}

// A JPEG carrier keeps its own coefficients, so the quality and sampling options do not affect it;
// another picture is decoded and compressed with them. An empty unquantised list after success
// means the coefficients came from an existing JPEG. Null is allowed when the caller has no use
// for the list.
PicError LoadSealedJpegCarrier(const std::string& path, const SealedJpegOptions& options, JpegCoefficients& out,
                               std::vector<std::vector<float>>* unquantised) {
    if (IsJpegFile(path)) {
        if (unquantised) unquantised->clear();
        return vexaro::ReadJpegCoefficientsFile(path.c_str(), out);
    }
    CRgbImage image;
    if (const PicError loaded = image.Load(path)) return loaded;
    const std::uint8_t* pixels = image.Lock();
    if (!pixels) return kPicOutOfMemory;
    const PicError e = vexaro::CompressToJpegCoefficients(pixels, image.m_width, image.m_height, options.quality,
                                                          options.hSampling, options.vSampling, out, unquantised);
    image.Unlock();
    return e;
}

// The room is zero on failure, never a stale figure. For a carrier that is not a JPEG it holds
// only for the quality and sampling given.
PicError SealedJpegRoom(const std::string& carrierPath, const SealedJpegOptions& options, std::uint64_t& room) {
    room = 0;
    JpegCoefficients carrier;
    if (const PicError e = LoadSealedJpegCarrier(carrierPath, options, carrier, nullptr)) return e;
    room = SealedJpegCapacity(carrier);
    return kPicOk;
}

// Keeps the JFIF, ICC and Adobe segments, which bear on how the pixels are shown, and drops every
// other marker in the list, including the original EXIF with any thumbnail and position.
void StripJpegMetadata(JpegCoefficients& image) {
    // Read before the marker list is replaced below, as the EXIF segment it comes from is not
    // kept.
    const int orientation = Orientation(image);
    std::vector<JpegMarker> kept;
    for (JpegMarker& m : image.markers) {
        const bool jfif = m.code == kApp0 && StartsWith(m.data, "JFIF\0", 5);
        const bool icc = m.code == kApp2 && StartsWith(m.data, "ICC_PROFILE\0", 12);
        const bool adobe = m.code == kApp14 && StartsWith(m.data, "Adobe", 5);
        if (jfif || icc || adobe) kept.push_back(std::move(m));
    }
    // Without this a picture stored with orientation 6 would appear sideways once its EXIF is
    // gone. An orientation of 1 is the default and needs no segment.
    if (orientation != 1) {
        // After JFIF, where EXIF stands in a JFIF file.
        const auto at = !kept.empty() && kept.front().code == kApp0 ? kept.begin() + 1 : kept.begin();
        kept.insert(at, JpegMarker{kApp1, OrientationOnlyExif(orientation)});
    }
    image.markers = std::move(kept);
}

// Latitude and longitude must both be present in the same segment. Unlike the orientation search,
// a segment without them does not end the loop.
bool JpegHoldsGpsPosition(const JpegCoefficients& image) {
    for (const JpegMarker& m : image.markers) {
        if (!IsExif(m)) continue;
        ExifData* exif = exif_data_new_from_data(m.data.data(), static_cast<unsigned>(m.data.size()));
        if (!exif) continue;
        ExifContent* gps = exif->ifd[EXIF_IFD_GPS];
        const bool position = gps && exif_content_get_entry(gps, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE)) &&
                              exif_content_get_entry(gps, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE));
        exif_data_unref(exif);
        if (position) return true;
    }
    return false;
}

// False also covers a JPEG that cannot be read, so it does not prove that the carrier has no
// position.
bool CarrierHoldsGpsPosition(const std::string& carrierPath) {
    if (!IsJpegFile(carrierPath)) return false;
    JpegCoefficients image;
    return vexaro::ReadJpegCoefficientsFile(carrierPath.c_str(), image) == kPicOk && JpegHoldsGpsPosition(image);
}

Outcome EncodeSealedJpeg(HidingHost& host, const EncodeArgs& args, const SealedJpegOptions& options) {
    host.ResetProgress();
    if (args.outputFile.empty() || !args.passphrase || args.passphrase->Empty())
        return Outcome::Failure(kPicInvalidParameter);
    WaitCursor wait(host);
    host.SetStatus("Reading");

    std::error_code error;
    const std::uint64_t dataSize = std::filesystem::file_size(args.dataFile, error);
    if (error) return Outcome::Failure(kPicReadFailed, args.dataFile, error.value());
    const std::string name = StoredName(args.dataFile);
    host.StepProgress();

    JpegCoefficients image;
    std::vector<std::vector<float>> unquantised;
    if (const PicError loaded = LoadSealedJpegCarrier(args.imageFile, options, image, &unquantised))
        return LibraryFailure(loaded, args.imageFile);
    host.StepProgress();

    const std::uint64_t capacity = SealedJpegCapacity(image);
    // Data far beyond the room is refused unread; what might fit once compressed is measured.
    if (name.size() > capacity || dataSize / kMostCompression > capacity) return Refuse(host, SealedTooBigMessage(capacity));
    std::vector<std::uint8_t> data;
    try {
        int systemError = 0;
        if (!ReadWhole(args.dataFile, dataSize, data, systemError))
            return Outcome::Failure(kPicReadFailed, args.dataFile, systemError);
        if (name.size() + data.size() > capacity && SealedStoredSize(name, data.data(), data.size()) > capacity)
            return Refuse(host, SealedTooBigMessage(capacity));
    } catch (const std::bad_alloc&) {
        return Outcome::Failure(kPicOutOfMemory);
    }
    host.StepProgress();

    host.SetStatus("Encoding");
    switch (SealJpeg(image, unquantised.empty() ? nullptr : &unquantised, *args.passphrase, name, data.data(),
                     data.size(), options.cost)) {
    case SealStatus::Ok: break;
    case SealStatus::TooBig:
    case SealStatus::TooLittleTexture:  // not given here: the ceiling already counts texture
        return Refuse(host, SealedTooBigMessage(capacity));
    case SealStatus::OutOfMemory: return Outcome::Failure(kPicOutOfMemory);
    case SealStatus::Failed: return Outcome::Failure(kPicMiscInternal);
    }
    if (options.stripMetadata) StripJpegMetadata(image);
    std::vector<std::uint8_t> bytes;
    if (const PicError e = vexaro::WriteJpegCoefficients(image, bytes)) return LibraryFailure(e, args.outputFile);
    host.StepProgress();

    host.SetStatus("Writing");
    const WriteResult written = SafeWriteBytes(args.outputFile, bytes.data(), bytes.size(), {args.mayReplace, false});
    host.StepProgress();
    host.SetStatus("");
    host.Pause(kFinalPauseMs);
    if (written.code != kPicOk) return WriteFailure(written, args.outputFile);
    Outcome done;
    done.path = args.outputFile;
    done.bytes = dataSize;
    return done;
}

Outcome DecodeSealedJpeg(HidingHost& host, const DecodeArgs& args, const SealedKdfCost& cost) {
    host.ResetProgress();
    if (!args.passphrase || args.passphrase->Empty() || !IsJpegFile(args.inputFile)) return NothingFound();
    host.SetStatus("Reading");
    JpegCoefficients image;
    // As detection treats a picture it cannot read: nothing found (a cut or damaged file).
    if (vexaro::ReadJpegCoefficientsFile(args.inputFile.c_str(), image) != kPicOk) return NothingFound();
    host.StepProgress();

    host.SetStatus("Decoding");
    SealedContents contents;
    switch (OpenJpeg(image, *args.passphrase, contents, cost)) {
    case OpenStatus::Ok: break;
    case OpenStatus::NotFound: return NothingFound();
    case OpenStatus::OutOfMemory: return Outcome::Failure(kPicOutOfMemory);
    case OpenStatus::Failed: return Outcome::Failure(kPicMiscInternal);
    }
    host.StepProgress();
    host.StepProgress();

    host.StepProgress();
    // The decode tail every method shares: a safe name, the target's checks, a safe write.
    Outcome result =
        WriteExtracted(host, args.inputFile, contents.storedName, contents.data.data(), contents.data.size(), true);
    if (result.kind != OutcomeKind::Done && result.kind != OutcomeKind::Declined) return result;
    host.StepProgress();
    host.Pause(kFinalPauseMs);
    return result;
}

}  // namespace mirel
