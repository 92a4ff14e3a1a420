#include "sealed_jpeg_room.h"

#include "hiding/sealed_jpeg.h"

namespace mirel {

MethodRoom RoomForSealedJpeg(const CarrierView& carrier) {
    // The encoder reads a JPEG carrier's coefficients and never compresses its pixels again.
    if (carrier.jpegCarrier) {
        if (!carrier.coefficients) return {false, false, 0};
        return {true, false, SealedJpegCapacity(*carrier.coefficients)};
    }
    if (!carrier.samples) return {false, false, 0};
    SealedJpegOptions options;
    options.quality = carrier.jpegQuality;
    std::uint64_t room = 0;
    const PicError measured = SealedJpegRoomOfPixels(carrier.samples, static_cast<std::uint32_t>(carrier.width),
                                                     static_cast<std::uint32_t>(carrier.height), options, room);
    return {measured == kPicOk, false, room};
}

}  // namespace mirel
