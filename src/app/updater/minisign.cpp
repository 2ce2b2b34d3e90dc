/*
 * Reads minisign public keys and signature files into fixed-size fields and checks a package
 * against them with libsodium. The two parsers only check form: line count, comment prefixes,
 * exact lengths and the algorithm tag. Their results then go to verify_signature, which compares
 * key ids, checks the package signature and last the one over the trusted comment. Until that
 * succeeds, nothing in a parsed Signature is proven, its trusted comment included.
 */
#include "app/updater/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 0 the first time, 1 when the library is already set up and -1 on failure.
// The static limits the call to once, and the functions that use libsodium call this first.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

// Exactly `size` bytes from strict standard Base64, else nullopt.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::size_t written = 0;
    const char* end = nullptr;
    // Three checks together enforce the exact size. Text that decodes to more than `size` bytes
    // overflows the buffer and fails, text that decodes to less is caught by `written`, and `end`
    // shows characters left over after the Base64. No characters are ignored, so a space inside
    // the text is an error.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || written != size) {
        return std::nullopt;
    }
    return out;
}

// Lines without their end-of-line characters; a final line break does not add an empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; an empty
    // line in the middle is kept and counts toward the exact line totals the parsers demand.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        // Without a further line break eol is npos, and substr then takes all that is left.
        std::string_view line = text.substr(0, eol);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (eol == std::string_view::npos) break;
        text.remove_prefix(eol + 1);
    }
    return lines;
}

// substr stops at the end of `s`, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string key_id_text(const KeyId& id) {
    // The same form the minisign tool prints: the little-endian id as hex, without leading zeros.
    unsigned long long value = 0;
    // Walks from the last byte to the first: the stored bytes 7E C9 33 90 A7 0A 54 AB become
    // AB540AA79033C97E.
    for (auto it = id.rbegin(); it != id.rend(); ++it) value = (value << 8) | *it;
    // Room for the 16 hex digits of a 64-bit value and the terminating zero.
    char text[17];
    std::snprintf(text, sizeof text, "%llX", value);
    return text;
}

base::Result<PublicKey> parse_public_key(std::string_view base64_file) {
    ensure_sodium();
    // The strict decoder below would refuse line breaks or spaces at the end of the text.
    while (!base64_file.empty() && (base64_file.back() == '\n' || base64_file.back() == '\r' || base64_file.back() == ' ')) {
        base64_file.remove_suffix(1);
    }
    if (base64_file.empty()) return base::fail("public key: not configured");
    // The file itself is short; the bound only has to hold any sane comment line.
    std::vector<std::uint8_t> raw(base64_file.size());
    // Decoded data is shorter than its Base64 text, so a buffer as long as the text is large
    // enough.
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(raw.data(), raw.size(), base64_file.data(), base64_file.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64_file.data() + base64_file.size()) {
        return base::fail("public key: not Base64 text");
    }
    // Must stay alive while `lines` is used, because those views point into it.
    const std::string file(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(written));
    const auto lines = lines_of(file);
    if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix)) {
        return base::fail("public key: expected a comment line and a key line");
    }
    // The key line holds 42 bytes: a two-byte algorithm tag, the key id in bytes 2 to 9 and the
    // key in bytes 10 to 41. The exact length makes the fixed offsets and copies below valid.
    auto key = decode_base64(lines[1], 2 + 8 + 32);
    if (!key) return base::fail("public key: malformed key line");
    if ((*key)[0] != 'E' || (*key)[1] != 'd') return base::fail("public key: unsupported algorithm");
    PublicKey out;
    std::copy(key->begin() + 2, key->begin() + 10, out.key_id.begin());
    std::copy(key->begin() + 10, key->end(), out.key.begin());
    return out;
}

base::Result<Signature> parse_signature(std::string_view file_text) {
    ensure_sodium();
    const auto lines = lines_of(file_text);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) || !starts_with(lines[2], kTrustedPrefix)) {
        return base::fail("signature: expected the four lines of a signature file");
    }
    auto sig = decode_base64(lines[1], 2 + 8 + 64);
    if (!sig) return base::fail("signature: malformed signature line");
    Signature out;
    // The tags differ only in the case of the second letter: "Ed" signs the package bytes, "ED"
    // their hash. A public key carries "Ed" in both cases.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        out.algorithm = Signature::Algorithm::legacy;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        out.algorithm = Signature::Algorithm::prehashed;
    } else {
        return base::fail("signature: unsupported algorithm");
    }
    std::copy(sig->begin() + 2, sig->begin() + 10, out.key_id.begin());
    std::copy(sig->begin() + 10, sig->end(), out.signature.begin());
    // Copied, since `lines` only borrows the caller's text. Prefix and line ending are left out
    // because the global signature does not cover them.
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decode_base64(lines[3], 64);
    if (!global) return base::fail("signature: malformed trusted comment signature");
    std::copy(global->begin(), global->end(), out.global_signature.begin());
    return out;
}

base::Result<> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message) {
    ensure_sodium();
    // Comparing ids first gives a wrong key its own message instead of a plain mismatch; the proof
    // itself comes from the checks below.
    if (signature.key_id != key.key_id) {
        return base::fail("signature: made by key " + key_id_text(signature.key_id) + ", expected key " +
                    key_id_text(key.key_id));
    }
    int checked = -1;
    if (signature.algorithm == Signature::Algorithm::prehashed) {
        // BYTES_MAX is 64, the BLAKE2b-512 length the format signs. The output length enters the
        // hash, so another size would give a different digest and not a shortened one.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        checked = crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                              key.key.data());
    }
    if (checked != 0) return base::fail("signature: the package does not match its signature");

    // The global signature covers the 64 signature bytes followed by the comment text, in that
    // order. This ties the comment to this one package signature, so a comment taken from another
    // signature file fails.
    std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
    covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(),
                                    key.key.data()) != 0) {
        return base::fail("signature: the trusted comment does not match its signature");
    }
    return base::Done{};
}

}  // namespace updater
