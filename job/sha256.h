#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// OpenSSL's digest context, named without its headers.
struct evp_md_ctx_st;

namespace tarvex {

// SHA-256 (FIPS 180-4), fed in pieces: OpenSSL's (EVP), which uses the CPU's
// SHA instructions where it has them. OpenSSL is linked for the shared
// ledger's TLS anyway: libcrypto on Linux, the database kit's static build on
// Windows.
class Sha256 {
  public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t length);
    Digest Finish();  // the object is spent afterwards

    static std::string Hex(const Digest& digest);

  private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
};

// The digest of a whole file as lowercase hex; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace tarvex
