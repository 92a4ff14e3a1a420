#include "sealed/seal_engine.h"

namespace mirel::seal {

namespace {

constexpr char kPartContext[crypto_kdf_CONTEXTBYTES + 1] = "MirelPrt";

}  // namespace

void OrderKey(const Passphrase& passphrase, const std::uint8_t* salt, const char* personal, std::uint8_t* key) {
    static_assert(kSaltBytes == crypto_generichash_blake2b_SALTBYTES);
    crypto_generichash_blake2b_salt_personal(key, kKeyBytes, reinterpret_cast<const unsigned char*>(passphrase.Data()),
                                             passphrase.Size(), nullptr, 0, salt,
                                             reinterpret_cast<const unsigned char*>(personal));
}

void PartKey(const std::uint8_t* orderKey, std::size_t p, std::size_t parts, std::uint8_t* key) {
    if (parts == 1) {
        std::memcpy(key, orderKey, kKeyBytes);
        return;
    }
    crypto_kdf_derive_from_key(key, kKeyBytes, p + 1, kPartContext, orderKey);
}

bool EmbedCode(const CodeCover& code, std::span<const std::uint8_t> message, std::vector<std::uint8_t>& stego,
               std::vector<std::uint32_t>& changed) {
    if (!stc::Embed(code.bits, code.costs, message, kConstraintHeight, stego)) return false;
    for (std::size_t j = 0; j < code.bits.size(); ++j)
        if (stego[j] != code.bits[j]) changed.push_back(code.elements[j]);
    return true;
}

}  // namespace mirel::seal
