#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex {

// SHA-256 (FIPS 180-4), fed in pieces. Small enough to keep in the core
// rather than pull a crypto library into every build, the cross-build included.
class Sha256 {
  public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    void Update(const void* data, size_t length);
    Digest Finish();  // the object is spent afterwards

    static std::string Hex(const Digest& digest);

  private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, 64> m_buffer{};
    size_t m_buffered = 0;
    uint64_t m_totalBytes = 0;
};

// The digest of a whole file as lowercase hex; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace tarvex
