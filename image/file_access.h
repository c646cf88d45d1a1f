#pragma once

// Internal to tarvex_image: opening image files for a whole-file read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tarvex::detail {

// Opens a regular file for raw reading and reports its size. Directories and
// other special files count as files that cannot be opened. Paths are UTF-8.
inline bool OpenForReading(const std::string& path, std::ifstream& file, uint64_t& size) {
    const std::filesystem::path fsPath(std::u8string(path.begin(), path.end()));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fsPath, ec)) {
        return false;
    }
    file.open(fsPath, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.seekg(0, std::ios::beg);
    if (end < 0 || !file.good()) {
        return false;
    }
    size = uint64_t(end);
    return true;
}

inline bool ReadExactly(std::ifstream& file, uint8_t* dest, size_t size) {
    file.read(reinterpret_cast<char*>(dest), std::streamsize(size));
    return size_t(file.gcount()) == size;
}

}  // namespace tarvex::detail
