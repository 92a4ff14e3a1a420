#include "hiding/sealed_method.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "hiding/frame.h"
#include "hiding/methods.h"
#include "hiding/output_rules.h"
#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"
#include "image/rgb_image.h"
#include "image/safe_write.h"

namespace mirel {

namespace {

// Both EncodeSealed and DecodeSealed take the cost from here, so sealing and opening agree unless
// it is changed in between.
SealedKdfCost g_cost = kSealedKdfCost;

Outcome LibraryFailure(PicError code, const std::string& file) {
    Outcome outcome = Outcome::Failure(code, file);
    outcome.detail = PicGetLastErrorDetail();
    return outcome;
}

Outcome NothingFound() {
    Outcome outcome;
    outcome.kind = OutcomeKind::NotEncoded;
    outcome.message = kNoSealedDataMessage;
    return outcome;
}

// The whole data file, read after its size passed the capacity test.
bool ReadWhole(const std::string& path, std::uint64_t size, std::vector<std::uint8_t>& out, int& systemError) {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // Only a failed open sets this; a short read or a file that grew returns false and leaves
        // the caller's zero in place.
        systemError = errno;
        return false;
    }
    // May throw bad_alloc, which RunSealedEncode turns into an outcome; the unique_ptr closes the
    // file on that path too.
    out.resize(static_cast<std::size_t>(size));
    if (size && std::fread(out.data(), 1, out.size(), file.get()) != out.size()) return false;
    // A file that grew since its size was taken would be cut: refuse it instead.
    return std::fgetc(file.get()) == EOF;
}

}  // namespace

void SetSealedCostForTesting(const SealedKdfCost& cost) { g_cost = cost; }

std::string SealedTooBigMessage(std::uint64_t capacity) {
    return "This picture can hide at most " + GroupDigits(capacity) +
           " bytes (the data and its file name) under a passphrase. The ceiling keeps the picture hard to "
           "detect: choose a larger picture or a smaller file";
}

MethodRoom RoomForSealed(const CarrierView& carrier) {
    if (!carrier.samples) return {false, false, 0};
    return {true, false, SealedCapacity(carrier.samples, static_cast<std::uint32_t>(carrier.width), static_cast<std::uint32_t>(carrier.height))};
}

Outcome EncodeSealed(HidingHost& host, const EncodeArgs& args) {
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

    CRgbImage image;
    if (const PicError loaded = image.Load(args.imageFile)) return LibraryFailure(loaded, args.imageFile);
    if (image.m_damaged || image.m_rowsDecoded < image.m_height) return Outcome::Refusal(DamagedMessage(args.imageFile, image));
    std::uint8_t* pixels = image.Lock();
    if (!pixels) return Outcome::Failure(kPicOutOfMemory);
    host.StepProgress();

    const SealedRoomInfo room = MeasureSealedRoom(pixels, image.m_width, image.m_height);
    const std::uint64_t capacity = room.bytes;
    // The exact test is Seal's, after compression; a file more than kUnreadRatio times the room
    // is refused unread, as no file worth hiding compresses that far.
    constexpr std::uint64_t kUnreadRatio = 64;
    if (name.size() + dataSize / kUnreadRatio > room.bytesIfTextured) return Outcome::Refusal(SealedTooBigMessage(capacity));
    std::vector<std::uint8_t> data;
    try {
        int systemError = 0;
        if (!ReadWhole(args.dataFile, dataSize, data, systemError))
            return Outcome::Failure(kPicReadFailed, args.dataFile, systemError);
    } catch (const std::bad_alloc&) {
        return Outcome::Failure(kPicOutOfMemory);
    }
    host.StepProgress();

    host.SetStatus("Encoding");
    switch (SealWithCost(pixels, image.m_width, image.m_height, *args.passphrase, name, data.data(), data.size(), g_cost)) {
    case SealStatus::Ok: break;
    case SealStatus::TooBig: return Outcome::Refusal(SealedTooBigMessage(capacity));
    case SealStatus::TooLittleTexture:
        return Outcome::Refusal("This picture has too little texture to hide " + GroupDigits(dataSize) +
                                " bytes safely; choose a photograph");
    case SealStatus::OutOfMemory: return Outcome::Failure(kPicOutOfMemory);
    case SealStatus::Failed: return Outcome::Failure(kPicMiscInternal);
    }
    image.Unlock();
    host.StepProgress();

    host.SetStatus("Writing");
    const WriteResult written = WriteRgbOutput(args.outputFile, image);
    host.StepProgress();
    host.SetStatus("");
    host.Pause(kFinalPauseMs);
    if (written.code != kPicOk) return Outcome::Failure(written.code, args.outputFile, written.systemError);
    Outcome done;
    done.path = args.outputFile;
    done.bytes = dataSize;
    return done;
}

Outcome DecodeSealed(HidingHost& host, const DecodeArgs& args) {
    host.ResetProgress();
    if (!args.passphrase || args.passphrase->Empty()) return NothingFound();
    host.SetStatus("Reading");

    auto carrier = MakeRgbCarrier();
    PicError openError = 0;
    // As detection treats a picture it cannot read: nothing found (a cut or damaged file).
    if (!carrier->Open(args.inputFile, openError)) return NothingFound();
    const std::uint8_t* samples = carrier->Lock();
    if (!samples) return Outcome::Failure(kPicOutOfMemory);
    host.StepProgress();

    host.SetStatus("Decoding");
    SealedContents contents;
    switch (OpenWithCost(samples, static_cast<std::size_t>(carrier->UnitCount()), *args.passphrase, contents, g_cost)) {
    case OpenStatus::Ok: break;
    case OpenStatus::NotFound: return NothingFound();
    case OpenStatus::OutOfMemory: return Outcome::Failure(kPicOutOfMemory);
    case OpenStatus::Failed: return Outcome::Failure(kPicMiscInternal);
    }
    host.StepProgress();
    host.StepProgress();
    host.StepProgress();

    Outcome result = WriteExtracted(host, args.inputFile, contents.storedName, contents.data.data(), contents.data.size());
    if (result.kind != OutcomeKind::Done && result.kind != OutcomeKind::Declined) return result;
    host.StepProgress();
    host.Pause(kFinalPauseMs);
    return result;
}

}  // namespace mirel
