#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/elf_reader.h"
#include "image/hex_reader.h"
#include "image/image_buffer.h"

namespace tarvex {

inline constexpr const char* MSG_LOAD_FAILED = "加载文件失败";
inline constexpr const char* MSG_UNSUPPORTED_TYPE =
    "不支持此类型文件,文件类型必须为\".hex/.bin/.elf/.axf/.out/.srec/.s19/.s28/.s37/.mot\"!";
inline constexpr const char* MSG_ADDRESS_RANGE = "地址范围 0x00000000-0xFFFFFFFF";

enum class ImageType { Hex, Bin, Elf, Srec, Unsupported };

struct ImageExtension {
    const char* extension;  // lower case, without the dot
    ImageType type;
};

// Every extension a reader is chosen by; the type message and the open
// dialog's first filter name each of them.
inline constexpr ImageExtension IMAGE_EXTENSIONS[] = {
    {"hex", ImageType::Hex},  {"bin", ImageType::Bin},  {"elf", ImageType::Elf},
    {"axf", ImageType::Elf},  {"out", ImageType::Elf},  {"srec", ImageType::Srec},
    {"s19", ImageType::Srec}, {"s28", ImageType::Srec}, {"s37", ImageType::Srec},
    {"mot", ImageType::Srec},
};

// "hex", "bin", "elf", "srec"; "unsupported".
const char* ImageTypeName(ImageType type);

// The text after the last '.' of `name`, or the whole name when it has none
// (the rule of a dropped file and of the download button).
std::string ExtensionOfName(const std::string& name);

// The file name part of a path: after the last folder separator, else the
// whole path. On Windows '\' and '/' separate folders; elsewhere only '/' does,
// and a '\' is part of the name.
std::string FileNameOfPath(const std::string& path);

// By extension (IMAGE_EXTENSIONS), in any case; everything else is
// unsupported.
ImageType ImageTypeFromExtension(const std::string& extension);

// How many of a file's first bytes ImageTypeOfFile looks at: room for blank
// lines before the first record.
constexpr size_t IMAGE_TYPE_PROBE_SIZE = 256;

// What a file's first bytes say it is: the ELF identification, an Intel HEX
// record (':' and hex digits) or an S-record ('S', its type, hex digits),
// after blank lines and blanks; Unsupported when they tell nothing.
ImageType ImageTypeFromContent(const uint8_t* head, size_t size);

// The reader for a file: its first bytes where they tell, else its
// extension. A file that cannot be read goes by its extension, so that its
// loader reports why.
ImageType ImageTypeOfFile(const std::string& path, const std::string& extension);

// The start-address field's rule: more than 8 characters is out of range
// (nullopt); otherwise the leading hexadecimal number ("0x" accepted), or
// `current` when the text holds none.
std::optional<uint32_t> ParseStartAddress(const std::string& text, uint32_t current);

// Raw bytes of a BIN file placed at the start of the storage. Returns 0, or
// HEX_ERR_OPEN when the file cannot be opened, HEX_ERR_RANGE when it is longer
// than the programmer stores (STORE_IMAGE_MAX) or would run past 4 GB from
// `loadAddress` (nothing is read then), HEX_ERR_FORMAT on a read error.
// `failure`, when given, says why; `observer` sees the bytes read.
int LoadBinFile(const std::string& path, uint32_t loadAddress, ImageBuffer& image,
                LoadFailure* failure = nullptr, const FileBytesObserver* observer = nullptr);

struct LoadOutcome {
    bool ok = false;
    ImageType type = ImageType::Unsupported;
    std::string message;      // the tool's message when !ok
    std::optional<int> code;  // the loader's result code, when a loader ran
    LoadFailure failure = LoadFailure::None;
    uint32_t line = 0;                   // the HEX or S-record line at fault, 0 when none is
    std::vector<ImageSegment> segments;  // an ELF file's loadable segments, in address order
};

// Why a load failed, in a few words ("HEX checksum error at line 12");
// empty for LoadFailure::None.
std::string LoadFailureText(LoadFailure failure, uint32_t line);

// The load step with the reader chosen: `type` from ImageTypeOfFile (the BIN
// load at `binAddress`); Unsupported is refused with the type message.
// `observer`, when given, sees the file's bytes as they are read, so that a
// digest describes exactly the bytes loaded (the file may change afterwards).
LoadOutcome LoadImageFileAs(const std::string& path, ImageType type, uint32_t binAddress,
                            ImageBuffer& image, const FileBytesObserver* observer = nullptr);

// The load step: the file's first bytes, else its extension, choose the
// reader (ImageTypeOfFile).
LoadOutcome LoadImageFile(const std::string& path, const std::string& extension,
                          uint32_t binAddress, ImageBuffer& image,
                          const FileBytesObserver* observer = nullptr);

}  // namespace tarvex
