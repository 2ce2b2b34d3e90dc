#pragma once
// Signatures in the minisign format (Ed25519): the public-key file, the signature file, and the
// check of both the package signature (legacy: over the bytes; prehashed: over their BLAKE2b-512)
// and the global signature that covers the trusted comment.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    enum class Algorithm { legacy, prehashed };
    Algorithm algorithm = Algorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// `base64_file` is the Base64 text of the two-line public-key file (comment line, key line).
base::Result<PublicKey> parse_public_key(std::string_view base64_file);

// `file_text` is the four-line signature file as the signing tool writes it.
base::Result<Signature> parse_signature(std::string_view file_text);

// Both signatures must verify with `key`, and the signature must name the key's id.
base::Result<> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message);

// The key id as the signing tool prints it ("AB540AA79033C97E").
std::string key_id_text(const KeyId& id);

}  // namespace updater
