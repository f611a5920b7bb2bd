/*
 * Makes throwaway P-256 certificates in memory and hands them out as PEM text or files. Both
 * factories go through one private constructor, which generates a key, fills in the certificate
 * and signs it: with its own key when there is no issuer, else with the issuer's. The issuer is
 * read during construction only, so a leaf does not need its CA object afterwards. Failing to
 * create, extend or sign throws std::runtime_error.
 */
#pragma once

// Certificates made at test time with the OpenSSL API: a CA and leaf certificates it signs,
// written as PEM files. EC P-256 keys keep the generation fast.

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testsupport {

struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter
{
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

class TestCertificate
{
public:
    // A self-signed CA.
    static TestCertificate authority(const std::string& name) { return TestCertificate(name, nullptr, "critical,CA:TRUE", {}); }
    // A server certificate signed by the CA; `altNames` as in "IP:127.0.0.1,DNS:localhost".
    static TestCertificate server(const TestCertificate& ca, const std::string& name, const std::string& altNames)
    {
        return TestCertificate(name, &ca, "critical,CA:FALSE", altNames);
    }

    std::string certificatePem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, m_cert.get());
        return drain(bio);
    }
    std::string keyPem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        // The null cipher leaves the key unencrypted, so it loads without a passphrase.
        PEM_write_bio_PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        return drain(bio);
    }
    // Writes <stem>.crt and <stem>.key into the folder.
    void write(const std::filesystem::path& folder, const std::string& stem) const
    {
        // The folder must exist already: an output stream does not create it.
        std::ofstream(folder / (stem + ".crt"), std::ios::binary) << certificatePem();
        std::ofstream(folder / (stem + ".key"), std::ios::binary) << keyPem();
    }

private:
    TestCertificate(const std::string& name, const TestCertificate* issuer, const char* constraints, const std::string& altNames)
        : m_key(EVP_EC_gen("P-256"))
        , m_cert(X509_new())
    {
        if (!m_key || !m_cert)
            throw std::runtime_error("cannot create a test certificate");
        // Shared by all certificates of the process, so a CA and its leaves get different serial
        // numbers.
        static long serial = 1;
        X509* cert = m_cert.get();
        // The field counts from zero: 2 means X.509 v3, the version that extensions need.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, m_key.get());
        X509_NAME* subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
        // A CA is its own issuer, so its subject must be filled in before the issuer name is
        // copied from it.
        X509* issuerCert = issuer ? issuer->m_cert.get() : cert;
        X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));

        X509V3_CTX context;
        X509V3_set_ctx(&context, issuerCert, cert, nullptr, nullptr, 0);
        addExtension(context, NID_basic_constraints, constraints);
        // Hashes the public key, which must be set by now. A CA's identifier is what
        // `keyid:always` copies into its leaves; without it that extension fails.
        addExtension(context, NID_subject_key_identifier, "hash");
        if (!issuer)
            addExtension(context, NID_key_usage, "critical,keyCertSign,cRLSign");
        else
            addExtension(context, NID_authority_key_identifier, "keyid:always");
        if (!altNames.empty())
            addExtension(context, NID_subject_alt_name, altNames.c_str());
        // Signing comes last because the signature covers the fields and extensions set above.
        if (!X509_sign(cert, issuer ? issuer->m_key.get() : m_key.get(), EVP_sha256()))
            throw std::runtime_error("cannot sign a test certificate");
    }

    void addExtension(X509V3_CTX& context, int nid, const char* value)
    {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (!extension)
            throw std::runtime_error("bad test certificate extension");
        // X509_add_ext stores a copy, so the original is freed here.
        X509_add_ext(m_cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }

    // Takes over the memory BIO: the bytes belong to it, so they are copied out before it is
    // freed.
    static std::string drain(BIO* bio)
    {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        std::string out(data, static_cast<size_t>(size));
        BIO_free(bio);
        return out;
    }

    KeyPtr m_key;
    CertPtr m_cert;
};

} // namespace testsupport
