#include "image/image_file.h"

#include <fstream>

#include "image/file_access.h"
#include "image/hex_reader.h"

namespace tarvex {

namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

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

std::string ExtensionOfName(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string FileNameOfPath(const std::string& path) {
#ifdef _WIN32
    const size_t cut = path.find_last_of("\\/");
#else
    const size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

ImageType ImageTypeFromExtension(const std::string& extension) {
    if (EqualsIgnoringCase(extension, "hex")) {
        return ImageType::Hex;
    }
    if (EqualsIgnoringCase(extension, "bin")) {
        return ImageType::Bin;
    }
    return ImageType::Unsupported;
}

std::optional<uint32_t> ParseStartAddress(const std::string& text, uint32_t current) {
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
    if (size > IMAGE_LENGTH_MAX) {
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
                   std::to_string(IMAGE_LENGTH_MAX) + " bytes)";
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
        case LoadFailure::PastAddressSpace:
            return "the image would run past the 4 GB address space" + at;
    }
    return {};
}

LoadOutcome LoadImageFile(const std::string& path, const std::string& extension,
                          uint32_t binAddress, ImageBuffer& image,
                          const FileBytesObserver* observer) {
    LoadOutcome outcome;
    outcome.type = ImageTypeFromExtension(extension);
    switch (outcome.type) {
        case ImageType::Hex: {
            HexReadInfo info;
            outcome.code = ReadHexFile(path, image, &info, observer);
            outcome.failure = info.failure;
            outcome.line = info.line;
            break;
        }
        case ImageType::Bin:
            outcome.code = LoadBinFile(path, binAddress, image, &outcome.failure, observer);
            break;
        case ImageType::Unsupported:
            outcome.message = MSG_UNSUPPORTED_TYPE;
            return outcome;
    }
    outcome.ok = *outcome.code == 0;
    if (!outcome.ok) {
        outcome.message = MSG_LOAD_FAILED;
    }
    return outcome;
}

}  // namespace tarvex
