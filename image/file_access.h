#pragma once

// Internal to tarvex_image: opening image files for a whole-file read.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "image/hex_reader.h"
#include "platform/paths.h"

namespace tarvex::detail {

// Opens a regular file for raw reading and reports its size; otherwise says
// why not. Directories and other special files are refused. Paths are UTF-8.
inline LoadFailure OpenForReading(const std::string& path, std::ifstream& file, uint64_t& size) {
    const std::filesystem::path fsPath = PathFromUtf8(path);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(fsPath, ec);
    if (ec == std::errc::permission_denied) {
        return LoadFailure::PermissionDenied;
    }
    if (!std::filesystem::exists(status)) {
        return LoadFailure::Missing;
    }
    if (!std::filesystem::is_regular_file(status)) {
        return LoadFailure::NotRegular;
    }
    errno = 0;
    file.open(fsPath, std::ios::binary);
    if (!file.is_open()) {
        return errno == EACCES || errno == EPERM ? LoadFailure::PermissionDenied
                                                 : LoadFailure::ReadError;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.seekg(0, std::ios::beg);
    if (end < 0 || !file.good()) {
        return LoadFailure::ReadError;
    }
    size = uint64_t(end);
    return LoadFailure::None;
}

inline bool ReadExactly(std::ifstream& file, uint8_t* dest, size_t size) {
    file.read(reinterpret_cast<char*>(dest), std::streamsize(size));
    return size_t(file.gcount()) == size;
}

}  // namespace tarvex::detail
