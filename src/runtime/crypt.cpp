/*
 * Turns text into Base64, checksums, digests and UUIDs, and keeps the state behind two stateful
 * jobs: encrypting settings values and raw RSA. A settings value gets an Adler-32 prefix, is XORed
 * with an 8-byte key and then Base64-encoded; decryption walks the same steps backwards and checks
 * the prefix. That key is derived anew at each call from a namespace UUID and a text describing
 * the program and its host. For RSA, the setters store the numbers and rebuild one OpenSSL key,
 * which both transforms then use. The public key has to be set before the private one.
 */
#include "runtime/crypt.h"

#include "runtime/stdext_random.h"
#include "runtime/stdext_string.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <uuid/uuid.h>
#include <zlib.h>

#include <fmt/format.h>

#include "app/graphicalapplication.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/platform.h"

// Constructed during static initialisation, in no guaranteed order with the globals of other
// source files. The constructor therefore reads none of them; g_app, g_platform and g_resources
// are first consulted when a key is derived.
Crypt g_crypt;

namespace {

constexpr std::string_view Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' is not in the alphabet, so base64Decode can use this to refuse padding that stands anywhere
// but at the end.
bool isBase64Char(char c)
{
    return Base64Alphabet.find(c) != std::string_view::npos;
}

// The start value is 1, zlib's Adler-32 of no bytes, so empty text has checksum 1. The _z variant
// takes a size_t length, which spares a cast to a narrower type.
uint32_t adler32Of(std::string_view bytes)
{
    const uLong start = adler32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(adler32_z(start, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// XOR undoes itself, so _encrypt and _decrypt share this. Byte 8 meets key byte 0 again.
void xorWithKey(std::string& buffer, const std::array<uint8_t, 8>& key)
{
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<char>(static_cast<uint8_t>(buffer[i]) ^ key[i % key.size()]);
}

// Reads the decimal digits the text begins with, so a key read from a file with its line end
// still counts; what follows them is ignored. Null when the text does not begin with a digit: a
// sign would make a negative modulus or exponent, which is no key.
BIGNUM* decimalToBignum(std::string_view text)
{
    // With no other character in the text, find_first_not_of gives npos and substr takes it all.
    // "3233\r\n" yields "3233", while "-5" and " 5" yield nothing.
    const std::string digits(text.substr(0, text.find_first_not_of("0123456789")));
    if (digits.empty())
        return nullptr;
    BIGNUM* number = nullptr;
    // BN_dec2bn returns how many characters it consumed, so any other count means the conversion
    // failed. On success the caller owns the number.
    if (BN_dec2bn(&number, digits.c_str()) != static_cast<int>(digits.size())) {
        BN_free(number);
        return nullptr;
    }
    return number;
}

// Takes ownership of value. The old number is wiped as it is freed, since the slot may hold a
// private exponent or a prime.
void replaceBignum(BIGNUM*& slot, BIGNUM* value)
{
    BN_clear_free(slot);
    slot = value;
}

struct PkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

struct BnCtxDeleter
{
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
// Wipes on release, because the values held this way are computed from the private exponent and
// the primes.
struct BnDeleter
{
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

struct ParamBldDeleter
{
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter
{
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

// CRT exponents and coefficient for p and q, when they are the factors of n.
struct CrtParams
{
    BnPtr dmp1, dmq1, iqmp;
};

// Gives d mod (p-1), d mod (q-1) and the inverse of q modulo p. With p=61, q=53, n=3233 and d=2753
// these are 53, 49 and 38. Any failure gives nullopt, which rebuildRsaKey takes as a sign to leave
// the factors out.
std::optional<CrtParams> computeCrtParams(const BIGNUM* n, const BIGNUM* d, const BIGNUM* p, const BIGNUM* q)
{
    std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
    if (!ctx)
        return std::nullopt;
    BnPtr product(BN_new()), pm1(BN_new()), qm1(BN_new());
    CrtParams crt{ BnPtr(BN_new()), BnPtr(BN_new()), BnPtr(BN_new()) };
    if (!product || !pm1 || !qm1 || !crt.dmp1 || !crt.dmq1 || !crt.iqmp)
        return std::nullopt;
    // A factor of 1 could still pass the product test with the other equal to n, but would make
    // p-1 or q-1 zero, a modulus that cannot be divided by.
    if (BN_is_zero(p) || BN_is_zero(q) || BN_is_one(p) || BN_is_one(q))
        return std::nullopt;
    if (!BN_mul(product.get(), p, q, ctx.get()) || BN_cmp(product.get(), n) != 0)
        return std::nullopt;
    if (!BN_sub(pm1.get(), p, BN_value_one()) || !BN_sub(qm1.get(), q, BN_value_one()))
        return std::nullopt;
    if (!BN_mod(crt.dmp1.get(), d, pm1.get(), ctx.get()) || !BN_mod(crt.dmq1.get(), d, qm1.get(), ctx.get()))
        return std::nullopt;
    if (!BN_mod_inverse(crt.iqmp.get(), q, p, ctx.get()))
        return std::nullopt;
    return crt;
}

// A random version 4 UUID (RFC 4122 variant) from the calling thread's generator.
Crypt::Uuid randomUUID()
{
    Crypt::Uuid uuid;
    auto& generator = stdext::random_gen();
    for (size_t i = 0; i < uuid.size(); i += 4) {
        const uint32_t draw = generator();
        for (size_t b = 0; b < 4; ++b)
            uuid[i + b] = static_cast<uint8_t>(draw >> (8 * b));
    }
    // The high half of byte 6 carries the version and the top two bits of byte 8 the variant; the
    // other bits stay random. 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

} // namespace

Crypt::Crypt()
{
    // Initialising OpenSSL here registers its exit-time cleanup before this object's
    // destructor, so the key is freed while the library is still up.
    OPENSSL_init_crypto(0, nullptr);
    // Dereferenced unchecked: the default has to remain text that parseUUID accepts.
    m_installationNamespace = *parseUUID(DefaultInstallationNamespace);
}

Crypt::~Crypt()
{
    EVP_PKEY_free(m_rsaKey);
    for (BIGNUM* number : { m_n, m_e, m_d, m_p, m_q })
        BN_clear_free(number);
}

std::string Crypt::base64Encode(std::string_view bytes) const
{
    // Each started group of 3 bytes becomes 4 characters: 4 bytes need 4 * (6 / 3) = 8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty())
        return out;
    // EVP_EncodeBlock takes an int length; encode in chunks that are a multiple of 3.
    constexpr size_t chunk = 3 * (1 << 20);
    size_t written = 0;
    for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
        const size_t len = std::min(chunk, bytes.size() - pos);
        // EVP_EncodeBlock also writes a closing zero byte. The next chunk overwrites it, and the
        // last one falls on the string's own terminator. Chunks before the last hold whole groups,
        // so no padding appears in the middle.
        written += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                   reinterpret_cast<const unsigned char*>(bytes.data() + pos), static_cast<int>(len));
    }
    out.resize(written);
    return out;
}

std::string Crypt::base64Decode(std::string_view text) const
{
    if (text.size() % 4 != 0)
        throw stdext::exception("invalid base64 text: length {} is not a multiple of 4", text.size());

    // At most two '=' count as padding. A third stays in the body and is refused there, so "A==="
    // fails at position 1.
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    // Checked up front because EVP_DecodeBlock by itself tolerates surrounding white space, which
    // would upset the length arithmetic below.
    for (size_t i = 0; i < body.size(); ++i) {
        if (!isBase64Char(body[i]))
            throw stdext::exception("invalid base64 text: unexpected character at position {}", i);
    }

    std::string out(text.size() / 4 * 3, '\0');
    if (text.empty())
        return out;
    // A multiple of 4, so no group is split between chunks and only the last chunk can hold
    // padding. For "TWE=" the decoder reports 3 bytes, and taking off the one padding byte leaves
    // 2.
    constexpr size_t chunk = 4 * (1 << 20);
    size_t decoded = 0;
    for (size_t pos = 0; pos < text.size(); pos += chunk) {
        const size_t len = std::min(chunk, text.size() - pos);
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + decoded),
                                      reinterpret_cast<const unsigned char*>(text.data() + pos), static_cast<int>(len));
        if (n < 0)
            throw stdext::exception("invalid base64 text");
        decoded += static_cast<size_t>(n);
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(decoded - padding);
    return out;
}

void Crypt::xorCrypt(std::string& buffer, std::string_view key) const
{
    // An empty key leaves the buffer as it is; going on would take a remainder by zero.
    if (key.empty())
        return;
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<char>(buffer[i] ^ key[i % key.size()]);
}

std::string Crypt::genUUID() const
{
    return uuidToString(randomUUID());
}

// The all-zero UUID marks "not set yet". The result uses the installation variant because the
// machine variant's key depends on this very UUID, which a reader of the stored value does not
// have yet.
std::string Crypt::getMachineUUID()
{
    if (m_machineUUID == Uuid{})
        m_machineUUID = randomUUID();
    return _encrypt(uuidToString(m_machineUUID), false);
}

bool Crypt::setMachineUUID(std::string_view encrypted)
{
    if (encrypted.empty())
        return false;
    const std::string text = _decrypt(encrypted, false);
    // Covers a failed decryption too, which comes back empty. It also holds the input to the
    // hyphenated form, as parseUUID alone would accept 32 bare digits.
    if (text.size() != 36)
        return false;
    // A 36-character text that is no UUID is a failure like any other, not an error raised into the script.
    const auto uuid = parseUUID(text);
    if (!uuid)
        return false;
    // From here on encrypt and decrypt derive their key from this UUID, so values written under a
    // different one no longer decrypt.
    m_machineUUID = *uuid;
    return true;
}

// The checksum goes in front, lowest byte first, and is XORed along with the text. For "a" the
// Adler-32 is 0x00620062, so the bytes before the XOR are 62 00 62 00 61, and the result has 8
// characters.
std::string Crypt::_encrypt(std::string_view text, bool useMachineUUID)
{
    const uint32_t checksum = adler32Of(text);
    std::string data;
    data.reserve(text.size() + 4);
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<char>((checksum >> (8 * i)) & 0xFF));
    data.append(text);
    xorWithKey(data, getCryptKey(useMachineUUID));
    return base64Encode(data);
}

// Failure is reported as an empty string, never as an exception from the Base64 step. An encrypted
// empty text gives the same result, so callers cannot tell the two apart.
std::string Crypt::_decrypt(std::string_view text, bool useMachineUUID)
{
    std::string data;
    try {
        data = base64Decode(text);
    } catch (const stdext::exception&) {
        return {};
    }
    if (data.size() < 4)
        return {};
    // The XOR has to cover the whole data before the prefix is cut off, as the text begins at key
    // byte 4.
    xorWithKey(data, getCryptKey(useMachineUUID));
    uint32_t checksum = 0;
    for (int i = 0; i < 4; ++i)
        checksum |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
    data.erase(0, 4);
    // A key derived from another namespace or host text normally shows up here, as a checksum that
    // does not match.
    if (adler32Of(data) != checksum)
        return {};
    return data;
}

// Folds the 16 UUID bytes into 8, back to front: key[0] is uuid[7] ^ uuid[15] and key[7] is
// uuid[0] ^ uuid[8]. Stored values depend on this exact order.
std::array<uint8_t, 8> Crypt::getCryptKey(bool useMachineUUID) const
{
    const Uuid uuid = nameBasedUUID(useMachineUUID ? m_machineUUID : m_installationNamespace, keyNameText());
    std::array<uint8_t, 8> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uuid[7 - i] ^ uuid[15 - i];
    return key;
}

// The parts are joined without separators. A change to any of them, or to their order, yields
// another key and makes values already stored undecryptable.
std::string Crypt::keyNameText() const
{
    return g_app.getCompactName() + g_platform.getCPUName() + g_platform.getOSName() + g_resources.getUserDir();
}

std::string Crypt::getInstallationNamespace() const
{
    return uuidToString(m_installationNamespace);
}

bool Crypt::setInstallationNamespace(std::string_view uuidText)
{
    const auto uuid = parseUUID(uuidText);
    if (!uuid)
        return false;
    // Changes the key of the installation variant only. A machine UUID already held stays, but
    // getMachineUUID returns it encrypted differently from now on.
    m_installationNamespace = *uuid;
    return true;
}

void Crypt::rsaSetPublicKey(std::string_view n, std::string_view e)
{
    BIGNUM* modulus = decimalToBignum(n);
    BIGNUM* exponent = decimalToBignum(e);
    // Both numbers are parsed before either member is touched, so bad input leaves the previous
    // key in use.
    if (!modulus || !exponent) {
        BN_free(modulus);
        BN_free(exponent);
        // Reported, as a login would otherwise go out under the key set before, or none.
        g_logger.error("Unable to set RSA public key: modulus and exponent must begin with decimal digits");
        return;
    }
    replaceBignum(m_n, modulus);
    replaceBignum(m_e, exponent);
    rebuildRsaKey();
}

void Crypt::rsaSetPrivateKey(std::string_view p, std::string_view q, std::string_view d)
{
    // The modulus is needed first: rebuildRsaKey builds no key without it and compares p * q with
    // it.
    if (!m_n) {
        g_logger.error("Unable to set RSA private key: no public key is set");
        return;
    }
    BIGNUM* primeP = decimalToBignum(p);
    BIGNUM* primeQ = decimalToBignum(q);
    BIGNUM* exponent = decimalToBignum(d);
    if (!primeP || !primeQ || !exponent) {
        BN_clear_free(primeP);
        BN_clear_free(primeQ);
        BN_clear_free(exponent);
        g_logger.error("Unable to set RSA private key: p, q and d must begin with decimal digits");
        return;
    }
    replaceBignum(m_p, primeP);
    replaceBignum(m_q, primeQ);
    replaceBignum(m_d, exponent);
    rebuildRsaKey();
}

// Builds the OpenSSL key from whichever numbers are set. The old key goes first, so every early
// return leaves m_rsaKey null and rsaTransform answers false instead of working with an outdated
// key.
void Crypt::rebuildRsaKey()
{
    EVP_PKEY_free(m_rsaKey);
    m_rsaKey = nullptr;
    if (!m_n || !m_e)
        return;

    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> bld(OSSL_PARAM_BLD_new());
    if (!bld)
        return;
    if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, m_n) || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, m_e))
        return;

    const bool hasPrivate = m_d != nullptr;
    // Declared outside the block below because the builder keeps pointers to the pushed numbers
    // and reads them only in OSSL_PARAM_BLD_to_param. The CRT values have to live until then.
    std::optional<CrtParams> crt;
    if (hasPrivate) {
        if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, m_d))
            return;
        // The factors go in only with their CRT values and only when they really
        // factor n; otherwise the private operation uses d alone.
        if (m_p && m_q)
            crt = computeCrtParams(m_n, m_d, m_p, m_q);
        if (crt) {
            if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, m_p)
                || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, m_q)
                || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, crt->dmp1.get())
                || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, crt->dmq1.get())
                || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, crt->iqmp.get()))
                return;
        }
    }

    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0)
        return;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, hasPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
        g_logger.error("Unable to load RSA key: {}", ERR_error_string(ERR_get_error(), nullptr));
        return;
    }
    m_rsaKey = key;
}

// The modulus length in whole bytes, which is also the block size of both transforms: 3233 has 12
// bits and gives 2. Zero means no public key is set.
int Crypt::rsaGetSize() const
{
    return m_n ? BN_num_bytes(m_n) : 0;
}

bool Crypt::rsaEncrypt(uint8_t* buffer, int size)
{
    return rsaTransform(buffer, size, true);
}

bool Crypt::rsaDecrypt(uint8_t* buffer, int size)
{
    return rsaTransform(buffer, size, false);
}

// Without padding the block is one big-endian number as long as the modulus, so shorter data must
// be filled up by the caller. OpenSSL refuses a number that is not below the modulus, which gives
// false here.
bool Crypt::rsaTransform(uint8_t* buffer, int size, bool usePublicKey)
{
    if (!m_rsaKey || !buffer || size <= 0 || size != rsaGetSize())
        return false;
    if (!usePublicKey && !m_d)
        return false;

    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_rsaKey, nullptr));
    if (!ctx)
        return false;
    const int initialized = usePublicKey ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    if (initialized <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0)
        return false;

    // The result goes to a separate string, so the caller's buffer keeps its input when the
    // operation fails.
    std::string out(static_cast<size_t>(size), '\0');
    size_t outLen = out.size();
    auto* outData = reinterpret_cast<unsigned char*>(out.data());
    const int result = usePublicKey ? EVP_PKEY_encrypt(ctx.get(), outData, &outLen, buffer, static_cast<size_t>(size))
                                    : EVP_PKEY_decrypt(ctx.get(), outData, &outLen, buffer, static_cast<size_t>(size));
    if (result <= 0 || outLen != static_cast<size_t>(size))
        return false;
    std::copy(out.begin(), out.end(), buffer);
    // After a decryption this copy holds the plain text, so it is wiped before the memory is
    // released.
    OPENSSL_cleanse(out.data(), out.size());
    return true;
}

std::string Crypt::crc32(std::string_view data, bool upperCase) const
{
    // The leading :: picks zlib's function; the bare name would find this member. Empty data gives
    // "0".
    const uLong start = ::crc32(0L, Z_NULL, 0);
    const auto value = static_cast<uint32_t>(crc32_z(start, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    return upperCase ? fmt::format("{:X}", value) : fmt::format("{:x}", value);
}

std::string Crypt::sha256(std::string_view data) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    std::string out;
    out.reserve(length * 2);
    // Two digits per byte keep leading zeros: 0x0A becomes "0a", and 32 bytes give 64 digits.
    for (unsigned int i = 0; i < length; ++i)
        fmt::format_to(std::back_inserter(out), "{:02x}", digest[i]);
    return out;
}

std::optional<Crypt::Uuid> Crypt::parseUUID(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);
    std::string digits;
    digits.reserve(32);
    for (char c : text) {
        if (c == '-')
            continue;
        // The digit count is tested before adding, so a 33rd digit ends the parse and the string
        // never outgrows its reserve.
        if (stdext::hex_digit_value(c) < 0 || digits.size() == 32)
            return std::nullopt;
        digits.push_back(c);
    }
    if (digits.size() != 32)
        return std::nullopt;
    // uuid_parse accepts only the 8-4-4-4-12 layout, so the hyphens are put back at fixed places,
    // wherever they stood in the input.
    const std::string canonical = fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4), digits.substr(12, 4),
                                              digits.substr(16, 4), digits.substr(20));
    Uuid uuid;
    if (uuid_parse(canonical.c_str(), uuid.data()) != 0)
        return std::nullopt;
    return uuid;
}

std::string Crypt::uuidToString(const Uuid& uuid)
{
    // 36 characters and the closing zero that uuid_unparse_lower writes.
    char text[37];
    uuid_unparse_lower(uuid.data(), text);
    return text;
}

// The same namespace and name always give the same UUID; getCryptKey relies on this to reach the
// same key again for decryption.
Crypt::Uuid Crypt::nameBasedUUID(const Uuid& ns, std::string_view name)
{
    Uuid uuid;
    uuid_generate_sha1(uuid.data(), ns.data(), name.data(), name.size());
    return uuid;
}
