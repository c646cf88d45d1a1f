// The ELF and S-record readers, the choice of a reader by a file's first
// bytes, and one real program written by a toolchain in every format.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/elf_reader.h"
#include "image/hex_reader.h"
#include "image/image_buffer.h"
#include "image/image_file.h"
#include "image/srec_reader.h"
#include "platform/paths.h"
#include "test_support.h"

using namespace tarvex;
using tarvex::testing::TempDir;

namespace {

using Bytes = std::string;

// Storage is filled with this value before each read in the two table tests, so a byte behind the
// image that no longer holds it shows that a reader wrote too far.
constexpr char MARK = 0x5A;

// Byte i is seed + 7 * i, cut to eight bits: Pattern(5, 3) gives 3, 10, 17, 24, 31. As 7 is odd, a
// run repeats only after 256 bytes, so data stored a few bytes off its place does not compare
// equal.
Bytes Pattern(size_t size, int seed) {
    Bytes bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = char(seed + int(i) * 7);
    }
    return bytes;
}

// Expected filler: the readers must leave 0xFF in gaps between pieces of data, not zeros and not
// what the storage held before.
Bytes Ff(size_t size) {
    return Bytes(size, char(0xFF));
}

// Binary mode keeps CR LF, zero bytes and ELF headers exactly as built. An existing file of that
// name is replaced, so a loop over rows can reuse one name. A failed write marks the test as
// failed but does not stop it; the path is returned either way.
std::string WriteFile(const TempDir& dir, const std::string& name, const Bytes& content) {
    const std::string path = dir.File(name);
    std::ofstream out(PathFromUtf8(path), std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    out.close();
    // Checked after close(), because buffered bytes may reach the disk only then and a full disk
    // would otherwise go unnoticed.
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
    }
    return path;
}

// A missing fixture records a failure and yields an empty string, so the caller runs on and its
// own checks fail as well.
Bytes ReadFixture(const std::string& name) {
    std::ifstream in(PathFromUtf8(std::string(TARVEX_TEST_DATA "/") + name), std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "missing fixture " << name;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the bytes out, so the result outlives the image. Nothing is checked against the storage:
// offset + size must lie inside it.
Bytes StorageAt(const ImageBuffer& image, size_t offset, size_t size) {
    return Bytes(reinterpret_cast<const char*>(image.data) + offset, size);
}

// The pointer borrows the string's buffer; it is valid only while that string lives and is not
// changed.
const uint8_t* U8(const Bytes& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

// ---- S-records -------------------------------------------------------------

Bytes HexByte(uint32_t value) {
    static const char* const digits = "0123456789ABCDEF";
    // The shift binds tighter than the mask, so this is (value >> 4) & 0xF. Higher bits are
    // dropped: 0x1F5 gives "F5". The braces build a string of two characters.
    return {digits[value >> 4 & 0xF], digits[value & 0xF]};
}

// One S-record line; `countDelta` and `checksumDelta` spoil it on purpose.
Bytes SRec(int type, uint32_t address, const Bytes& data = Bytes(), int countDelta = 0,
           int checksumDelta = 0) {
    // Address width by record type 0 to 9: two bytes for S0, S1, S5 and S9, three for S2, S6 and
    // S8, four for S3 and S7. S5 and S6 carry their record count in this field. The S4 entry only
    // fills the place; the table of rows spells its S4 line out by hand.
    static const int kAddressBytes[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
    const int addressBytes = kAddressBytes[type];
    // The count covers address, data and checksum: S1 with five data bytes has 2 + 5 + 1 = 8. It
    // must fit one byte, so an S3 record can hold at most 250 data bytes; a longer one would wrap
    // here.
    const uint32_t count = uint32_t(addressBytes + int(data.size()) + 1 + countDelta) & 0xFF;
    Bytes line(1, 'S');
    line += std::to_string(type);
    line += HexByte(count);
    // The sum starts from the count as printed, spoilt or not. A record made with countDelta
    // therefore still has a checksum that matches its own digits, and only the count is wrong.
    uint32_t sum = count;
    // The address goes out with its highest byte first, and each of its bytes enters the sum.
    for (int i = addressBytes - 1; i >= 0; --i) {
        const uint32_t b = address >> (8 * i) & 0xFF;
        line += HexByte(b);
        sum += b;
    }
    // The cast to uint8_t matters where char is signed: 0xFF would otherwise be added as a huge
    // unsigned number instead of 255.
    for (char c : data) {
        line += HexByte(uint8_t(c));
        sum += uint8_t(c);
    }
    // The checksum is the complement of the sum's low byte. SRec(9, 0) has count 3 and address 0,
    // so the sum is 3 and the line is "S9030000FC"; with a checksumDelta of -1 it would end in FB.
    // The last mask keeps a spoilt value within two digits.
    return line + HexByte(uint32_t(0xFF - (sum & 0xFF) + checksumDelta) & 0xFF) + "\n";
}

// Placed in front of a row's records, this line moves every later record down by one, which the
// expected line numbers take into account.
const Bytes kHeader = SRec(0, 0, "tarvex");
const Bytes kS9 = SRec(9, 0);

// One S-record file and everything its reader must report. A row that fails has an empty image,
// and CheckSrec then expects a length of 0.
struct SrecRow {
    std::string name;
    Bytes content;
    int code;
    LoadFailure failure;
    // Counted from 1, with header and blank lines included. It is 0 on success and also when no
    // single line is to blame, as in a file that holds nothing but a header.
    uint32_t line;
    // The address of the first data record, even if a later record makes the read fail: the row
    // that goes below 0x08000100 still expects 0x08000100.
    uint32_t loadAddress;
    Bytes image;  // the image's bytes when it loads
};

std::vector<SrecRow> SrecRows() {
    const Bytes a = Pattern(16, 1);
    const Bytes b = Pattern(16, 2);
    const Bytes c = Pattern(5, 3);
    // Pieces of 16, 16 and 5 bytes that meet end to end, followed by an S5 record counting those
    // three data records. The header and the S7 do not count.
    const Bytes ascending = kHeader + SRec(3, 0x08000000, a) + SRec(3, 0x08000010, b) +
                            SRec(3, 0x08000020, c) + SRec(5, 3) + SRec(7, 0x08000000);
    Bytes relaxed;
    // Walks the file line by line. SRec ends every line with a newline, so find() always has a hit
    // and start lands on the next record or on the end.
    for (size_t start = 0; start < ascending.size();) {
        const size_t end = ascending.find('\n', start);
        Bytes line = ascending.substr(start, end - start);
        // Starts behind the 'S' and the type digit, so only the hex digits become lower-case and
        // the capital S stays.
        for (size_t i = 2; i < line.size(); ++i) {
            line[i] = char(std::tolower(uint8_t(line[i])));
        }
        // Blanks go on both sides of the record and the line end becomes CR LF; the image must
        // come out the same as from the strict file.
        relaxed += " \t" + line + "\t \r\n";
        start = end + 1;
    }
    // 0xF0 bytes from 0x080FFF10 end at 0x08100000, exactly 1 MB above 0x08000000. The same block
    // placed at 0x080FFF11 runs one byte over.
    const Bytes untilCapacity = Pattern(0xF0, 4);

    // Rows that load come first, then those that must fail. Gaps follow from c being five bytes
    // long: from 0x05 to 0x10 there are 11 filler bytes. For overlaps, a covers offsets 0x00 to
    // 0x0F, so a record at 0x0F shares one byte with it, while one at 0x10 only touches. In the
    // mirror rows, address 0x00000008 stands for 0x08000008, because the first record lies 128 MB
    // higher. "S10200FD" has a correct checksum, but its count of 2 leaves no room for a two-byte
    // address and a checksum.
    return {
        {"S3 records, header and count", ascending, HEX_OK, LoadFailure::None, 0, 0x08000000,
         a + b + c},
        {"lower-case digits, blanks around, CR LF", relaxed, HEX_OK, LoadFailure::None, 0,
         0x08000000, a + b + c},
        {"S1 with S9", SRec(1, 0x1000, a) + SRec(1, 0x1010, c) + kS9, HEX_OK, LoadFailure::None, 0,
         0x1000, a + c},
        {"S2 with S6 and S8", SRec(2, 0x123456, c) + SRec(6, 1) + SRec(8, 0), HEX_OK,
         LoadFailure::None, 0, 0x123456, c},
        {"gap filled with 0xFF", SRec(3, 0x08000000, c) + SRec(3, 0x08000010, c) + SRec(7, 0),
         HEX_OK, LoadFailure::None, 0, 0x08000000, c + Ff(11) + c},
        {"records out of order reach to the furthest",
         SRec(3, 0x08000000, c) + SRec(3, 0x08000020, c) + SRec(3, 0x08000010, c) + SRec(7, 0),
         HEX_OK, LoadFailure::None, 0, 0x08000000, c + Ff(11) + c + Ff(11) + c},
        {"mirror 128 MB below lands in place",
         SRec(3, 0x08000000, a.substr(0, 8)) + SRec(3, 0x00000008, c) + SRec(7, 0), HEX_OK,
         LoadFailure::None, 0, 0x08000000, a.substr(0, 8) + c},
        {"records that meet end to end, in any order",
         SRec(3, 0x08000000, a) + SRec(3, 0x08000020, c) + SRec(3, 0x08000010, b) + SRec(7, 0),
         HEX_OK, LoadFailure::None, 0, 0x08000000, a + b + c},
        {"no end record: the file's end is the image's", kHeader + SRec(1, 0, c) + SRec(1, 0x10, c),
         HEX_OK, LoadFailure::None, 0, 0, c + Ff(11) + c},
        {"S5 last, as srec_cat writes without a start address",
         kHeader + SRec(1, 0, c) + SRec(5, 1) + "\r\n", HEX_OK, LoadFailure::None, 0, 0, c},
        {"no header, no count", SRec(3, 0x08000000, c) + SRec(7, 0), HEX_OK, LoadFailure::None, 0,
         0x08000000, c},
        {"lines after the end record are not read", SRec(1, 0, c) + kS9 + "garbage\n", HEX_OK,
         LoadFailure::None, 0, 0, c},
        {"ends exactly at 1 MB",
         SRec(3, 0x08000000, c) + SRec(3, 0x080FFF10, untilCapacity) + SRec(7, 0), HEX_OK,
         LoadFailure::None, 0, 0x08000000, c + Ff(0xFFF10 - 5) + untilCapacity},

        {"one byte over 1 MB",
         SRec(3, 0x08000000, c) + SRec(3, 0x080FFF11, untilCapacity) + SRec(7, 0), HEX_ERR_RANGE,
         LoadFailure::OverCapacity, 2, 0x08000000, ""},
        {"below the first record", SRec(3, 0x08000100, c) + SRec(3, 0x080000F0, c) + SRec(7, 0),
         HEX_ERR_RANGE, LoadFailure::BelowLoadAddress, 2, 0x08000100, ""},
        {"checksum", kHeader + SRec(1, 0, c, 0, 1) + kS9, HEX_ERR_CHECKSUM,
         LoadFailure::SrecChecksum, 2, 0, ""},
        {"checksum of the end record", SRec(1, 0, c) + SRec(9, 0, "", 0, -1), HEX_ERR_CHECKSUM,
         LoadFailure::SrecChecksum, 2, 0, ""},
        {"count larger than the record", SRec(1, 0, c, 1) + kS9, HEX_ERR_FORMAT,
         LoadFailure::SrecFormat, 1, 0, ""},
        {"count smaller than the address", "S10200FD\n" + kS9, HEX_ERR_FORMAT,
         LoadFailure::SrecFormat, 1, 0, ""},
        {"a letter that is no hex digit", "S1060000G10203F5\n" + kS9, HEX_ERR_FORMAT,
         LoadFailure::SrecFormat, 1, 0, ""},
        {"a zero byte in a record", SRec(1, 0, c) + Bytes("S1\0", 3) + "\n" + kS9, HEX_ERR_FORMAT,
         LoadFailure::SrecFormat, 2, 0, ""},
        {"the reserved S4", SRec(1, 0, c) + "S4030000FC\n" + kS9, HEX_ERR_FORMAT,
         LoadFailure::SrecFormat, 2, 0, ""},
        {"an Intel HEX line", ":00000001FF\n", HEX_ERR_FORMAT, LoadFailure::SrecFormat, 1, 0, ""},
        {"odd number of digits", "S10500001234B\n" + kS9, HEX_ERR_FORMAT, LoadFailure::SrecFormat,
         1, 0, ""},
        {"line over the limit", SRec(1, 0, c) + "S1" + Bytes(HEX_LINE_MAX, '0') + "\n" + kS9,
         HEX_ERR_FORMAT, LoadFailure::SrecFormat, 2, 0, ""},
        {"S5 counting more records than came", SRec(1, 0, c) + SRec(5, 2) + kS9, HEX_ERR_FORMAT,
         LoadFailure::SrecCount, 2, 0, ""},
        {"S6 counting fewer", SRec(1, 0, c) + SRec(1, 5, c) + SRec(6, 1) + kS9, HEX_ERR_FORMAT,
         LoadFailure::SrecCount, 3, 0, ""},
        {"a record over the end of an earlier one",
         SRec(3, 0x08000000, a) + SRec(3, 0x08000020, c) + SRec(3, 0x0800000F, c) + SRec(7, 0),
         HEX_ERR_FORMAT, LoadFailure::SrecOverlap, 3, 0x08000000, ""},
        {"a record over the start of a later one",
         SRec(3, 0x08000000, a) + SRec(3, 0x08000020, b) + SRec(3, 0x0800001E, c) + SRec(7, 0),
         HEX_ERR_FORMAT, LoadFailure::SrecOverlap, 3, 0x08000000, ""},
        {"the same record twice", kHeader + SRec(1, 0, c) + SRec(1, 0, c), HEX_ERR_FORMAT,
         LoadFailure::SrecOverlap, 3, 0, ""},
        {"a mirrored record over one in place",
         SRec(3, 0x08000000, a) + SRec(3, 0x00000008, c) + SRec(7, 0), HEX_ERR_FORMAT,
         LoadFailure::SrecOverlap, 2, 0x08000000, ""},
        {"only a header, no end record", kHeader, HEX_ERR_FORMAT, LoadFailure::SrecFormat, 0, 0,
         ""},
        {"only blank lines", "\n \r\n", HEX_ERR_FORMAT, LoadFailure::SrecFormat, 0, 0, ""},
        {"empty file", "", HEX_ERR_FORMAT, LoadFailure::SrecFormat, 0, 0, ""},
    };
}

// Shared by the in-memory and the file reader, which must agree on every result. On a failed row
// both sides of the byte comparison are empty, so only the code, reason, line, address and zero
// length are tested there.
void CheckSrec(const SrecRow& row, int code, const ImageBuffer& image, const ImageReadInfo& info) {
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(info.failure, row.failure);
    EXPECT_EQ(info.line, row.line);
    EXPECT_EQ(image.loadAddress, row.loadAddress);
    EXPECT_EQ(image.length, uint32_t(row.image.size()));
    EXPECT_TRUE(StorageAt(image, 0, row.image.size()) == row.image);
    if (code == HEX_OK) {
        // Reads the first byte behind the image. For the row that ends exactly at 1 MB this is
        // offset 0x100000, so the storage has to be larger than the largest image.
        EXPECT_EQ(image.data[image.length], uint8_t(MARK)) << "filled beyond the image";
    }
}

}  // namespace

// Every row is read four times: once from memory and three times from a file with different chunk
// sizes. Results must not depend on where a chunk ends.
TEST(Srec, Read) {
    TempDir dir;
    for (const SrecRow& row : SrecRows()) {
        SCOPED_TRACE(row.name);
        const std::string path = WriteFile(dir, "image.s37", row.content);
        // 0 stands for reading from memory and is never passed on as a chunk size. With 1 and 7,
        // records and CR LF pairs are split across reads; 64 KB takes a short file in one piece.
        for (const size_t chunk : {size_t(0), size_t(1), size_t(7), size_t(64 * 1024)}) {
            SCOPED_TRACE(chunk == 0 ? std::string("in memory")
                                    : "chunks of " + std::to_string(chunk));
            ImageStorage storage;
            ImageBuffer& image = storage.image();
            // Must come before the read: it makes gap bytes the reader failed to fill visible, as
            // they would show the mark instead of 0xFF.
            std::memset(image.data, MARK, IMAGE_STORAGE_SIZE);
            // A stale length, so a reader that fails without resetting it is caught by the
            // expected 0.
            image.length = 0x1234;
            ImageReadInfo info;
            const int code = chunk == 0
                                 ? ReadSrecData(U8(row.content), row.content.size(), image, &info)
                                 : ReadSrecFile(path, image, &info, nullptr, chunk);
            CheckSrec(row, code, image, info);
        }
    }
}

// The directory is fresh and the name never written, so opening must fail. Callers get both the
// general code and the precise reason.
TEST(Srec, MissingFile) {
    TempDir dir;
    ImageStorage storage;
    ImageReadInfo info;
    EXPECT_EQ(ReadSrecFile(dir.File("none.srec"), storage.image(), &info), int(HEX_ERR_OPEN));
    EXPECT_EQ(info.failure, LoadFailure::Missing);
}

// ---- ELF -------------------------------------------------------------------

namespace {

// Little-endian, low byte first: 40 becomes 28 00 in hex. The string is not extended, so both
// bytes must already exist.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8 & 0xFF);
}

// Two halves, the low one first: 0x08000018 becomes 18 00 00 08. All four bytes must already
// exist.
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// One program header and its bytes. The defaults describe a consistent segment; the tests override
// single fields to make the header disagree with the file.
struct ElfSegment {
    uint32_t type = 1;  // PT_LOAD
    // Where the bytes are stored, and what the image is built from. It differs from vaddr for
    // .data, which is kept in flash and runs in RAM.
    uint32_t paddr = 0;
    uint32_t vaddr = 0;
    Bytes bytes;
    uint32_t memExtra = 0;  // .bss behind the bytes
    // Any other value goes into the header as it is, and the segment's bytes are then not added to
    // the file.
    uint32_t offset = 0;    // 0: placed by the builder
    // Any other value is written as the size in the file, however many bytes there really are,
    // which lets a segment claim more than the file holds.
    uint32_t fileSize = 0;  // 0: the bytes' size
};

// A section over part of segment `segment`'s bytes.
struct ElfSection {
    // Index into ElfFile::segments. Build() uses it unchecked, so the segment must exist.
    size_t segment = 0;
    // Counted from the segment's first byte, not from the start of the file; Build() adds the
    // segment's offset.
    uint32_t start = 0;
    uint32_t size = 0;
    // 8 is SHT_NOBITS, a section such as .bss that takes no bytes from the file.
    uint32_t type = 1;   // SHT_PROGBITS
    // With 0 the section is not part of the loaded program, and the reader must not let it add
    // bytes to the image.
    uint32_t flags = 2;  // SHF_ALLOC
};

// A 32-bit little-endian ARM executable; with sections, their headers come
// last, as a linker writes them.
struct ElfFile {
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    // 2 is ET_EXEC, a linked executable, and machine 40 is EM_ARM. Rows change one of them to get
    // a file that must be refused.
    uint16_t type = 2;
    uint16_t machine = 40;
    // Only the number in the ELF header changes with this; the program headers themselves stay 32
    // bytes apart.
    uint16_t phentsize = 32;
    // Sets both the number in the header and the real spacing of the section headers.
    uint16_t shentsize = 40;

    // Layout: ELF header, program headers, the segments' bytes in order, then section headers if
    // there are any. With five segments the first byte of data lies at 52 + 5 * 32 = 212.
    Bytes Build() const {
        const size_t phoff = 52;
        // Reserves the ELF header and all program headers as zeros, so segment bytes can be
        // appended while the headers are filled in place. Fields never written, such as the entry
        // point, stay 0.
        Bytes file(phoff + 32 * segments.size(), '\0');
        // Magic, then class 1 for 32-bit, encoding 1 for little-endian and version 1. The refused
        // rows patch bytes 4, 5 and 6 of this.
        const char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        std::memcpy(file.data(), ident, sizeof ident);
        Put16(file, 16, type);
        Put16(file, 18, machine);
        Put32(file, 20, 1);
        Put32(file, 28, uint32_t(phoff));
        Put16(file, 40, 52);
        Put16(file, 42, phentsize);
        Put16(file, 44, uint16_t(segments.size()));
        // Keeps where each segment's bytes begin, since the section headers below need it.
        std::vector<uint32_t> offsets;
        for (size_t i = 0; i < segments.size(); ++i) {
            const ElfSegment& s = segments[i];
            const size_t ph = phoff + 32 * i;
            uint32_t offset = s.offset;
            // Taken before the append, the file's current size is the offset at which the
            // segment's bytes will start.
            if (offset == 0) {
                offset = uint32_t(file.size());
                file += s.bytes;
            }
            offsets.push_back(offset);
            const uint32_t fileSize = s.fileSize ? s.fileSize : uint32_t(s.bytes.size());
            Put32(file, ph, s.type);
            Put32(file, ph + 4, offset);
            Put32(file, ph + 8, s.vaddr);
            Put32(file, ph + 12, s.paddr);
            Put32(file, ph + 16, fileSize);
            // The size in memory is never below the size in the file; the surplus is .bss, which
            // must add nothing to the image.
            Put32(file, ph + 20, fileSize + s.memExtra);
            Put32(file, ph + 24, 5);
            Put32(file, ph + 28, 4);
        }
        // Without sections the section fields of the header stay 0, and the reader has only the
        // program headers to go by.
        if (!sections.empty()) {
            const size_t shoff = file.size();
            // One entry more than there are sections, because ELF reserves section 0 as an empty
            // entry. The real ones start at index 1.
            file.resize(shoff + size_t(shentsize) * (sections.size() + 1), '\0');
            Put32(file, 32, uint32_t(shoff));
            Put16(file, 46, shentsize);
            Put16(file, 48, uint16_t(sections.size() + 1));
            // The last field written ends at byte 24 of an entry. With 20-byte entries the writes
            // would spill into the next entry and past the end of the string, so those entries
            // stay zero and only their announced size is tested.
            for (size_t i = 0; i < sections.size() && shentsize >= 24; ++i) {
                const ElfSection& c = sections[i];
                const size_t sh = shoff + size_t(shentsize) * (i + 1);
                Put32(file, sh + 4, c.type);
                Put32(file, sh + 8, c.flags);
                // The section's address field stays 0, so the file offset is what ties a section
                // to its segment.
                Put32(file, sh + 16, offsets[c.segment] + c.start);
                Put32(file, sh + 20, c.size);
            }
        }
        return file;
    }
};

// A vaddr of 0 means that the segment runs where it is stored, so a true virtual address of 0
// cannot be asked for here.
ElfSegment Load(uint32_t paddr, const Bytes& bytes, uint32_t vaddr = 0) {
    ElfSegment s;
    s.paddr = paddr;
    s.vaddr = vaddr ? vaddr : paddr;
    s.bytes = bytes;
    return s;
}

// An ELF file and the outcome expected from both ELF readers. There is no line field, since the
// test expects 0 for every ELF file.
struct ElfRow {
    std::string name;
    Bytes content;
    int code;
    LoadFailure failure;
    uint32_t loadAddress;
    Bytes image;
    // The pieces that went into the image, by rising address whatever their order in the file;
    // empty when the file is refused.
    std::vector<ImageSegment> segments;
};

// Takes the bytes by value, so the caller's file stays intact and one good file can serve many
// spoilt rows.
Bytes With(Bytes bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

std::vector<ElfRow> ElfRows() {
    const Bytes code = Pattern(24, 1);
    const Bytes data = Pattern(8, 2);
    const Bytes block = Pattern(4, 3);

    // Code, the initial values of .data stored behind it while .data runs in
    // RAM, a .bss with no bytes in the file, a note, and a block behind a gap.
    ElfFile program;
    // The 24 bytes of code end at 0x08000018, where the stored .data begins. If the .bss at
    // 0x20000008 or the note at 0x30000000 were counted as image data, the span would far exceed 1
    // MB and the row would fail.
    program.segments = {Load(0x08000000, code), Load(0x08000018, data, 0x20000000),
                        Load(0x20000008, "", 0), Load(0x08000040, block)};
    program.segments[2].memExtra = 0x100;
    ElfSegment note = Load(0x30000000, "note");
    note.type = 4;
    program.segments.push_back(note);
    const Bytes good = program.Build();
    // Code and .data fill 0x20 bytes, the gap up to 0x40 takes another 0x20, and the block makes
    // it 0x44 bytes.
    const Bytes goodImage = code + data + Ff(0x20) + block;
    const std::vector<ImageSegment> goodSegments = {
        {0x08000000, 24}, {0x08000018, 8}, {0x08000040, 4}};

    ElfFile unordered;
    unordered.segments = {Load(0x08000040, block), Load(0x08000000, code)};

    ElfFile full;  // exactly 1 MB from its first byte to its last
    // The block's four bytes end at 0x08100000. Moving it up by one address in overFull is enough
    // to exceed the limit.
    full.segments = {Load(0x08000000, code), Load(0x080FFFFC, block)};
    ElfFile overFull;
    overFull.segments = {Load(0x08000000, code), Load(0x080FFFFD, block)};
    ElfFile inRam;
    // RAM lies 0x18000000 above flash, so one image cannot span both and the file counts as over
    // capacity.
    inRam.segments = {Load(0x08000000, code), Load(0x20000000, data)};
    ElfFile overlap;
    // The code reaches to 0x08000018, so data placed at 0x08000010 covers its last eight bytes.
    overlap.segments = {Load(0x08000000, code), Load(0x08000010, data)};
    ElfFile wraps;
    // 0x20 bytes from 0xFFFFFFF0 run 0x10 bytes past the end of the 32-bit address space.
    wraps.segments = {Load(0xFFFFFFF0, Pattern(0x20, 5))};
    ElfFile beyond;
    beyond.segments = {Load(0x08000000, code)};
    beyond.segments[0].fileSize = 0x1000;
    ElfFile farOffset;
    farOffset.segments = {Load(0x08000000, code)};
    // 0xFFFFFFF0 + 24 is 8 in 32-bit arithmetic, which would look like an offset inside the file.
    // The sum has to be checked without that wrap.
    farOffset.segments[0].offset = 0xFFFFFFF0;
    ElfFile bssOnly;
    bssOnly.segments = {Load(0x20000000, "")};
    bssOnly.segments[0].memExtra = 0x40;
    ElfFile none;
    ElfFile object = program;
    object.type = 1;  // ET_REL
    ElfFile x86 = program;
    x86.machine = 3;
    ElfFile shortEntries = program;
    shortEntries.phentsize = 16;
    Bytes headersBeyond = program.Build();
    // Room for three program headers while the ELF header still announces five.
    headersBeyond.resize(52 + 32 * 3);

    // The linker's padding between two sections of one segment is left out.
    const Bytes padded = Pattern(32, 7);
    ElfFile withSections;
    withSections.segments = {Load(0x08000000, padded)};
    // Bytes 0 to 9 and 16 to 31 belong to sections, so bytes 10 to 15 must read 0xFF. The third
    // section covers all 32 bytes but is not allocated; counting it would bring the padding back.
    withSections.sections = {{0, 0, 10}, {0, 16, 16}, {0, 0, 32, 1, 0}};
    // Some linkers load the ELF headers in front of the first section.
    ElfFile headersLoaded;
    headersLoaded.segments = {Load(0x07FFF000, Pattern(0x40, 8)), Load(0x08000000, block)};
    // In the first segment a section with contents begins only at 0x20, so the image starts at
    // 0x07FFF020 and the headers before it stay out. The section of type 8 must not change that.
    headersLoaded.sections = {{0, 0x20, 0x20}, {1, 0, 4}, {0, 0x30, 0x10, 8, 2}};
    ElfFile noContents;
    noContents.segments = {Load(0x08000000, code)};
    // Both cover the whole segment, yet neither supplies bytes: one is not allocated, the other is
    // of type 8. Nothing is left to load.
    noContents.sections = {{0, 0, 24, 1, 0}, {0, 0, 24, 8, 2}};
    ElfFile shortSections = withSections;
    shortSections.shentsize = 20;
    Bytes sectionsCut = withSections.Build();
    // The section headers stand last, so dropping one byte cuts only the final entry.
    sectionsCut.resize(sectionsCut.size() - 1);

    // Every refused file expects load address 0, no image and no segments. This differs from
    // S-records, where the first record's address remains after a failure.
    const auto refused = [](const std::string& name, const Bytes& content, int code,
                            LoadFailure failure) {
        return ElfRow{name, content, code, failure, 0, "", {}};
    };
    // Malformed files give HEX_ERR_FORMAT; well-formed ones whose addresses cannot make an image
    // give HEX_ERR_RANGE. A file cut inside the magic is not ELF at all, whereas one cut at 10
    // bytes has the full magic and counts as ELF that runs out.
    return {
        {"flash, .data at its load address, a gap", good, HEX_OK, LoadFailure::None, 0x08000000,
         goodImage, goodSegments},
        {"segments out of address order",
         unordered.Build(),
         HEX_OK,
         LoadFailure::None,
         0x08000000,
         code + Ff(0x28) + block,
         {{0x08000000, 24}, {0x08000040, 4}}},
        {"sections leave out the padding between them",
         withSections.Build(),
         HEX_OK,
         LoadFailure::None,
         0x08000000,
         padded.substr(0, 10) + Ff(6) + padded.substr(16),
         {{0x08000000, 32}}},
        {"ELF headers loaded before the first section",
         headersLoaded.Build(),
         HEX_OK,
         LoadFailure::None,
         0x07FFF020,
         Pattern(0x40, 8).substr(0x20) + Ff(0xFC0) + block,
         {{0x07FFF020, 0x20}, {0x08000000, 4}}},
        {"exactly 1 MB",
         full.Build(),
         HEX_OK,
         LoadFailure::None,
         0x08000000,
         code + Ff(0xFFFFC - 24) + block,
         {{0x08000000, 24}, {0x080FFFFC, 4}}},

        refused("empty file", "", HEX_ERR_FORMAT, LoadFailure::ElfNotElf),
        refused("Intel HEX", ":00000001FF\n", HEX_ERR_FORMAT, LoadFailure::ElfNotElf),
        refused("magic cut short",
                "\x7F"
                "EL",
                HEX_ERR_FORMAT, LoadFailure::ElfNotElf),
        refused("identification cut short", good.substr(0, 10), HEX_ERR_FORMAT,
                LoadFailure::ElfOutsideFile),
        refused("64-bit", With(good, 4, 2), HEX_ERR_FORMAT, LoadFailure::Elf64),
        refused("big-endian", With(good, 5, 2), HEX_ERR_FORMAT, LoadFailure::ElfBigEndian),
        refused("unknown class", With(good, 4, 3), HEX_ERR_FORMAT, LoadFailure::ElfHeader),
        refused("unknown version", With(good, 6, 0), HEX_ERR_FORMAT, LoadFailure::ElfHeader),
        refused("header cut short", good.substr(0, 40), HEX_ERR_FORMAT,
                LoadFailure::ElfOutsideFile),
        refused("not ARM", x86.Build(), HEX_ERR_FORMAT, LoadFailure::ElfNotArm),
        refused("object file", object.Build(), HEX_ERR_FORMAT, LoadFailure::ElfNotExecutable),
        refused("program header entries too small", shortEntries.Build(), HEX_ERR_FORMAT,
                LoadFailure::ElfHeader),
        refused("program headers beyond the file", headersBeyond, HEX_ERR_FORMAT,
                LoadFailure::ElfOutsideFile),
        refused("segment beyond the file", beyond.Build(), HEX_ERR_FORMAT,
                LoadFailure::ElfOutsideFile),
        refused("segment offset that wraps", farOffset.Build(), HEX_ERR_FORMAT,
                LoadFailure::ElfOutsideFile),
        refused("section header entries too small", shortSections.Build(), HEX_ERR_FORMAT,
                LoadFailure::ElfHeader),
        refused("section headers cut off", sectionsCut, HEX_ERR_FORMAT,
                LoadFailure::ElfOutsideFile),
        refused("no section with contents in a segment", noContents.Build(), HEX_ERR_FORMAT,
                LoadFailure::ElfNoLoadable),
        refused("no program headers", none.Build(), HEX_ERR_FORMAT, LoadFailure::ElfNoLoadable),
        refused("only .bss", bssOnly.Build(), HEX_ERR_FORMAT, LoadFailure::ElfNoLoadable),
        refused("overlapping segments", overlap.Build(), HEX_ERR_FORMAT, LoadFailure::ElfOverlap),
        refused("one byte over 1 MB", overFull.Build(), HEX_ERR_RANGE, LoadFailure::OverCapacity),
        refused("a segment loaded into RAM", inRam.Build(), HEX_ERR_RANGE,
                LoadFailure::OverCapacity),
        refused("addresses that wrap", wraps.Build(), HEX_ERR_RANGE, LoadFailure::PastAddressSpace),
    };
}

}  // namespace

// Each row goes through the memory reader and the file reader, with the same expectations for
// both.
TEST(Elf, Read) {
    TempDir dir;
    for (const ElfRow& row : ElfRows()) {
        SCOPED_TRACE(row.name);
        const std::string path = WriteFile(dir, "app.elf", row.content);
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "from the file" : "in memory");
            ImageStorage storage;
            ImageBuffer& image = storage.image();
            std::memset(image.data, MARK, IMAGE_STORAGE_SIZE);
            image.length = 0x1234;
            ImageReadInfo info;
            // A leftover entry the reader must clear: a refused file has to leave the list empty,
            // and a good one must not append to it.
            std::vector<ImageSegment> segments = {{1, 1}};
            const int code = fromFile ? ReadElfFile(path, image, &info, &segments)
                                      : ReadElfData(U8(row.content), row.content.size(), image,
                                                    &info, &segments);
            EXPECT_EQ(code, row.code);
            EXPECT_EQ(info.failure, row.failure);
            EXPECT_EQ(info.line, 0u);
            EXPECT_EQ(image.loadAddress, row.loadAddress);
            EXPECT_EQ(image.length, uint32_t(row.image.size()));
            EXPECT_TRUE(StorageAt(image, 0, row.image.size()) == row.image);
            EXPECT_EQ(segments, row.segments);
            // Nothing is written before every header has passed, nor beyond the image.
            EXPECT_EQ(image.data[row.image.size()], uint8_t(MARK));
        }
    }
}

TEST(Elf, MissingFile) {
    TempDir dir;
    ImageStorage storage;
    ImageReadInfo info;
    EXPECT_EQ(ReadElfFile(dir.File("none.elf"), storage.image(), &info), int(HEX_ERR_OPEN));
    EXPECT_EQ(info.failure, LoadFailure::Missing);
}

// ---- choosing the reader ---------------------------------------------------

TEST(ImageFile, TypeFromContent) {
    // The string literals are split after \x7F because E is a hex digit and would be read as part
    // of the escape. Contents with zero bytes give their length, as the string would otherwise end
    // at the first zero.
    const struct {
        const char* name;
        Bytes head;
        ImageType type;
    } rows[] = {
        {"ELF magic",
         Bytes("\x7F"
               "ELF\x01\x01",
               6),
         ImageType::Elf},
        {"HEX record", ":020000040800F2\n", ImageType::Hex},
        {"HEX after blank lines", "\r\n  \n:020000040800F2", ImageType::Hex},
        {"lower-case HEX", ":10000000abcdef", ImageType::Hex},
        {"S0 header", "S00F000068656C6C6F", ImageType::Srec},
        {"S3 data", "S3150800000000", ImageType::Srec},
        {"short file: its reader says why", "S1", ImageType::Srec},
        // A raw image may start with ':' or "S1"; the digits behind tell it apart.
        {"binary starting with ':'", Bytes(":\x00\x20\x00\x08\x01\x02\x03\x04\x05\x06", 11),
         ImageType::Unsupported},
        {"binary starting with S1", Bytes("S1\x10\x00\x00\x20\x00\x08\x01\x02", 10),
         ImageType::Unsupported},
        {"Cortex-M vector table", Bytes("\x00\x50\x00\x20\x99\x00\x00\x08", 8),
         ImageType::Unsupported},
        {"text", "notes\n", ImageType::Unsupported},
        {"S without a type digit", "SX1000000000", ImageType::Unsupported},
        {"empty", "", ImageType::Unsupported},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ImageTypeFromContent(U8(row.head), row.head.size()), row.type);
    }
}

TEST(ImageFile, ContentBeforeExtension) {
    TempDir dir;
    const Bytes elf = ReadFixture("cortexm/app.elf");
    const Bytes hex = ReadFixture("cortexm/app.hex");
    const Bytes srec = ReadFixture("cortexm/app.srec");
    // Content that is recognised wins over the name, so S-records in app.hex are read as
    // S-records. Otherwise the extension decides: app.s19 without a record still goes to the
    // S-record reader, while app.txt has nothing to fall back on.
    const struct {
        const char* name;
        Bytes content;
        ImageType type;
    } rows[] = {
        {"app.elf", elf, ImageType::Elf},
        {"firmware", elf, ImageType::Elf},
        {"app.hex", srec, ImageType::Srec},
        {"app.txt", hex, ImageType::Hex},
        {"app.bin", Bytes("\x00\x50\x00\x20\x99\x00\x00\x08", 8), ImageType::Bin},
        {"app.s19", "not a record\n", ImageType::Srec},
        {"app.txt", "not a record\n", ImageType::Unsupported},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = WriteFile(dir, row.name, row.content);
        EXPECT_EQ(ImageTypeOfFile(path, ExtensionOfName(row.name)), row.type);
    }
    // A file that cannot be read goes by its name, so that its loader says why.
    EXPECT_EQ(ImageTypeOfFile(dir.File("missing.srec"), "srec"), ImageType::Srec);
}

// Goes through LoadImageFile and compares the exact wording, so a change to any of these texts has
// to be made here too.
TEST(ImageFile, ElfAndSrecFailureReasons) {
    TempDir dir;
    const Bytes c = Pattern(5, 3);
    ElfFile x86;
    x86.machine = 62;
    x86.segments = {Load(0x08000000, c)};
    ElfFile inRam;
    inRam.segments = {Load(0x08000000, c), Load(0x20000000, c)};
    const struct {
        const char* name;
        Bytes content;
        std::string reason;
        uint32_t line;
    } rows[] = {
        {"a.srec", kHeader + SRec(1, 0, c) + SRec(1, 5, c, 0, 3) + kS9,
         "S-record checksum error at line 3", 3},
        {"a.s19", SRec(1, 0, c) + "S1 0500\n" + kS9, "S-record format error at line 2", 2},
        {"a.mot", kHeader, "S-record format error: no data record and no end record (S7, S8 or S9)",
         0},
        {"a.srec", SRec(1, 0, c) + SRec(1, 4, c) + kS9,
         "S-record data over bytes of an earlier record at line 2", 2},
        {"a.s28", SRec(2, 0, c) + SRec(5, 7) + kS9,
         "S-record count (S5/S6) differs from the data records before it at line 2", 2},
        {"a.s37", SRec(3, 0x08000000, c) + SRec(3, 0x08200000, c) + kS9,
         "image over 1 MB at line 2", 2},
        {"a.axf", x86.Build(), "ELF file is not for ARM", 0},
        {"a.out", inRam.Build(), "image over 1 MB", 0},
        {"a.elf", "not an ELF file at all", "not an ELF file", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ImageStorage storage;
        const std::string path = WriteFile(dir, row.name, row.content);
        const LoadOutcome outcome =
            LoadImageFile(path, ExtensionOfName(row.name), 0, storage.image());
        EXPECT_FALSE(outcome.ok);
        // The message is the same for every failed load; what went wrong is told only by failure
        // and line.
        EXPECT_EQ(outcome.message, MSG_LOAD_FAILED);
        EXPECT_EQ(outcome.line, row.line);
        EXPECT_EQ(LoadFailureText(outcome.failure, outcome.line), row.reason);
    }
}

// ---- one program, every format ---------------------------------------------

// tests/data/cortexm/: app.c built for a Cortex-M3 by arm-none-eabi-gcc and
// written out by objcopy and srec_cat (make.sh there has the commands).
TEST(ImageFile, OneProgramEveryFormat) {
    // The ELF file is loaded first and checked against known numbers, then serves as the reference
    // for the other formats.
    ImageStorage reference;
    const LoadOutcome elf = LoadImageFile(std::string(TARVEX_TEST_DATA "/cortexm/app.elf"), "elf",
                                          0, reference.image());
    // Stops the test here on failure, because everything below compares with this image.
    ASSERT_TRUE(elf.ok) << LoadFailureText(elf.failure, elf.line);
    ASSERT_EQ(elf.type, ImageType::Elf);
    const ImageBuffer& image = reference.image();
    EXPECT_EQ(image.loadAddress, 0x08000000u);
    EXPECT_EQ(image.length, 0x810u);
    // .data runs at 0x20000000; its initial values are stored behind the code.
    const std::vector<ImageSegment> segments = {
        {0x08000000, 0xEC}, {0x080000EC, 0x6C}, {0x08000800, 0x10}};
    EXPECT_EQ(elf.segments, segments);
    const Bytes bytes = StorageAt(image, 0, image.length);
    // If the text is missing, find() returns the largest size_t: the lower bound below still
    // holds, but the upper one fails.
    const size_t greeting = bytes.find("initial values of .data live in flash");
    EXPECT_GE(greeting, size_t(0xEC));
    EXPECT_LT(greeting, size_t(0xEC + 0x6C));
    // The stretch between .data and the block at 0x800 has no bytes in the ELF file and must read
    // as 0xFF.
    EXPECT_EQ(bytes.substr(0x158, 0x800 - 0x158), Ff(0x800 - 0x158));
    EXPECT_EQ(bytes.substr(0x800, 4), Bytes("\x01\xEE\xFF\xC0", 4));
    // Counted in 32-bit words: 0x810 bytes are 516 of them, with no remainder.
    const uint32_t crc = crc32_words(image.data, image.length / 4);

    const struct {
        const char* file;
        ImageType type;
        uint32_t loadAddress;  // S1 and S2 cannot hold 0x08000000: written at its mirror, 0
    } rows[] = {
        {"app.hex", ImageType::Hex, 0x08000000},  {"app.srec", ImageType::Srec, 0x08000000},
        {"app.s19", ImageType::Srec, 0},          {"app.s28", ImageType::Srec, 0},
        {"app.s37", ImageType::Srec, 0x08000000}, {"app.bin", ImageType::Bin, 0x08000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        ImageStorage storage;
        const std::string path = std::string(TARVEX_TEST_DATA "/cortexm/") + row.file;
        // The address passed in matters for app.bin, which holds none itself. The S1 and S2 files
        // must keep their own 0 despite it.
        const LoadOutcome outcome =
            LoadImageFile(path, ExtensionOfName(row.file), 0x08000000, storage.image());
        ASSERT_TRUE(outcome.ok) << LoadFailureText(outcome.failure, outcome.line);
        EXPECT_EQ(outcome.type, row.type);
        EXPECT_EQ(storage.image().loadAddress, row.loadAddress);
        // Has to hold before the bytes are compared, since the next checks read image.length bytes
        // from this storage.
        ASSERT_EQ(storage.image().length, image.length);
        EXPECT_TRUE(StorageAt(storage.image(), 0, image.length) == bytes);
        EXPECT_EQ(crc32_words(storage.image().data, image.length / 4), crc);
    }
}
