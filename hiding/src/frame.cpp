#include "hiding/frame.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "image/rgb_image.h"

namespace mirel {

namespace {

// Payload and data buffers: a failed allocation is a result code, never an exception.
std::unique_ptr<std::uint8_t[]> TryAllocate(std::size_t bytes) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes ? bytes : 1]);
}

class Stdio {
public:
    Stdio(const std::string& path, const char* mode) : f_(std::fopen(path.c_str(), mode)) {}
    ~Stdio() { Close(); }
    Stdio(const Stdio&) = delete;
    Stdio& operator=(const Stdio&) = delete;
    explicit operator bool() const { return f_ != nullptr; }
    std::FILE* get() const { return f_; }
    bool Close() {
        if (!f_) return true;
        const bool ok = std::fclose(f_) == 0;
        f_ = nullptr;
        return ok;
    }

private:
    std::FILE* f_;
};

std::int32_t ClampToInt32(std::uint64_t value) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value, INT32_MAX));
}

}  // namespace

std::string WillNotFitMessage(std::uint64_t requiredPixels) {
    return "Data file will not fit in specified image!\nAn image containing at least " +
           std::to_string(requiredPixels) + " pixels is required to hide this file";
}

namespace {

// A refusal is shown where it happens, while the operation still holds the wait cursor.
Outcome Refuse(HidingHost& host, std::string text, OutcomeKind kind = OutcomeKind::Refused) {
    host.ShowMessage(text);
    Outcome outcome = Outcome::Refusal(std::move(text));
    outcome.kind = kind;
    return outcome;
}

}  // namespace

Outcome RunEncoder(const MethodTraits& method, HidingHost& host, const std::string& imageFile,
                   const std::string& dataFile, const std::string& outputFile) {
    const auto step = [&](EncodePoint point) {
        if (method.encodeSteps & point) host.StepProgress();
    };

    host.ResetProgress();
    if (outputFile.empty()) return Outcome::Failure(kPicInvalidParameter);
    WaitCursor wait(host);

    // The header's size only: an unknown extension or unreadable header leaves 0 x 0, which the
    // capacity test then refuses.
    std::uint32_t width = 0, height = 0;
    CRgbImage::ReadImageSize(imageFile, width, height);

    std::error_code error;
    const std::uintmax_t dataSize = std::filesystem::file_size(dataFile, error);
    if (error) return Outcome::Failure(kPicReadFailed);
    step(kAfterDataSize);

    const std::string name = StoredName(dataFile);
    step(kAfterStoredName);

    // Lengths are signed 32-bit in the record: a record that cannot be described does not fit.
    const std::uint64_t nameLength = name.size() + 1;
    const std::uint64_t recordSize = kPayloadHeaderSize + nameLength + dataSize;
    if (recordSize > INT32_MAX || !method.fits(width, height, recordSize))
        return Refuse(host, WillNotFitMessage(method.requiredPixels(recordSize)));
    step(kAfterCapacity);

    auto payload = TryAllocate(recordSize);
    if (!payload) return Outcome::Failure(kPicOutOfMemory);
    PayloadHeader::ForMethod(method.tag, static_cast<std::int32_t>(nameLength), static_cast<std::int32_t>(dataSize))
        .Pack(payload.get());
    std::memcpy(payload.get() + kPayloadHeaderSize, name.c_str(), nameLength);
    step(kAfterPayloadHeader);

    Stdio data(dataFile, "rb");
    if (!data) return Outcome::Failure(kPicOpenFailed);
    host.SetStatus("Reading");
    if (dataSize && std::fread(payload.get() + kPayloadHeaderSize + nameLength, 1, dataSize, data.get()) != dataSize)
        return Outcome::Failure(kPicReadFailed);
    step(kAfterDataRead);
    data.Close();
    step(kAfterDataClosed);

    CRgbImage image;
    if (const PicError loaded = image.Load(imageFile)) return Outcome::Failure(loaded);
    step(kAfterCarrierLoaded);
    host.SetStatus("Set up");

    // The header may have promised more than the picture holds (or the file changed since):
    // never embed past the loaded buffer.
    if (!method.fits(image.m_width, image.m_height, recordSize))
        return Refuse(host, WillNotFitMessage(method.requiredPixels(recordSize)));
    std::uint8_t* pixels = image.Lock();
    if (!pixels) return Outcome::Failure(kPicOutOfMemory);

    const EncodeJob job{host,           image,      pixels, std::size_t{image.m_width} * image.m_height * 3,
                        payload.get(), recordSize, outputFile};
    const EmbedResult result = method.embed(job);
    image.Unlock();
    if (!result.reachedWrite) return Outcome::Failure(result.code);
    step(kAfterWrite);

    payload.reset();
    host.SetStatus("");
    step(kAfterStatusCleared);
    host.Pause(kFinalPauseMs);
    if (result.code != kPicOk) return Outcome::Failure(result.code);
    Outcome done;
    done.path = outputFile;
    done.bytes = dataSize;
    return done;
}

Outcome RunDecoder(const MethodTraits& method, HidingHost& host, const std::string& inputFile) {
    host.ResetProgress();
    host.SetStatus("Reading");

    auto carrier = method.makeCarrier();
    PicError openError = 0;
    if (!carrier->Open(inputFile, openError)) return Outcome::Failure(openError);
    const std::uint8_t* units = carrier->Lock();
    if (!units) return Outcome::Failure(kPicOutOfMemory);
    host.StepProgress();

    const std::int32_t available = ClampToInt32(carrier->UnitCount());
    const auto notValid = [&] { return Refuse(host, kNotValidMessage); };

    std::uint8_t headerBytes[kPayloadHeaderSize];
    std::int32_t position = method.unpack(units, headerBytes, kPayloadHeaderSize, available);
    if (position == 0) return notValid();
    const PayloadHeader header = PayloadHeader::Unpack(headerBytes);
    host.StepProgress();
    if (!header.HasTag(method.tag)) return Refuse(host, method.tagMessage, OutcomeKind::NotEncoded);

    // The name must fit the 260-byte buffer and end with its NUL inside its own field.
    char name[kMaxStoredNameBytes];
    if (header.nameLength < 1 || header.nameLength > kMaxStoredNameBytes) return notValid();
    const std::int32_t nameUnits = method.unpack(units + position, reinterpret_cast<std::uint8_t*>(name),
                                                 header.nameLength, available - position);
    if (nameUnits == 0 || !std::memchr(name, '\0', static_cast<std::size_t>(header.nameLength))) return notValid();
    position += nameUnits;
    host.StepProgress();

    // An empty data file is a valid record; a negative size never is.
    if (header.dataLength < 0) return notValid();
    if (method.dataTooBig(carrier->Width(), carrier->Height(), static_cast<std::uint32_t>(header.dataLength)))
        return Refuse(host, kDataTooBigMessage);
    const auto dataLength = static_cast<std::size_t>(header.dataLength);
    auto data = TryAllocate(dataLength);
    if (!data) return Outcome::Failure(kPicOutOfMemory);
    host.SetStatus("Decoding");
    if (dataLength > 0 && method.unpack(units + position, data.get(), header.dataLength, available - position) == 0)
        return notValid();
    host.StepProgress();

    const std::string fileName = ExtractName(name);
    if (fileName.empty()) return notValid();
    const std::string target = host.ResolveOutputName(fileName);
    Outcome result;
    result.kind = OutcomeKind::Declined;
    if (!target.empty()) {
        Stdio out(target, "wb");
        if (!out) return Outcome::Failure(kPicWriteFailed);
        const bool written = dataLength == 0 || std::fwrite(data.get(), 1, dataLength, out.get()) == dataLength;
        if (!out.Close() || !written) return Outcome::Failure(kPicWriteFailed);
        host.SetStatus("Extracted " + target);
        result.kind = OutcomeKind::Done;
        result.path = target;
        result.bytes = dataLength;
    }
    host.StepProgress();
    host.Pause(kFinalPauseMs);
    return result;
}

int RunProbe(const MethodTraits& method, HidingHost& host, const std::string& file) {
    host.SetStatus("Reading");
    auto carrier = method.makeCarrier();
    PicError ignored = 0;
    if (!carrier->Open(file, ignored)) return 0;
    const std::uint8_t* units = carrier->Lock();
    if (!units) {
        host.ShowMessage(method.probeLockMessage);
        return 0;
    }
    std::uint8_t headerBytes[kPayloadHeaderSize];
    if (method.unpack(units, headerBytes, kPayloadHeaderSize, ClampToInt32(carrier->UnitCount())) == 0) return 0;
    return PayloadHeader::Unpack(headerBytes).HasTag(method.tag) ? 1 : 0;
}

}  // namespace mirel
