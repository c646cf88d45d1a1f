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
    size_t cut = path.rfind('\\');
    if (cut == std::string::npos) {
        cut = path.rfind('/');
    }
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

int LoadBinFile(const std::string& path, uint32_t loadAddress, ImageBuffer& image) {
    std::ifstream file;
    uint64_t size = 0;
    if (!detail::OpenForReading(path, file, size)) {
        return HEX_ERR_OPEN;
    }
    if (size > IMAGE_STORAGE_SIZE) {
        return HEX_ERR_RANGE;
    }
    image.loadAddress = loadAddress;
    image.length = uint32_t(size);
    if (!detail::ReadExactly(file, image.data, size_t(size))) {
        image.length = 0;
        return HEX_ERR_FORMAT;
    }
    return 0;
}

LoadOutcome LoadImageFile(const std::string& path, const std::string& extension,
                          uint32_t binAddress, ImageBuffer& image) {
    LoadOutcome outcome;
    outcome.type = ImageTypeFromExtension(extension);
    switch (outcome.type) {
        case ImageType::Hex:
            outcome.code = ReadHexFile(path, image);
            break;
        case ImageType::Bin:
            outcome.code = LoadBinFile(path, binAddress, image);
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
