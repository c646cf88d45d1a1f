// ELF reader on arbitrary bytes: it reads nothing outside the input (the
// address sanitizer watches the copy of it), writes nothing beyond the 1 MB
// capacity, leaves an empty image on every failure, and on success holds
// exactly the loadable segments' bytes (those that sections hold, when there
// are section headers) at their physical addresses with 0xFF between them,
// as the headers decoded here on their own say. Each
// input is read twice: as it is, and with the identification, machine and
// type set to those of an ARM executable, so that mutations reach the
// program headers.

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/elf_reader.h"

namespace {

constexpr size_t kGuard = 512;
constexpr uint8_t kGuardByte = 0xA5;

tarvex::ImageStorage& Storage() {
    static tarvex::ImageStorage* storage = [] {
        auto* s = new tarvex::ImageStorage;
        std::memset(s->image().data + s->image().capacity, kGuardByte, kGuard);
        return s;
    }();
    return *storage;
}

uint32_t Le16(const uint8_t* p) {
    return uint32_t(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p) {
    return Le16(p) | Le16(p + 2) << 16;
}

void CheckRead(const std::vector<uint8_t>& input) {
    tarvex::ImageBuffer& image = Storage().image();
    tarvex::ImageReadInfo info;
    std::vector<tarvex::ImageSegment> segments;
    const int result = tarvex::ReadElfData(input.data(), input.size(), image, &info, &segments);

    FUZZ_CHECK(result == tarvex::HEX_OK || result == tarvex::HEX_ERR_RANGE ||
               result == tarvex::HEX_ERR_FORMAT);
    FUZZ_CHECK((result == tarvex::HEX_OK) == (info.failure == tarvex::LoadFailure::None));
    FUZZ_CHECK(info.line == 0);
    for (size_t i = 0; i < kGuard; ++i) {
        FUZZ_CHECK(image.data[image.capacity + i] == kGuardByte);
    }
    if (result != tarvex::HEX_OK) {
        FUZZ_CHECK(image.length == 0);
        FUZZ_CHECK(segments.empty());
        return;
    }
    FUZZ_CHECK(image.length > 0 && image.length <= image.capacity);
    FUZZ_CHECK(!segments.empty() && segments.front().address == image.loadAddress);

    // The expected image, decoded here on its own: 0xFF, then every PT_LOAD
    // with bytes at its physical address, only the parts that sections with
    // contents hold when the file has section headers (which passed the
    // reader's checks, as the program headers did).
    const uint8_t* h = input.data();
    const uint32_t phoff = Le32(h + 28);
    const uint32_t phentsize = Le16(h + 42);
    const uint32_t phnum = Le16(h + 44);
    const uint32_t shoff = Le32(h + 32);
    const uint32_t shentsize = Le16(h + 46);
    const uint32_t shnum = Le16(h + 48);
    std::vector<uint8_t> expected(image.length, 0xFF);
    size_t contributing = 0;
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint8_t* ph = h + phoff + size_t(i) * phentsize;
        const uint64_t offset = Le32(ph + 4);
        const uint32_t paddr = Le32(ph + 12);
        const uint64_t fileSize = Le32(ph + 16);
        if (Le32(ph) != 1 || fileSize == 0) {
            continue;
        }
        bool contributed = false;
        const auto copy = [&](uint64_t from, uint64_t to) {
            const uint64_t at = paddr + (from - offset) - uint64_t(image.loadAddress);
            FUZZ_CHECK(at + (to - from) <= image.length);
            std::memcpy(expected.data() + at, h + from, to - from);
            contributed = true;
        };
        if (shnum == 0) {
            copy(offset, offset + fileSize);
        }
        for (uint32_t k = 0; k < shnum; ++k) {
            const uint8_t* sh = h + shoff + size_t(k) * shentsize;
            const uint64_t start = Le32(sh + 16);
            const uint64_t stop = start + Le32(sh + 20);
            if (Le32(sh + 4) == 8 || (Le32(sh + 8) & 2) == 0) {
                continue;
            }
            const uint64_t from = std::max(start, offset);
            const uint64_t to = std::min(stop, offset + fileSize);
            if (from < to) {
                copy(from, to);
            }
        }
        contributing += contributed ? 1 : 0;
    }
    FUZZ_CHECK(contributing == segments.size());
    FUZZ_CHECK(std::memcmp(expected.data(), image.data, image.length) == 0);

    uint64_t covered = image.loadAddress;
    for (const tarvex::ImageSegment& s : segments) {
        FUZZ_CHECK(s.address >= covered && s.length > 0);
        covered = uint64_t(s.address) + s.length;
    }
    FUZZ_CHECK(covered - image.loadAddress == image.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: a read one byte past it is a heap overflow.
    std::vector<uint8_t> input(data, data + size);
    CheckRead(input);
    if (size >= 52) {
        const uint8_t header[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        std::memcpy(input.data(), header, sizeof header);
        input[16] = 2;  // ET_EXEC
        input[17] = 0;
        input[18] = 40;  // EM_ARM
        input[19] = 0;
        if (input != std::vector<uint8_t>(data, data + size)) {
            CheckRead(input);
        }
    }
    return 0;
}
