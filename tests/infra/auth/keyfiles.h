// RSA and other keys made for the tests and written as PEM files into a fresh directory.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace authtest {

using PKeyPtr = std::shared_ptr<EVP_PKEY>;

// The pointer owns the key and frees it with EVP_PKEY_free, as plain delete would be wrong for an
// OpenSSL object.
inline PKeyPtr NewRSAKey(unsigned bits = 2048) {
    return PKeyPtr(EVP_RSA_gen(bits), EVP_PKEY_free);
}

inline PKeyPtr NewECKey() {
    return PKeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

enum class Form { PKCS1, PKCS8, PKCS8Encrypted, PKCS1Encrypted, PublicKey };

// Writes the key into a memory buffer and returns it as text. A write that fails is recorded as a
// test failure, and the text then holds whatever was written.
inline std::string PEMOf(EVP_PKEY* key, Form form) {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    char pass[] = "secret";
    int ok = 0;
    switch (form) {
        case Form::PKCS1:
            // The traditional writer gives the RSA-specific PKCS1 block; the plain
            // PEM_write_bio_PrivateKey used for the next form gives PKCS8.
            ok = PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
            break;
        case Form::PKCS8:
            ok = PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
            break;
        case Form::PKCS8Encrypted:
            // The 6 is the length of the passphrase without its terminating zero.
            ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
            break;
        case Form::PKCS1Encrypted:
            ok = PEM_write_bio_PrivateKey_traditional(bio.get(), key, EVP_aes_128_cbc(),
                                                      reinterpret_cast<unsigned char*>(pass), 6,
                                                      nullptr, nullptr);
            break;
        case Form::PublicKey:
            ok = PEM_write_bio_PUBKEY(bio.get(), key);
            break;
    }
    EXPECT_EQ(ok, 1);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the buffer, which is freed on return, and has no terminating zero, so it
    // is copied by length.
    return std::string(data, static_cast<size_t>(len));
}

// A fresh directory removed with the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "authtest-XXXXXX").string();
        // mkdtemp replaces the X characters in place and so needs a writable string. On failure
        // path_ stays empty, and the destructor removes nothing.
        char* made = mkdtemp(tmpl.data());
        if (made) path_ = made;
    }
    ~TempDir() {
        // Takes the error, so that a failed removal cannot throw out of the destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same directory a second time, while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes the text to a file of the directory and returns its path.
    std::string Write(const std::string& name, const std::string& text) const {
        std::string p = (std::filesystem::path(path_) / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. An existing file is overwritten.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Two RSA key pairs for the whole program (key generation is slow), written as files.
struct Keys {
    // Members are set up in the order of declaration: the keys and the directory must stay above
    // the paths, whose initialisers use them.
    PKeyPtr rsa = NewRSAKey();
    PKeyPtr other = NewRSAKey();
    TempDir dir;
    std::string pkcs1 = dir.Write("pkcs1.pem", PEMOf(rsa.get(), Form::PKCS1));
    std::string pkcs8 = dir.Write("pkcs8.pem", PEMOf(rsa.get(), Form::PKCS8));
    std::string otherPath = dir.Write("other.pem", PEMOf(other.get(), Form::PKCS8));
};

inline const Keys& SharedKeys() {
    // Built once at the first call, even with several threads, and destroyed at program exit,
    // which removes the directory.
    static const Keys k;
    return k;
}

}  // namespace authtest
