/*
 * Covers text encodings, checksums, UUIDs, the keyed encryption of settings and raw RSA, largely
 * against known values. Encrypted settings are a checksum plus text, XORed with an eight-byte key
 * and written as base64. That key is folded from a name-based UUID over facts about the
 * installation, and one variant also depends on a machine UUID, which is itself stored in
 * encrypted form. Tests that need the key use a fixture which first starts the file system in a
 * scratch directory. The RSA tests need the public key set before the private one.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/graphicalapplication.h"
#include "resources/resourcemanager.h"
#include "runtime/crypt.h"
#include "runtime/stdext_random.h"
#include "runtime/exception.h"
#include "runtime/platform.h"

using namespace std::string_literals;

namespace {

std::string hexOf(const Crypt::Uuid& uuid)
{
    return Crypt::uuidToString(uuid);
}

// The settings key reads the user directory, which needs the file system; its preference
// directory goes to a scratch folder of each test (other tests of the program close the file system).
class CryptSettings : public ::testing::Test
{
protected:
    // mkdtemp overwrites the X characters in place, so it needs a writable string. The environment
    // variable is set before init, so that the preference directory is placed under the scratch
    // folder.
    void SetUp() override
    {
        std::string pattern = "/tmp/crypt_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
        g_resources.init("crypt_test");
    }

    void TearDown() override
    {
        // The file system is closed before its directory is deleted. The error_code overload
        // reports a failed removal without throwing out of TearDown.
        g_resources.terminate();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::string m_dir;
};
using CryptMachineUuid = CryptSettings;

} // namespace

TEST(CryptBase64, EncodesAndDecodesRfc4648Vectors)
{
    Crypt crypt;
    // The s suffix keeps embedded zero bytes, which a plain literal would end at. The bytes FB FF
    // split into the six-bit values 62, 63 and 60, covering both + and /, the two symbols that
    // differ in the URL variant of the alphabet.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        { "", "" },         { "f", "Zg==" },        { "fo", "Zm8=" },         { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" }, { "\0\xff\x10"s, "AP8Q" },
        { "\xfb\xff"s, "+/8=" },
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(crypt.base64Encode(plain), encoded) << encoded;
        EXPECT_EQ(crypt.base64Decode(encoded), plain) << encoded;
    }
}

TEST(CryptBase64, RejectsTextThatIsNotPaddedBase64)
{
    Crypt crypt;
    // Decoding is strict: missing, surplus or misplaced padding, joined blocks, white space and
    // the URL alphabet all throw. Callers must strip line ends themselves.
    for (const std::string bad : { "Zg", "Zg=", "Zm9vY", "Z===", "====", "=Zg=", "Zm=v", "Zg==Zg==", "Zm9v====", "Zm9\n", " Zm9", "Zm 9",
                                   "Zg!=", "Zm9-", "Zm9_" }) {
        EXPECT_THROW(crypt.base64Decode(bad), stdext::exception) << bad;
    }
}

TEST(CryptBase64, RoundTripsEveryByteValue)
{
    Crypt crypt;
    std::string bytes;
    // 7 is odd, so i * 7 passes through all 256 byte values in each run of 256. The extra byte
    // makes the length 769 = 3 * 256 + 1, so the encoded text also ends in padding.
    for (int i = 0; i < 256 * 3 + 1; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    EXPECT_EQ(crypt.base64Decode(crypt.base64Encode(bytes)), bytes);
}

TEST(CryptXor, CyclesTheKeyAndIsItsOwnInverse)
{
    Crypt crypt;
    std::string buffer = "\x00\x01\x02\x03\x04"s;
    // The key repeats over the buffer: 0x02 at index 2 meets 0x10 again and gives 0x12, and 0x03
    // meets 0x20 and gives 0x23. Applying the same key a second time cancels it.
    crypt.xorCrypt(buffer, "\x10\x20"s);
    EXPECT_EQ(buffer, "\x10\x21\x12\x23\x14"s);
    crypt.xorCrypt(buffer, "\x10\x20"s);
    EXPECT_EQ(buffer, "\x00\x01\x02\x03\x04"s);

    // An empty key has no byte to repeat, so the buffer must come back unchanged.
    crypt.xorCrypt(buffer, "");
    EXPECT_EQ(buffer, "\x00\x01\x02\x03\x04"s);
}

TEST(CryptUuid, RandomUuidsAreVersion4LowerCaseAndDistinct)
{
    Crypt crypt;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string uuid = crypt.genUUID();
        ASSERT_EQ(uuid.size(), 36u);
        EXPECT_EQ(uuid[8], '-');
        EXPECT_EQ(uuid[13], '-');
        EXPECT_EQ(uuid[18], '-');
        EXPECT_EQ(uuid[23], '-');
        // Index 14 holds the version digit. Index 19 holds the variant, whose top two bits are 10,
        // which leaves 8, 9, a or b.
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(CryptUuid, RandomUuidsDrawFromTheThreadsGenerator)
{
    Crypt crypt;
    // Seeding directly before the call makes the result repeatable. UUIDs are therefore as
    // predictable as the generator they draw from.
    const auto drawnAfterSeed = [&crypt](uint32_t seed) {
        stdext::random_gen().seed(seed);
        return crypt.genUUID();
    };
    EXPECT_EQ(drawnAfterSeed(7), drawnAfterSeed(7));
    EXPECT_NE(drawnAfterSeed(7), drawnAfterSeed(8));
    stdext::random_gen().seed(7);
    // The machine UUID is drawn on the first request, so the seed has to be set just before it.
    // Equal results from two objects also show that its encrypted form has no random part.
    const std::string machine = crypt.getMachineUUID();
    Crypt other;
    stdext::random_gen().seed(7);
    EXPECT_EQ(other.getMachineUUID(), machine);
}

TEST(CryptUuid, NameBasedUuidsMatchPublishedValues)
{
    // These are the standard DNS and URL namespaces. The results are version 5 UUIDs, hence the 5
    // that opens their third group.
    const auto dns = Crypt::parseUUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const auto url = Crypt::parseUUID("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(dns && url);
    EXPECT_EQ(hexOf(Crypt::nameBasedUUID(*dns, "www.example.com")), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
    EXPECT_EQ(hexOf(Crypt::nameBasedUUID(*dns, "python.org")), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_EQ(hexOf(Crypt::nameBasedUUID(*url, "http://example.com/")), "0a300ee9-f9e4-5697-a51a-efc7fafaba67");
}

TEST(CryptUuid, ParsesLenientTextAndRejectsTheRest)
{
    const std::string canonical = "2ed6657d-e927-568b-95e1-2665a8aea6a2";
    // Upper case, a matching pair of braces and hyphens at any place are accepted, and the result
    // always prints in the canonical form. What counts is 32 hexadecimal digits.
    for (const std::string text : { "2ed6657d-e927-568b-95e1-2665a8aea6a2", "2ED6657D-E927-568B-95E1-2665A8AEA6A2",
                                    "{2ed6657d-e927-568b-95e1-2665a8aea6a2}", "2ed6657de927568b95e12665a8aea6a2",
                                    "{2ed6657de927568b-95e1-2665a8aea6a2-}" }) {
        const auto uuid = Crypt::parseUUID(text);
        // A fatal check, because the next line dereferences the optional.
        ASSERT_TRUE(uuid) << text;
        EXPECT_EQ(hexOf(*uuid), canonical) << text;
    }
    // The near misses have 31 or 33 digits, a letter g, an opening brace without its partner, or a
    // space in place of a hyphen.
    for (const std::string text : { "", "2ed6657d-e927-568b-95e1-2665a8aea6a", "2ed6657d-e927-568b-95e1-2665a8aea6a2a",
                                    "2ed6657d-e927-568b-95e1-2665a8aea6g2", "{2ed6657d-e927-568b-95e1-2665a8aea6a2",
                                    "2ed6657d e927-568b-95e1-2665a8aea6a2" }) {
        EXPECT_FALSE(Crypt::parseUUID(text)) << text;
    }
}

TEST(CryptChecksum, Crc32AsHexWithoutLeadingZeros)
{
    Crypt crypt;
    // The second argument selects upper-case digits.
    EXPECT_EQ(crypt.crc32("abc", false), "352441c2");
    EXPECT_EQ(crypt.crc32("abc", true), "352441C2");
    EXPECT_EQ(crypt.crc32("123456789", false), "cbf43926");
    // The checksum of empty input is zero, and dropping leading zeros still leaves one digit.
    EXPECT_EQ(crypt.crc32("", false), "0");
    // 0x0d4a1185: the leading zero digit is dropped.
    EXPECT_EQ(crypt.crc32("hello world", false), "d4a1185");
}

TEST(CryptChecksum, Sha256MatchesPublishedDigests)
{
    Crypt crypt;
    EXPECT_EQ(crypt.sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(crypt.sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This text is 56 bytes long. With the marker byte and the eight-byte length it no longer fits
    // one 64-byte block, so the padding spills into a second.
    EXPECT_EQ(crypt.sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST_F(CryptSettings, EncryptedValuesRoundTripAndCarryAChecksum)
{
    Crypt crypt;
    for (const std::string& text : { ""s, "a"s, "password"s, "\0binary\xff\x80"s, std::string(1000, 'x') }) {
        const std::string encrypted = crypt.encrypt(text);
        // The four extra bytes are the checksum. An empty text therefore still encrypts to
        // something that can be verified.
        EXPECT_EQ(crypt.base64Decode(encrypted).size(), text.size() + 4);
        EXPECT_EQ(crypt.decrypt(encrypted), text);
        // False selects the installation variant, which leaves out the machine UUID. Both calls
        // must pass the same flag.
        EXPECT_EQ(crypt._decrypt(crypt._encrypt(text, false), false), text);
    }
    // Deterministic: no random part.
    EXPECT_EQ(crypt.encrypt("same"), crypt.encrypt("same"));

    // Values written by other builds are read back: the Adler-32 of the text (least significant byte first),
    // then the text, every byte XORed with the key byte of its position from the first one on.
    const std::array<uint8_t, 8> key = crypt.getCryptKey(false);
    // Undoes the XOR by hand to expose the layout. The Adler-32 of Wikipedia is 0x11E60398, stored
    // as 98 03 E6 11. With 13 bytes in total, the eight-byte key wraps once at index 8.
    std::string bytes = crypt.base64Decode(crypt._encrypt("Wikipedia", false));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
    EXPECT_EQ(bytes, "\x98\x03\xE6\x11Wikipedia"s);
}

TEST_F(CryptSettings, DamagedOrForeignValuesDecryptToNothing)
{
    Crypt crypt;
    const std::string encrypted = crypt.encrypt("secret value");

    // 16 bytes is the whole value, 4 of checksum and 12 of text, so a single flipped bit is tried
    // in each position of both parts.
    for (size_t i = 0; i < 16; ++i) {
        std::string bytes = crypt.base64Decode(encrypted);
        bytes[i] = static_cast<char>(bytes[i] ^ 0x01);
        EXPECT_EQ(crypt.decrypt(crypt.base64Encode(bytes)), "") << i;
    }
    // Removing four characters leaves valid base64 that decodes to 15 of the 16 bytes. The
    // checksum, not the decoder, has to notice the lost byte.
    EXPECT_EQ(crypt.decrypt(encrypted.substr(0, encrypted.size() - 4)), "");
    EXPECT_EQ(crypt.decrypt("QUJD"), "");   // 3 bytes: shorter than the checksum
    EXPECT_EQ(crypt.decrypt(""), "");
    // base64Decode throws on such text, but decrypt turns that into an empty result. An empty
    // string can therefore mean either a failure or an encrypted empty text.
    EXPECT_EQ(crypt.decrypt("not base64!"), "");
    // The machine variant does not read values of the installation variant.
    EXPECT_EQ(crypt.decrypt(crypt._encrypt("secret value", false)), "");
}

TEST_F(CryptSettings, InstallationNamespaceIsASettingWithAFixedDefault)
{
    Crypt crypt;
    EXPECT_EQ(crypt.getInstallationNamespace(), Crypt::DefaultInstallationNamespace);
    const std::string written = crypt._encrypt("value", false);
    // Another object with the default namespace derives the same key on this machine, so the value
    // does not depend on the object that wrote it.
    EXPECT_EQ(Crypt()._decrypt(written, false), "value");

    // A refused namespace leaves the current one in force, so values already written stay
    // readable.
    EXPECT_FALSE(crypt.setInstallationNamespace("not a uuid"));
    EXPECT_EQ(crypt.getInstallationNamespace(), Crypt::DefaultInstallationNamespace);

    ASSERT_TRUE(crypt.setInstallationNamespace("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    // The text is parsed and printed again, so braces and upper case do not survive.
    EXPECT_EQ(crypt.getInstallationNamespace(), "00112233-4455-6677-8899-aabbccddeeff");
    // A new namespace means a new key, and values written under the old one fail their checksum.
    // The namespace has to be set before stored values are read.
    EXPECT_EQ(crypt._decrypt(written, false), "");
    // The namespace belongs to the object; a new Crypt still starts from the default.
    EXPECT_NE(crypt.getCryptKey(false), Crypt().getCryptKey(false));
}

TEST_F(CryptSettings, KeyFoldsTheNameBasedUuidOfTheMachineFacts)
{
    Crypt crypt;
    // The order of these parts belongs to the key. Joining them differently would make stored
    // values unreadable.
    const std::string facts = g_app.getCompactName() + g_platform.getCPUName() + g_platform.getOSName() + g_resources.getUserDir();
    // An empty user directory would mean that the file system is not running, and the key would
    // then miss one of its facts.
    ASSERT_NE(g_resources.getUserDir(), "");
    const Crypt::Uuid uuid = Crypt::nameBasedUUID(*Crypt::parseUUID(Crypt::DefaultInstallationNamespace), facts);
    // Sixteen bytes fold into eight by XORing the two halves, in reverse order: key byte i is
    // uuid[7 - i] ^ uuid[15 - i], so byte 0 comes from 7 and 15.
    const std::array<uint8_t, 8> expected{ static_cast<uint8_t>(uuid[7] ^ uuid[15]), static_cast<uint8_t>(uuid[6] ^ uuid[14]),
                                           static_cast<uint8_t>(uuid[5] ^ uuid[13]), static_cast<uint8_t>(uuid[4] ^ uuid[12]),
                                           static_cast<uint8_t>(uuid[3] ^ uuid[11]), static_cast<uint8_t>(uuid[2] ^ uuid[10]),
                                           static_cast<uint8_t>(uuid[1] ^ uuid[9]),  static_cast<uint8_t>(uuid[0] ^ uuid[8]) };
    EXPECT_EQ(crypt.getCryptKey(false), expected);

    // Another application name is another installation.
    const std::string written = crypt._encrypt("value", false);
    const std::string compactName = g_app.getCompactName();
    // The same object gets a different key straight after the rename, so the key follows the
    // current name and is not fixed at construction. The name is restored because g_app is shared
    // with other tests.
    g_app.setCompactName(compactName + "-other");
    EXPECT_EQ(crypt._decrypt(written, false), "");
    g_app.setCompactName(compactName);
    EXPECT_EQ(crypt._decrypt(written, false), "value");
}

TEST_F(CryptMachineUuid, IsGeneratedOnceAndCanBeRestored)
{
    Crypt crypt;
    const std::string first = crypt.getMachineUUID();
    EXPECT_EQ(crypt.getMachineUUID(), first);
    // The returned machine value is encrypted with the installation variant, which does not need
    // the machine UUID and so avoids a circular dependency.
    const std::string uuidText = crypt._decrypt(first, false);
    ASSERT_EQ(uuidText.size(), 36u);
    EXPECT_TRUE(Crypt::parseUUID(uuidText));
    const std::string machineValue = crypt.encrypt("bound to this uuid");

    Crypt other;
    EXPECT_NE(other.getMachineUUID(), first);
    // A different machine UUID gives a different key, so the checksum fails and the result is
    // empty. Restoring the UUID makes the same value readable again, so it has to be saved if
    // encrypted settings are to outlive the object.
    EXPECT_EQ(other.decrypt(machineValue), "");
    EXPECT_TRUE(other.setMachineUUID(first));
    EXPECT_EQ(other.getMachineUUID(), first);
    EXPECT_EQ(other.decrypt(machineValue), "bound to this uuid");
}

TEST_F(CryptMachineUuid, RejectsValuesThatAreNotEncryptedUuids)
{
    Crypt crypt;
    const std::string before = crypt.getMachineUUID();
    EXPECT_FALSE(crypt.setMachineUUID(""));
    EXPECT_FALSE(crypt.setMachineUUID("garbage"));
    // This value decrypts correctly but has the wrong length, so decryption alone is not enough to
    // be accepted. The next one has the right length and fails as a UUID.
    EXPECT_FALSE(crypt.setMachineUUID(crypt._encrypt("too short", false)));
    // 36 characters that are not a UUID.
    EXPECT_FALSE(crypt.setMachineUUID(crypt._encrypt(std::string(36, 'z'), false)));
    // None of the refused values may replace the current UUID, or values encrypted under it would
    // be lost.
    EXPECT_EQ(crypt.getMachineUUID(), before);
}

class CryptRsaTest : public ::testing::Test
{
protected:
    // Key parts as decimal text, the form the RSA setters take.
    struct DecimalKey
    {
        std::string n, e, d, p, q;
    };

    // OpenSSL allocates the number because bn starts as null, and BN_bn2dec allocates the text.
    // The text is copied into a string before both are freed, each with its own function.
    static std::string decimal(EVP_PKEY* key, const char* name)
    {
        BIGNUM* bn = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
        char* text = BN_bn2dec(bn);
        std::string result(text);
        OPENSSL_free(text);
        BN_free(bn);
        return result;
    }

    // The key object can be freed before returning, because the result holds copies. The checks
    // are EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
    static DecimalKey generateKey(int bits)
    {
        EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
        EXPECT_NE(key, nullptr);
        DecimalKey result{ decimal(key, OSSL_PKEY_PARAM_RSA_N), decimal(key, OSSL_PKEY_PARAM_RSA_E), decimal(key, OSSL_PKEY_PARAM_RSA_D),
                           decimal(key, OSSL_PKEY_PARAM_RSA_FACTOR1), decimal(key, OSSL_PKEY_PARAM_RSA_FACTOR2) };
        EVP_PKEY_free(key);
        return result;
    }

    Crypt crypt;
};

TEST_F(CryptRsaTest, TextbookKeyEncryptsAndDecryptsRaw)
{
    // n = 61 * 53, e = 17, d = 2753: 65^17 mod 3233 = 2790 (0x0AE6).
    crypt.rsaSetPublicKey("3233", "17");
    // 3233 takes 12 bits, which rounds up to a block of two bytes.
    ASSERT_EQ(crypt.rsaGetSize(), 2);
    // The block is a big-endian number, so these bytes are 65. Encryption works in place and no
    // padding is added.
    uint8_t block[2] = { 0x00, 0x41 };
    ASSERT_TRUE(crypt.rsaEncrypt(block, 2));
    EXPECT_EQ(block[0], 0x0A);
    EXPECT_EQ(block[1], 0xE6);

    // The refused call must leave the block alone, since the next decryption still needs the
    // ciphertext in it.
    EXPECT_FALSE(crypt.rsaDecrypt(block, 2)) << "no private key yet";
    crypt.rsaSetPrivateKey("61", "53", "2753");
    ASSERT_TRUE(crypt.rsaDecrypt(block, 2));
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x41);
}

TEST_F(CryptRsaTest, GeneratedKeyRoundTripsWithAndWithoutFactors)
{
    const DecimalKey key = generateKey(1024);
    crypt.rsaSetPublicKey(key.n, key.e);
    ASSERT_EQ(crypt.rsaGetSize(), 128);

    std::vector<uint8_t> plain(128);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 13 + 1);
    // Raw RSA needs a number smaller than the modulus. A 1024-bit modulus fills all 128 bytes, so
    // its first byte is not zero and a leading zero in the block is enough.
    plain[0] = 0; // below the modulus

    // Factors that do not multiply to n fall back to d alone.
    for (const auto& [p, q] : { std::pair{ key.p, key.q }, std::pair{ "3"s, "5"s } }) {
        crypt.rsaSetPrivateKey(p, q, key.d);
        // Work on a copy, because encryption overwrites its buffer and plain is needed for both
        // comparisons.
        std::vector<uint8_t> block = plain;
        ASSERT_TRUE(crypt.rsaEncrypt(block.data(), 128));
        EXPECT_NE(block, plain);
        ASSERT_TRUE(crypt.rsaDecrypt(block.data(), 128));
        EXPECT_EQ(block, plain);
    }
}

TEST_F(CryptRsaTest, RefusesWrongSizesMissingKeysAndOversizedBlocks)
{
    uint8_t block[2] = { 0x00, 0x41 };
    EXPECT_EQ(crypt.rsaGetSize(), 0);
    EXPECT_FALSE(crypt.rsaEncrypt(block, 2));

    // A private key given before the modulus is dropped, not kept for later: decryption still
    // fails after the public key arrives.
    crypt.rsaSetPrivateKey("61", "53", "2753"); // without a modulus: ignored
    crypt.rsaSetPublicKey("3233", "17");
    EXPECT_FALSE(crypt.rsaDecrypt(block, 2));

    // The number is still 65, but the length must equal the key size exactly, so leading zero
    // bytes are not tolerated.
    uint8_t longer[3] = { 0x00, 0x00, 0x41 };
    EXPECT_FALSE(crypt.rsaEncrypt(longer, 3));
    EXPECT_EQ(longer[2], 0x41);

    uint8_t oversized[2] = { 0xFF, 0xFF }; // 65535 >= 3233
    // A number at or above the modulus could not be recovered by decryption, so it is refused and
    // the buffer keeps its bytes.
    EXPECT_FALSE(crypt.rsaEncrypt(oversized, 2));
    EXPECT_EQ(oversized[0], 0xFF);
    EXPECT_EQ(oversized[1], 0xFF);
}

// Each number is read from the decimal digits it begins with (a key read from a file keeps its line
// end); a text that does not begin with a digit is refused, with an error, and the key stays.
TEST_F(CryptRsaTest, KeysAreReadFromTheirLeadingDigits)
{
    // The searched text stops at the letter p, so it matches messages about both the public and
    // the private key. The log is shared, so callers compare counts from before and after a call.
    const auto refusals = [] {
        size_t count = 0;
        for (const auto& record : g_logger.getHistory())
            count += record.message.find("Unable to set RSA p") != std::string::npos ? 1 : 0;
        return count;
    };
    const auto encryptsLikeTheTextbookKey = [this] {
        uint8_t block[2] = { 0x00, 0x41 };
        return crypt.rsaEncrypt(block, 2) && block[0] == 0x0A && block[1] == 0xE6;
    };

    for (const auto& [n, e] : { std::pair{ "3233\n"s, "17\r\n"s }, std::pair{ "3233 (n)"s, "17abc"s } }) {
        // Replaces the key of the previous round, so that a pass must come from the text just read
        // and not from a key left in place.
        crypt.rsaSetPublicKey("0", "0");
        crypt.rsaSetPublicKey(n, e);
        EXPECT_TRUE(encryptsLikeTheTextbookKey()) << n << " " << e;
    }
    crypt.rsaSetPrivateKey("61\n", "53\n", "2753\n");
    // 0x0AE6 is 2790, the ciphertext of 65 under this key, so the low byte must come back as 0x41.
    uint8_t block[2] = { 0x0A, 0xE6 };
    ASSERT_TRUE(crypt.rsaDecrypt(block, 2));
    EXPECT_EQ(block[1], 0x41);

    // Signs and leading spaces are refused, though many number parsers skip them. One bad part
    // refuses the whole pair with a single error, even when the other part is good.
    for (const auto& [n, e] : { std::pair{ "x3233"s, "17"s }, std::pair{ "3233"s, ""s }, std::pair{ "-3233"s, "17"s },
                                std::pair{ " 3233"s, "17"s }, std::pair{ "3233"s, "+17"s } }) {
        const size_t before = refusals();
        crypt.rsaSetPublicKey(n, e);
        EXPECT_EQ(refusals(), before + 1) << n << " " << e;
        // Encryption still gives 2790 for 65, so the earlier key is intact and was not half
        // replaced.
        EXPECT_TRUE(encryptsLikeTheTextbookKey()) << n << " " << e;
    }
    const size_t before = refusals();
    // An empty factor counts as unreadable and is refused, unlike readable factors that do not
    // multiply to the modulus, which fall back to d.
    crypt.rsaSetPrivateKey("61", "", "2753");
    EXPECT_EQ(refusals(), before + 1);
}
