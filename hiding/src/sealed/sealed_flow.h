// The encode and decode flow every sealed form shares (pixels, JPEG coefficients): the data
// file's size and name, the refusals before and after it is read, the seal, the safe write, and
// on the way back the open and the decode tail. A form supplies only its carrier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hiding/hiding_host.h"
#include "hiding/method_table.h"
#include "hiding/outcome.h"
#include "hiding/sealed.h"
#include "hiding/sealed_cost.h"

namespace mirel {

class SealedEncodeForm {
public:
    virtual ~SealedEncodeForm() = default;
    // Reads the carrier: a Done outcome when it is ready, else the refusal or failure.
    virtual Outcome Load(const std::string& carrierPath) = 0;
    // The loaded carrier's room: `bytes` the ceiling the user is told, `bytesIfTextured` the most
    // any data could take (above it the data file is refused unread).
    virtual SealedRoomInfo Room() = 0;
    virtual SealStatus Seal(const Passphrase& passphrase, std::string_view storedName, const std::uint8_t* data,
                            std::size_t size, const SealedKdfCost& cost) = 0;
    // Writes the sealed carrier through the safe writer: Done, or the failure. Without mayReplace a
    // file that appears at outputPath meanwhile is kept and the write refused.
    virtual Outcome Write(const std::string& outputPath, bool mayReplace) = 0;
};

class SealedDecodeForm {
public:
    virtual ~SealedDecodeForm() = default;
    // Reads the picture: Done when it may hold sealed data, NotEncoded when it cannot (a file of
    // another kind, cut or damaged), else the failure.
    virtual Outcome Load(const std::string& inputPath) = 0;
    virtual OpenStatus Open(const Passphrase& passphrase, SealedContents& out, const SealedKdfCost& cost) = 0;
};

Outcome RunSealedEncode(HidingHost& host, const EncodeArgs& args, SealedEncodeForm& form, const SealedKdfCost& cost);
Outcome RunSealedDecode(HidingHost& host, const DecodeArgs& args, SealedDecodeForm& form, const SealedKdfCost& cost);

// The not-found answer of every sealed decoder.
Outcome SealedNothingFound();

}  // namespace mirel
