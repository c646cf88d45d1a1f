// Intel HEX reader on arbitrary text: it must stay inside the image capacity,
// leave an empty image on every failure, and read back what it loaded once
// that image is written out as HEX again. Each input is read twice: as it is,
// and with the checksum of every well-formed line set right, so that mutations
// reach the record handling behind the checksum test.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/hex_reader.h"

namespace {

using tarvex::fuzz::WriteIntelHex;

// Bytes right behind the capacity: a record that overran it would land here,
// inside the storage, where the address sanitizer cannot see it.
constexpr size_t kGuard = 512;
constexpr uint8_t kGuardByte = 0xA5;

// Round trips of large images cost more than they find.
constexpr uint32_t kRoundTripMax = 0x10000;

tarvex::ImageStorage& Storage() {
    static tarvex::ImageStorage* storage = [] {
        auto* s = new tarvex::ImageStorage;
        std::memset(s->image().data + s->image().capacity, kGuardByte, kGuard);
        return s;
    }();
    return *storage;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The input with the last two digits of every line that is a record made of
// hex digits (blanks around it allowed) replaced by its correct checksum.
std::string WithChecksumsSet(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        size_t first = start;
        size_t last = end;
        while (first < last &&
               (text[first] == ' ' || (text[first] >= '\t' && text[first] <= '\r'))) {
            ++first;
        }
        while (last > first &&
               (text[last - 1] == ' ' || (text[last - 1] >= '\t' && text[last - 1] <= '\r'))) {
            --last;
        }
        const size_t length = last - first;
        bool digits = length >= 11 && length % 2 == 1 && text[first] == ':';
        for (size_t i = first + 1; digits && i < last; ++i) {
            digits = HexDigit(text[i]) >= 0;
        }
        if (digits) {
            uint8_t sum = 0;
            for (size_t i = first + 1; i + 2 < last; i += 2) {
                sum = uint8_t(sum + (HexDigit(text[i]) << 4 | HexDigit(text[i + 1])));
            }
            const uint8_t checksum = uint8_t(0x100 - sum);
            text[last - 2] = "0123456789ABCDEF"[checksum >> 4];
            text[last - 1] = "0123456789ABCDEF"[checksum & 0x0F];
        }
        start = end + 1;
    }
    return text;
}

void CheckRead(const uint8_t* data, size_t size) {
    tarvex::ImageBuffer& image = Storage().image();
    const int result = tarvex::ReadHexData(data, size, image);

    FUZZ_CHECK(result == tarvex::HEX_OK || result == tarvex::HEX_ERR_RANGE ||
               result == tarvex::HEX_ERR_FORMAT || result == tarvex::HEX_ERR_CHECKSUM);
    FUZZ_CHECK(image.capacity == tarvex::IMAGE_CAPACITY);
    for (size_t i = 0; i < kGuard; ++i) {
        FUZZ_CHECK(image.data[image.capacity + i] == kGuardByte);
    }
    if (result != tarvex::HEX_OK) {
        FUZZ_CHECK(image.length == 0);
        return;
    }
    FUZZ_CHECK(image.length <= image.capacity);

    if (image.length == 0 || image.length > kRoundTripMax) {
        return;
    }
    const std::string text = WriteIntelHex(image.data, image.length, image.loadAddress);
    static tarvex::ImageStorage again;
    tarvex::ImageBuffer& copy = again.image();
    FUZZ_CHECK(tarvex::ReadHexData(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                   copy) == tarvex::HEX_OK);
    FUZZ_CHECK(copy.length == image.length);
    FUZZ_CHECK(copy.loadAddress == image.loadAddress);
    FUZZ_CHECK(std::memcmp(copy.data, image.data, image.length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckRead(data, size);
    const std::string fixed = WithChecksumsSet(data, size);
    if (std::memcmp(fixed.data(), data, size) != 0) {
        CheckRead(reinterpret_cast<const uint8_t*>(fixed.data()), fixed.size());
    }
    return 0;
}
