#include "job/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>

#include "platform/paths.h"

namespace tarvex {

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    // Without a context or the digest nothing could be trusted to be checked.
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
        std::abort();
    }
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t length) {
    if (length > 0 && EVP_DigestUpdate(m_context.get(), data, length) != 1) {
        std::abort();
    }
}

Sha256::Digest Sha256::Finish() {
    Digest digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_context.get(), digest.data(), &size) != 1 || size != digest.size()) {
        std::abort();
    }
    return digest;
}

std::string Sha256::Hex(const Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string Sha256OfFile(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) {
        return {};
    }
    Sha256 sha;
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        sha.Update(buffer, size_t(in.gcount()));
    }
    if (in.bad()) {
        return {};
    }
    return Sha256::Hex(sha.Finish());
}

}  // namespace tarvex
