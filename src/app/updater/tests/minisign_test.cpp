/*
 * Tests the parsing and verification of minisign keys and signatures on output of the real tool.
 * The fixture puts one package and one key pair into a temporary folder; tests sign that package
 * through the tool, and check() then parses the key, parses the signature and verifies, handing
 * back the first error it meets. Most bad inputs are made by splitting good text into lines,
 * decoding one line, changing a few bytes and joining the text again, so that such a case differs
 * from a valid one in one known place.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "app/updater/minisign.h"
#include "test_support.h"

namespace {

using namespace updater;
using namespace updater::testing;

// A newline at the end adds no empty entry, and a carriage return would stay at the end of its
// line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Ends each line with a newline, the last one too, so join(lines(x)) gives x back when x ends in a
// newline.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
}

std::string decode(const std::string& b64) {
    // Base64 packs 3 bytes into 4 characters, so a buffer as long as the text is large enough; n
    // then cuts it to the decoded length.
    std::string out(b64.size(), '\0');
    std::size_t n = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr, &n,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(n);
    return out;
}

// Rewrites the decoded bytes of one Base64 line of a signature file.
std::string edit_line(const std::string& sig_file, std::size_t line, const std::function<void(std::string&)>& edit) {
    auto parts = lines(sig_file);
    // Lines count from zero: in a signature file 1 is the package signature and 3 the global
    // signature.
    std::string raw = decode(parts[line]);
    edit(raw);
    parts[line] = base64(raw);
    return join(parts);
}

// The leading :: is needed: with the using directives above, plain `testing` could also mean
// updater::testing.
class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        package_ = tmp_.path() / "package.bin";
        write_text(package_, std::string(100000, 'z') + "payload");
    }
    base::Result<> check(const std::string& key_text, const std::string& sig_text, const std::string& message) {
        auto key = parse_public_key(key_text);
        if (!key) return base::fail(key.error());
        auto sig = parse_signature(sig_text);
        if (!sig) return base::fail(sig.error());
        const auto bytes = bytes_of(message);
        return verify_signature(key.value(), sig.value(), bytes);
    }
    std::string message() const { return read_text(package_); }

    TempDir tmp_;
    // Declared after tmp_, because the folder must exist when the tool writes a.pub and a.key into
    // it.
    MinisignKey key_{tmp_.path(), "a"};
    fs::path package_;
};

TEST_F(Minisign, SignaturesOfTheMinisignToolVerifyInBothAlgorithms) {
    for (bool legacy : {false, true}) {
        const std::string sig = key_.sign(package_, "version:1.0.19 file:package.bin", legacy);
        EXPECT_EQ(sig.substr(0, 19), "untrusted comment: ");
        auto parsed = parse_signature(sig);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed.value().algorithm, legacy ? Signature::Algorithm::legacy : Signature::Algorithm::prehashed);
        EXPECT_EQ(parsed.value().trusted_comment, "version:1.0.19 file:package.bin");
        auto result = check(key_.public_key(), sig, message());
        // The text after << is evaluated only when the expectation fails, so error() is not asked
        // of a good result.
        EXPECT_TRUE(result) << (legacy ? "legacy: " : "prehashed: ") << result.error();
    }
    // The key id the tool prints in the public-key file's comment.
    auto key = parse_public_key(key_.public_key());
    ASSERT_TRUE(key);
    EXPECT_NE(key_.public_file().find(key_id_text(key.value().key_id)), std::string::npos);
}

TEST_F(Minisign, TamperedPackagesAndSignaturesFailWithAClearError) {
    // The name "b" keeps these files apart from a.pub and a.key in the same folder.
    MinisignKey other(tmp_.path(), "b");
    const std::string good = key_.sign(package_, "version:1.0.19");
    const std::string good_legacy = key_.sign(package_, "version:1.0.19", /*legacy=*/true);
    std::string flipped_package = message();
    flipped_package[5000] ^= 0x01;
    auto with_comment = [&](const std::string& comment) {
        auto parts = lines(good);
        parts[2] = "trusted comment: " + comment;
        return join(parts);
    };
    // The other key's signature carrying this key's id: only the signature itself can tell.
    auto key_id = decode(lines(read_text(tmp_.path() / "a.pub"))[1]).substr(2, 8);
    // Made by key b over the same package, so its key id alone gives it away. One case below
    // pastes key a's id over bytes 2 to 9, right after the two algorithm bytes, to get past that
    // check.
    const std::string foreign = other.sign(package_, "version:1.0.19");

    struct Case {
        const char* what;
        std::string sig;
        std::string message;
        const char* error;
    };
    // In a decoded signature line byte 1 belongs to the algorithm, bytes 2 to 9 are the key id and
    // byte 40 lies in the signature itself. The flipped signature byte must give the package error
    // although the global signature covers those bytes too, so the package signature has to be
    // judged first.
    const std::vector<Case> cases = {
        {"flipped package byte", good, flipped_package, "signature: the package does not match its signature"},
        {"flipped package byte, legacy", good_legacy, flipped_package, "signature: the package does not match its signature"},
        {"flipped signature byte", edit_line(good, 1, [](std::string& s) { s[40] ^= 0x01; }), message(),
         "signature: the package does not match its signature"},
        {"flipped trusted comment", with_comment("version:1.0.91"), message(),
         "signature: the trusted comment does not match its signature"},
        {"flipped global signature byte", edit_line(good, 3, [](std::string& s) { s[3] ^= 0x80; }), message(),
         "signature: the trusted comment does not match its signature"},
        {"prehashed signature relabelled legacy", edit_line(good, 1, [](std::string& s) { s[1] = 'd'; }), message(),
         "signature: the package does not match its signature"},
        {"signature by another key", foreign, message(), "signature: made by key "},
        {"another key's signature under this key id", edit_line(foreign, 1, [&](std::string& s) { s.replace(2, 8, key_id); }),
         message(), "signature: the package does not match its signature"},
        {"unknown algorithm", edit_line(good, 1, [](std::string& s) { s[1] = 'X'; }), message(),
         "signature: unsupported algorithm"},
        {"truncated signature line", edit_line(good, 1, [](std::string& s) { s.pop_back(); }), message(),
         "signature: malformed signature line"},
        {"missing global signature", join({lines(good)[0], lines(good)[1], lines(good)[2]}), message(),
         "signature: expected the four lines of a signature file"},
        {"not a signature file", "hello", message(), "signature: expected the four lines of a signature file"},
    };
    for (const auto& c : cases) {
        auto result = check(key_.public_key(), c.sig, c.message);
        ASSERT_FALSE(result) << c.what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It lets "made by key " pass with whatever key id follows.
        EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << c.what << ": " << result.error();
    }
}

TEST_F(Minisign, MalformedPublicKeysAreRejected) {
    const std::string file = key_.public_file();
    const std::string key_line = lines(file)[1];
    std::string bad_algorithm = decode(key_line);
    // Only an algorithm byte changes; length and encoding stay right, so nothing but the algorithm
    // check can refuse this key.
    bad_algorithm[1] = 'D';
    // The cut to 40 characters is a multiple of four and so still valid Base64, but it holds only
    // 30 bytes and must fail on its length.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "public key: not configured"},
        {"not base64 at all!", "public key: not Base64 text"},
        {key_line, "public key: expected a comment line and a key line"},  // the key line alone
        {base64(lines(file)[0] + "\n"), "public key: expected a comment line and a key line"},
        {base64("untrusted comment: x\n" + key_line.substr(0, 40) + "\n"), "public key: malformed key line"},
        {base64("untrusted comment: x\n" + base64(bad_algorithm) + "\n"), "public key: unsupported algorithm"},
        {base64("comment: x\n" + key_line + "\n"), "public key: expected a comment line and a key line"},
    };
    for (const auto& [text, error] : cases) {
        auto key = parse_public_key(text);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error(), error) << text;
    }
    // The configured form is 152 characters for the tool's key files; CRLF line ends are accepted.
    EXPECT_EQ(key_.public_key().size(), 152u);
    std::string crlf = file;
    // After the insert the newline sits at at + 1, so the search goes on from at + 2; from at + 1
    // it would find the same newline forever.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    EXPECT_TRUE(parse_public_key(base64(crlf)));
}

}  // namespace
