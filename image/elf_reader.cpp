#include "image/elf_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "image/file_access.h"

namespace tarvex {

namespace {

constexpr size_t EI_NIDENT = 16;
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFCLASS64 = 2;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint8_t ELFDATA2MSB = 2;
constexpr uint8_t EV_CURRENT = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t EM_ARM = 40;
constexpr uint32_t PT_LOAD = 1;
constexpr size_t ELF32_EHDR_SIZE = 52;
constexpr size_t ELF32_PHDR_SIZE = 32;
constexpr size_t ELF32_SHDR_SIZE = 40;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHF_ALLOC = 2;
// 4194304 pairs: with 65535 sections, 64 segments still pass and 65 are refused.
constexpr uint64_t MAX_SECTION_SEGMENT_PAIRS = uint64_t(1) << 22;

// Assembling the value from single bytes works at any alignment and on any host byte order.
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads bytes of the file by offset; every read is checked against the size
// first, so a header that points anywhere reads nothing outside the file.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // False when the range is not inside the file or the read fails.
    virtual bool Read(uint64_t offset, uint8_t* dest, size_t count) = 0;

  protected:
    // Subtracting only after the first test keeps the sum of offset and count from overflowing.
    // With a size of 100, offset 90 allows 10 bytes but not 11, and a read of zero bytes at offset
    // 100 is inside.
    bool Inside(uint64_t offset, size_t count) const {
        return offset <= Size() && count <= Size() - offset;
    }
};

// Borrows the bytes, so they must outlive the source.
class MemorySource : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t offset, uint8_t* dest, size_t count) override {
        if (!Inside(offset, count)) {
            return false;
        }
        // Empty content may come with a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (count > 0) {
            std::memcpy(dest, m_data + offset, count);
        }
        return true;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
};

// Reads only the headers and the segments' bytes: an ELF file carries
// symbols and debug information many times the image's size.
class FileSource : public ByteSource {
  public:
    FileSource(std::ifstream& file, uint64_t size) : m_file(file), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t offset, uint8_t* dest, size_t count) override {
        if (!Inside(offset, count)) {
            return false;
        }
        // A stream that still carries a failure from an earlier read would refuse the seek.
        m_file.clear();
        m_file.seekg(std::streamoff(offset), std::ios::beg);
        return m_file.good() && detail::ReadExactly(m_file, dest, count);
    }

  private:
    std::ifstream& m_file;
    uint64_t m_size;
};

// A run of file bytes: length bytes at offset belong at address. It describes whole program
// segments as well as the pieces cut from them.
struct Segment {
    uint32_t address;
    uint32_t length;
    uint32_t offset;
};

class ElfRead {
  public:
    ElfRead(ByteSource& source, ImageBuffer& image, ImageReadInfo* info,
            std::vector<ImageSegment>* segments)
        : m_source(source), m_image(image), m_info(info), m_segments(segments) {}

    int Run() {
        m_image.length = 0;
        m_image.loadAddress = 0;
        if (m_info) {
            *m_info = {};
        }
        if (m_segments) {
            m_segments->clear();
        }
        uint8_t header[ELF32_EHDR_SIZE] = {};
        if (const int r = ReadHeader(header); r != HEX_OK) {
            return r;
        }
        std::vector<Segment> loads;
        if (const int r = LoadableSegments(header, loads); r != HEX_OK) {
            return r;
        }
        // Bytes of a segment that no section holds (the linker's padding
        // between sections, the ELF headers some linkers load) are left out,
        // as objcopy leaves them out of the HEX and S-record files it writes:
        // the image and its CRC are the same whichever of them is loaded.
        std::vector<Segment> pieces;
        if (const int r = SectionPieces(header, loads, pieces); r != HEX_OK) {
            return r;
        }
        if (const int r = PlacePieces(pieces); r != HEX_OK) {
            return r;
        }
        if (m_segments) {
            RecordSegments(loads, pieces);
        }
        return HEX_OK;
    }

  private:
    // Reads the file header and checks that it is one of a 32-bit,
    // little-endian ARM executable with program headers inside the file.
    int ReadHeader(uint8_t (&header)[ELF32_EHDR_SIZE]) {
        const uint64_t size = m_source.Size();
        const size_t headBytes = size_t(std::min<uint64_t>(size, sizeof header));
        if (!m_source.Read(0, header, headBytes)) {
            return Fail(HEX_ERR_OPEN, LoadFailure::ReadError);
        }
        if (!HasElfMagic(header, headBytes)) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfNotElf);
        }
        if (headBytes < EI_NIDENT) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfOutsideFile);
        }
        if (header[4] == ELFCLASS64) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::Elf64);
        }
        if (header[5] == ELFDATA2MSB) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfBigEndian);
        }
        if (header[4] != ELFCLASS32 || header[5] != ELFDATA2LSB || header[6] != EV_CURRENT) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfHeader);
        }
        if (headBytes < ELF32_EHDR_SIZE) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfOutsideFile);
        }
        if (Le16(header + 18) != EM_ARM) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfNotArm);
        }
        if (Le16(header + 16) != ET_EXEC) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfNotExecutable);
        }
        const uint32_t phoff = Le32(header + 28);
        const uint16_t phentsize = Le16(header + 42);
        const uint16_t phnum = Le16(header + 44);
        if (phnum == 0) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfNoLoadable);
        }
        if (phentsize < ELF32_PHDR_SIZE) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfHeader);
        }
        if (uint64_t(phoff) + uint64_t(phnum) * phentsize > size) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfOutsideFile);
        }
        return HEX_OK;
    }

    // The loadable segments with bytes in the file, by address; each inside
    // the file and the address space, none over another.
    int LoadableSegments(const uint8_t* header, std::vector<Segment>& loads) {
        const uint32_t phoff = Le32(header + 28);
        const uint16_t phentsize = Le16(header + 42);
        const uint16_t phnum = Le16(header + 44);
        for (uint32_t i = 0; i < phnum; ++i) {
            uint8_t ph[ELF32_PHDR_SIZE];
            if (!m_source.Read(uint64_t(phoff) + uint64_t(i) * phentsize, ph, sizeof ph)) {
                return Fail(HEX_ERR_OPEN, LoadFailure::ReadError);
            }
            const uint32_t fileSize = Le32(ph + 16);
            if (Le32(ph) != PT_LOAD || fileSize == 0) {
                continue;  // .bss and stacks have no bytes in the file: not image
            }
            const Segment s{Le32(ph + 12), fileSize, Le32(ph + 4)};
            if (uint64_t(s.offset) + s.length > m_source.Size()) {
                return Fail(HEX_ERR_FORMAT, LoadFailure::ElfOutsideFile);
            }
            if (uint64_t(s.address) + s.length > 0x100000000ULL) {
                return Fail(HEX_ERR_RANGE, LoadFailure::PastAddressSpace);
            }
            loads.push_back(s);
        }
        if (loads.empty()) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfNoLoadable);
        }
        SortByAddress(loads);
        for (size_t i = 1; i < loads.size(); ++i) {
            if (loads[i].address < uint64_t(loads[i - 1].address) + loads[i - 1].length) {
                return Fail(HEX_ERR_FORMAT, LoadFailure::ElfOverlap);
            }
        }
        return HEX_OK;
    }

    // Copies the pieces into the image at their places from the lowest
    // address, the gaps between them 0xFF; none may overlap another, and the
    // whole span must fit the image's capacity.
    int PlacePieces(std::vector<Segment>& pieces) {
        if (pieces.empty()) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfNoLoadable);
        }
        SortByAddress(pieces);
        uint64_t end = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0 && pieces[i].address < end) {
                return Fail(HEX_ERR_FORMAT, LoadFailure::ElfOverlap);
            }
            end = uint64_t(pieces[i].address) + pieces[i].length;
        }
        const uint32_t base = pieces.front().address;
        if (end - base > m_image.capacity) {
            return Fail(HEX_ERR_RANGE, LoadFailure::OverCapacity);
        }
        uint32_t filled = 0;
        for (const Segment& s : pieces) {
            const uint32_t at = s.address - base;
            std::memset(m_image.data + filled, 0xFF, at - filled);
            if (!m_source.Read(s.offset, m_image.data + at, s.length)) {
                return Fail(HEX_ERR_OPEN, LoadFailure::ReadError);
            }
            filled = at + s.length;
        }
        m_image.loadAddress = base;
        m_image.length = uint32_t(end - base);
        return HEX_OK;
    }

    // What each segment contributed: from its first piece to its last.
    void RecordSegments(const std::vector<Segment>& loads, const std::vector<Segment>& pieces) {
        for (const Segment& load : loads) {
            uint64_t first = UINT64_MAX;
            uint64_t last = 0;
            for (const Segment& piece : pieces) {
                if (piece.address >= load.address && uint64_t(piece.address) + piece.length <=
                                                         uint64_t(load.address) + load.length) {
                    first = std::min<uint64_t>(first, piece.address);
                    last = std::max<uint64_t>(last, uint64_t(piece.address) + piece.length);
                }
            }
            if (first < last) {
                m_segments->push_back({uint32_t(first), uint32_t(last - first)});
            }
        }
    }

    static void SortByAddress(std::vector<Segment>& segments) {
        std::stable_sort(segments.begin(), segments.end(),
                         [](const Segment& a, const Segment& b) { return a.address < b.address; });
    }

    // The parts of the loadable segments that sections with contents hold,
    // at their load addresses; the whole segments when the file has no
    // section headers.
    int SectionPieces(const uint8_t* header, const std::vector<Segment>& loads,
                      std::vector<Segment>& pieces) {
        const uint32_t shoff = Le32(header + 32);
        const uint16_t shentsize = Le16(header + 46);
        const uint16_t shnum = Le16(header + 48);
        if (shnum == 0) {
            pieces = loads;
            return HEX_OK;
        }
        // As with program headers, larger entries are accepted and shentsize is the stride.
        if (shentsize < ELF32_SHDR_SIZE) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfHeader);
        }
        // Every section against every segment: real files have a few dozen
        // of each; a file made to make this slow is refused.
        if (uint64_t(shnum) * loads.size() > MAX_SECTION_SEGMENT_PAIRS) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfHeader);
        }
        // A file cut short loses its section headers first: they come last.
        if (uint64_t(shoff) + uint64_t(shnum) * shentsize > m_source.Size()) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::ElfOutsideFile);
        }
        for (uint32_t i = 0; i < shnum; ++i) {
            uint8_t sh[ELF32_SHDR_SIZE];
            if (!m_source.Read(uint64_t(shoff) + uint64_t(i) * shentsize, sh, sizeof sh)) {
                return Fail(HEX_ERR_OPEN, LoadFailure::ReadError);
            }
            const uint32_t type = Le32(sh + 4);
            const uint32_t flags = Le32(sh + 8);
            // Sections are matched to segments by file offset, because a section header holds only
            // the run address, which can differ from the load address. The 64-bit sum keeps stop
            // from wrapping.
            const uint64_t start = Le32(sh + 16);
            const uint64_t stop = start + Le32(sh + 20);
            // Leaves out sections without bytes in the file, those that take no memory on the
            // target, such as symbols and debug information, and empty ones.
            if (type == SHT_NOBITS || (flags & SHF_ALLOC) == 0 || stop == start) {
                continue;
            }
            for (const Segment& load : loads) {
                // Clipping to the segment, already known to lie inside the file, also bounds a
                // section header that points elsewhere. With a segment at offset 0x1000, length
                // 0x200 and address 0x08000000, a section of 0x80 bytes at offset 0x1100 gives a
                // piece at 0x08000100.
                const uint64_t from = std::max<uint64_t>(start, load.offset);
                const uint64_t to = std::min<uint64_t>(stop, uint64_t(load.offset) + load.length);
                if (from < to) {
                    // More pieces than bytes in the capacity cannot all fit.
                    if (pieces.size() == m_image.capacity) {
                        return Fail(HEX_ERR_RANGE, LoadFailure::OverCapacity);
                    }
                    pieces.push_back({uint32_t(load.address + (from - load.offset)),
                                      uint32_t(to - from), uint32_t(from)});
                }
            }
        }
        return HEX_OK;
    }

    // Returns the code it is given, so a caller can refuse in one statement. The info was reset by
    // Run, so only the reason needs setting.
    int Fail(int code, LoadFailure failure) {
        m_image.length = 0;
        if (m_info) {
            m_info->failure = failure;
        }
        return code;
    }

    ByteSource& m_source;
    ImageBuffer& m_image;
    ImageReadInfo* m_info;
    std::vector<ImageSegment>* m_segments;
};

}  // namespace

// The size test comes first, so a shorter head is never read past its end.
bool HasElfMagic(const uint8_t* head, size_t size) {
    return size >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

int ReadElfData(const uint8_t* content, size_t size, ImageBuffer& image, ImageReadInfo* info,
                std::vector<ImageSegment>* segments) {
    MemorySource source(content, size);
    return ElfRead(source, image, info, segments).Run();
}

// Without an observer only the needed parts are read from disk. With one, the whole file is read
// into memory first, since the observer gets all its bytes.
int ReadElfFile(const std::string& path, ImageBuffer& image, ImageReadInfo* info,
                std::vector<ImageSegment>* segments, const FileBytesObserver* observer) {
    // Done here as well as in Run, because a failed open or read returns before Run is reached.
    image.length = 0;
    image.loadAddress = 0;
    if (segments) {
        segments->clear();
    }
    std::ifstream file;
    uint64_t size = 0;
    if (const LoadFailure failure = detail::OpenForReading(path, file, size);
        failure != LoadFailure::None) {
        if (info) {
            *info = {failure, 0};
        }
        return HEX_ERR_OPEN;
    }
    if (observer == nullptr) {
        FileSource source(file, size);
        return ElfRead(source, image, info, segments).Run();
    }
    std::vector<uint8_t> content;
    // Beyond this limit resize would throw; the size is refused with a code instead.
    if (size > content.max_size()) {
        if (info) {
            *info = {LoadFailure::TooLarge, 0};
        }
        return HEX_ERR_RANGE;
    }
    content.resize(size_t(size));
    if (!detail::ReadExactly(file, content.data(), content.size())) {
        if (info) {
            *info = {LoadFailure::ReadError, 0};
        }
        return HEX_ERR_OPEN;
    }
    (*observer)(content.data(), content.size());
    // Parses the very bytes the observer was given, so a file changed on disk in the meantime
    // cannot make the two differ.
    MemorySource source(content.data(), content.size());
    return ElfRead(source, image, info, segments).Run();
}

}  // namespace tarvex
