#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;
struct bignum_st;

// Encodings, checksums, UUIDs, the machine-bound encryption of settings values and
// raw RSA on keys given as decimal numbers.
class Crypt
{
public:
    using Uuid = std::array<uint8_t, 16>;

    // Namespace of the installation variant of the settings encryption. Values written
    // with one namespace only decrypt with the same one.
    static constexpr std::string_view DefaultInstallationNamespace = "5c3e1f0a-8b27-4d6e-9a41-7f02c9d85b36";

    Crypt();
    ~Crypt();
    Crypt(const Crypt&) = delete;
    Crypt& operator=(const Crypt&) = delete;

    // RFC 4648 Base64 with '=' padding. Decoding throws stdext::exception on text that
    // is not canonical padded Base64.
    std::string base64Encode(std::string_view bytes) const;
    std::string base64Decode(std::string_view text) const;

    // XORs byte i of the buffer with key byte i modulo the key length.
    void xorCrypt(std::string& buffer, std::string_view key) const;

    // A new random (version 4) UUID as 36 lower-case characters.
    std::string genUUID() const;

    // The machine UUID encrypted with the installation variant; generated at the first call.
    std::string getMachineUUID();
    // Takes a value produced by getMachineUUID; false when it does not decrypt to a UUID.
    bool setMachineUUID(std::string_view encrypted);

    // Machine-bound encryption of settings values.
    std::string encrypt(std::string_view text) { return _encrypt(text, true); }
    std::string decrypt(std::string_view text) { return _decrypt(text, true); }
    std::string _encrypt(std::string_view text, bool useMachineUUID);
    std::string _decrypt(std::string_view text, bool useMachineUUID);
    std::array<uint8_t, 8> getCryptKey(bool useMachineUUID) const;

    // The namespace of the installation variant, as UUID text. The setter answers false
    // (and keeps the current value) for text that is not a UUID.
    std::string getInstallationNamespace() const;
    bool setInstallationNamespace(std::string_view uuidText);

    void rsaSetPublicKey(std::string_view n, std::string_view e);
    void rsaSetPrivateKey(std::string_view p, std::string_view q, std::string_view d);
    int rsaGetSize() const;
    // Raw RSA without padding, in place; size must equal rsaGetSize().
    bool rsaEncrypt(uint8_t* buffer, int size);
    bool rsaDecrypt(uint8_t* buffer, int size);

    // CRC-32 as hexadecimal digits without leading zeros.
    std::string crc32(std::string_view data, bool upperCase) const;
    // SHA-256 as 64 lower-case hexadecimal digits; empty when the digest fails.
    std::string sha256(std::string_view data) const;

    // UUID text helpers: 32 hexadecimal digits in either case, hyphens skipped,
    // optionally wrapped in braces.
    static std::optional<Uuid> parseUUID(std::string_view text);
    static std::string uuidToString(const Uuid& uuid);
    // Name-based (version 5, SHA-1) UUID of RFC 4122.
    static Uuid nameBasedUUID(const Uuid& ns, std::string_view name);

private:
    std::string keyNameText() const;
    void rebuildRsaKey();
    bool rsaTransform(uint8_t* buffer, int size, bool usePublicKey);

    Uuid m_machineUUID{};
    Uuid m_installationNamespace{};
    bignum_st* m_n{ nullptr };
    bignum_st* m_e{ nullptr };
    bignum_st* m_d{ nullptr };
    bignum_st* m_p{ nullptr };
    bignum_st* m_q{ nullptr };
    evp_pkey_st* m_rsaKey{ nullptr };
};

extern Crypt g_crypt;
