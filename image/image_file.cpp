#include "image/image_file.h"

#include <algorithm>
#include <fstream>

#include "image/file_access.h"
#include "image/hex_reader.h"
#include "image/srec_reader.h"

#include "platform/paths.h"

namespace tarvex {

namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// `lower` must already be lower case, as only `text` is folded. Both must end together, so "he"
// does not match "hex".
bool EqualsIgnoringCase(const std::string& text, const char* lower) {
    size_t i = 0;
    for (; i < text.size() && lower[i] != '\0'; ++i) {
        if (AsciiLower(text[i]) != lower[i]) {
            return false;
        }
    }
    return i == text.size() && lower[i] == '\0';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = AsciiLower(c);
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// Expects a bare name: in a path, a dot in a folder name could be taken. "a.b.hex" gives "hex",
// "a." gives nothing and a name without a dot comes back whole.
std::string ExtensionOfName(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string FileNameOfPath(const std::string& path) {
    return path.substr(FileNameStart(path));
}

const char* ImageTypeName(ImageType type) {
    switch (type) {
        case ImageType::Hex:
            return "hex";
        case ImageType::Bin:
            return "bin";
        case ImageType::Elf:
            return "elf";
        case ImageType::Srec:
            return "srec";
        case ImageType::Unsupported:
            break;
    }
    return "unsupported";
}

ImageType ImageTypeFromExtension(const std::string& extension) {
    for (const ImageExtension& known : IMAGE_EXTENSIONS) {
        if (EqualsIgnoringCase(extension, known.extension)) {
            return known.type;
        }
    }
    return ImageType::Unsupported;
}

namespace {

// At least `count` hex digits from `p`, or the content ends first (a short
// file is left to its reader, which says what is wrong with it).
bool HexDigitsFollow(const uint8_t* p, const uint8_t* end, size_t count) {
    for (size_t i = 0; i < count && p + i < end; ++i) {
        if (HexDigit(char(p[i])) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The ELF test gets the very start of the content, while text records may follow whitespace. Bin
// is never returned, since raw bytes have no mark of their own; such a file is Unsupported here
// and its extension decides.
ImageType ImageTypeFromContent(const uint8_t* head, size_t size) {
    if (HasElfMagic(head, size)) {
        return ImageType::Elf;
    }
    const uint8_t* p = head;
    const uint8_t* end = head + size;
    while (p < end && IsSpace(char(*p))) {
        ++p;
    }
    // A raw binary that starts with ':' or "S1" is caught by the digits that
    // must follow: the shortest record has 10 (HEX) or 8 (S-record) of them.
    if (p < end && *p == ':' && HexDigitsFollow(p + 1, end, 10)) {
        return ImageType::Hex;
    }
    if (end - p >= 2 && p[0] == 'S' && p[1] >= '0' && p[1] <= '9' &&
        HexDigitsFollow(p + 2, end, 8)) {
        return ImageType::Srec;
    }
    return ImageType::Unsupported;
}

// Content wins over the extension: Intel HEX text named .bin is read as HEX. A file that cannot be
// opened or read falls through to its extension, leaving the error to be reported by the load.
ImageType ImageTypeOfFile(const std::string& path, const std::string& extension) {
    std::ifstream file;
    uint64_t size = 0;
    if (detail::OpenForReading(path, file, size) == LoadFailure::None) {
        uint8_t head[IMAGE_TYPE_PROBE_SIZE];
        // A file shorter than the probe is read whole; asking for more would make ReadExactly
        // fail.
        const size_t want = size_t(std::min<uint64_t>(size, sizeof head));
        if (detail::ReadExactly(file, head, want)) {
            if (const ImageType type = ImageTypeFromContent(head, want);
                type != ImageType::Unsupported) {
                return type;
            }
        }
    }
    return ImageTypeFromExtension(extension);
}

// Reads hex with or without a prefix and stops at the first other character, so "80zz" gives 0x80.
// No value means the text is too long; empty text, or text that does not begin with a digit after
// whitespace, keeps `current`.
std::optional<uint32_t> ParseStartAddress(const std::string& text, uint32_t current) {
    // The limit counts whitespace and prefix too, so at most eight digits remain and 32 bits hold
    // them.
    if (text.size() > 8) {
        return std::nullopt;
    }
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) {
        ++pos;
    }
    // "0x" counts as a prefix only with a digit behind it; "0x" alone is 0.
    if (pos + 2 < text.size() && text[pos] == '0' && AsciiLower(text[pos + 1]) == 'x' &&
        HexDigit(text[pos + 2]) >= 0) {
        pos += 2;
    }
    if (pos == text.size() || HexDigit(text[pos]) < 0) {
        return current;
    }
    uint32_t value = 0;
    for (; pos < text.size() && HexDigit(text[pos]) >= 0; ++pos) {
        value = value << 4 | uint32_t(HexDigit(text[pos]));
    }
    return value;
}

int LoadBinFile(const std::string& path, uint32_t loadAddress, ImageBuffer& image,
                LoadFailure* failure, const FileBytesObserver* observer) {
    LoadFailure unused;
    LoadFailure& why = failure ? *failure : unused;
    std::ifstream file;
    uint64_t size = 0;
    why = detail::OpenForReading(path, file, size);
    if (why != LoadFailure::None) {
        return HEX_ERR_OPEN;
    }
    // Refused here rather than at the download: the limit is the
    // programmer's, and a file it cannot take is no image to show.
    if (size > STORE_IMAGE_MAX) {
        why = LoadFailure::TooLarge;
        return HEX_ERR_RANGE;
    }
    if (uint64_t(loadAddress) + size > (uint64_t(1) << 32)) {
        why = LoadFailure::PastAddressSpace;
        return HEX_ERR_RANGE;
    }
    image.loadAddress = loadAddress;
    image.length = uint32_t(size);
    if (!detail::ReadExactly(file, image.data, size_t(size))) {
        image.length = 0;
        why = LoadFailure::ReadError;
        return HEX_ERR_FORMAT;
    }
    if (observer != nullptr) {
        (*observer)(image.data, size_t(size));
    }
    return 0;
}

std::string LoadFailureText(LoadFailure failure, uint32_t line) {
    const std::string at = line > 0 ? " at line " + std::to_string(line) : std::string();
    switch (failure) {
        case LoadFailure::None:
            return {};
        case LoadFailure::Missing:
            return "file not found";
        case LoadFailure::PermissionDenied:
            return "permission denied";
        case LoadFailure::NotRegular:
            return "not a regular file";
        case LoadFailure::TooLarge:
            return "file too large (the programmer stores at most " +
                   std::to_string(STORE_IMAGE_MAX) + " bytes)";
        case LoadFailure::ReadError:
            return "read error";
        case LoadFailure::HexFormat:
            return line > 0 ? "HEX format error" + at
                            : std::string("HEX format error: no end-of-file record");
        case LoadFailure::HexChecksum:
            return "HEX checksum error" + at;
        case LoadFailure::BelowLoadAddress:
            return "address below the load address" + at;
        case LoadFailure::OverCapacity:
            return "image over 1 MB" + at;
        case LoadFailure::SrecFormat:
            return line > 0 ? "S-record format error" + at
                            : std::string(
                                  "S-record format error: no data record and no end "
                                  "record (S7, S8 or S9)");
        case LoadFailure::SrecChecksum:
            return "S-record checksum error" + at;
        case LoadFailure::SrecCount:
            return "S-record count (S5/S6) differs from the data records before it" + at;
        case LoadFailure::SrecOverlap:
            return "S-record data over bytes of an earlier record" + at;
        case LoadFailure::ElfNotElf:
            return "not an ELF file";
        case LoadFailure::Elf64:
            return "64-bit ELF file (only 32-bit ARM executables load)";
        case LoadFailure::ElfBigEndian:
            return "big-endian ELF file (only little-endian ARM executables load)";
        case LoadFailure::ElfHeader:
            return "damaged ELF header";
        case LoadFailure::ElfNotExecutable:
            return "ELF file is not an executable (an object file or a shared library?)";
        case LoadFailure::ElfNotArm:
            return "ELF file is not for ARM";
        case LoadFailure::ElfOutsideFile:
            return "ELF header or segment lies beyond the end of the file";
        case LoadFailure::ElfNoLoadable:
            return "ELF file has no loadable segment";
        case LoadFailure::ElfOverlap:
            return "ELF loadable segments overlap";
        case LoadFailure::PastAddressSpace:
            return "the image would run past the 4 GB address space" + at;
    }
    return {};
}

// Takes the type as given and does not probe the content for it. `binAddress` matters only for
// Bin, and only the ELF reader is handed the segment list.
LoadOutcome LoadImageFileAs(const std::string& path, ImageType type, uint32_t binAddress,
                            ImageBuffer& image, const FileBytesObserver* observer) {
    LoadOutcome outcome;
    outcome.type = type;
    ImageReadInfo info;
    switch (outcome.type) {
        case ImageType::Hex:
            outcome.code = ReadHexFile(path, image, &info, observer);
            break;
        case ImageType::Srec:
            outcome.code = ReadSrecFile(path, image, &info, observer);
            break;
        case ImageType::Elf:
            outcome.code = ReadElfFile(path, image, &info, &outcome.segments, observer);
            break;
        case ImageType::Bin:
            outcome.code = LoadBinFile(path, binAddress, image, &outcome.failure, observer);
            break;
        // Returns before `code` is read below, as no reader has set it.
        case ImageType::Unsupported:
            outcome.message = MSG_UNSUPPORTED_TYPE;
            return outcome;
    }
    // LoadBinFile wrote its reason straight into the outcome; copying the untouched `info` would
    // erase it.
    if (outcome.type != ImageType::Bin) {
        outcome.failure = info.failure;
        outcome.line = info.line;
    }
    outcome.ok = *outcome.code == 0;
    if (!outcome.ok) {
        outcome.message = MSG_LOAD_FAILED;
    }
    return outcome;
}

LoadOutcome LoadImageFile(const std::string& path, const std::string& extension,
                          uint32_t binAddress, ImageBuffer& image,
                          const FileBytesObserver* observer) {
    return LoadImageFileAs(path, ImageTypeOfFile(path, extension), binAddress, image, observer);
}

}  // namespace tarvex
