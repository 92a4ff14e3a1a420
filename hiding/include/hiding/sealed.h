// Mirel Sealed: a name and a data file hidden under a passphrase in the low bits of RGB samples.
//
// Without the passphrase a sealed picture and a clean one look alike: the bits carry a random salt
// and XChaCha20-Poly1305 ciphertext only, laid by LSB matching (+1 or -1, never a plain bit write)
// along a key-dependent order of the samples. Samples at 0 or 255 are never used nor created.
//
// The API works on a buffer of samples (width x height x 3 bytes, the picture's samples in order);
// loading and saving the picture is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// A passphrase kept in guarded memory (read-only once set, wiped and freed on destruction).
// Move-only; a moved-from holder is empty and neither seals nor opens. The text is never logged.
class Passphrase {
public:
    // Nothing for an empty text, or when guarded memory could not be had.
    static std::optional<Passphrase> From(std::string_view text);
    ~Passphrase();
    Passphrase(Passphrase&& other) noexcept;
    Passphrase& operator=(Passphrase&& other) noexcept;
    Passphrase(const Passphrase&) = delete;
    Passphrase& operator=(const Passphrase&) = delete;

    bool Empty() const { return bytes_ == nullptr; }
    const char* Data() const { return bytes_; }
    std::size_t Size() const { return size_; }

private:
    Passphrase(char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

enum class SealStatus {
    Ok,
    TooBig,       // name + data exceed SealedCapacity()
    OutOfMemory,  // including a key derivation the system had no memory for
    Failed,       // libsodium could not start, or the passphrase holder was moved from
};

enum class OpenStatus {
    Ok,
    NotFound,     // wrong passphrase, clean picture, any changed bit, or an empty holder
    OutOfMemory,
    Failed,       // libsodium could not start
};

struct SealedContents {
    std::string storedName;
    std::vector<std::uint8_t> data;
};

// The largest stored-name + data byte count Seal accepts for these samples: at most a quarter of
// a hidden bit per usable sample (one that is neither 0 nor 255), salt, lengths, version and
// authentication tags included. 0 when even an empty file does not fit.
std::uint64_t SealedCapacity(const std::uint8_t* samples, std::size_t count);

// Hides the name and data. On any status but Ok the samples are unchanged.
SealStatus Seal(std::uint8_t* samples, std::size_t count, const Passphrase& passphrase, std::string_view storedName,
                const std::uint8_t* data, std::size_t size);

// Finds what Seal hid under this passphrase. `out` is replaced only on Ok, never partly filled.
OpenStatus Open(const std::uint8_t* samples, std::size_t count, const Passphrase& passphrase, SealedContents& out);

}  // namespace mirel
