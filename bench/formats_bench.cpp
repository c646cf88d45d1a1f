// The ELF and S-record readers on a 1 MB image and on 64 KB, read from a file
// as users load them, beside hex_bench's Intel HEX figures. The S-record file
// is what `objcopy -I binary -O srec` writes; the ELF file is an ARM
// executable of one loadable segment at 0x08000000 followed by 256 KB that a
// loader skips (as symbols and debug information are) and the section headers.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/elf_reader.h"
#include "image/srec_reader.h"

namespace {

namespace fs = std::filesystem;

// A function-local static, so it exists on first use whatever the order in which globals are set
// up. MakeInput adds each folder and Cleanup's destructor removes them.
std::vector<std::string>& TemporaryFolders() {
    static std::vector<std::string> folders;
    return folders;
}

struct Cleanup {
    Cleanup() { TemporaryFolders(); }  // made first, so that it is gone last
    ~Cleanup() {
        for (const std::string& dir : TemporaryFolders()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
} cleanup;

constexpr uint32_t kAddress = 0x08000000;

// Either error is empty and path names a finished file, or error holds the reason and ReadBench
// skips the benchmark with it.
struct Input {
    std::vector<uint8_t> image;
    std::string path;
    uint64_t fileBytes = 0;
    std::string error;
};

// Writes the low 16 bits, low byte first, over bytes already in the string: 0x1234 gives 34 12.
// The string must reach at + 1, because nothing here grows it.
void Put16(std::string& b, size_t at, uint32_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8 & 0xFF);
}

void Put32(std::string& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// Lays the file out as the ELF header at 0, one program header at 52, the segment at 0x1000, 256
// KB of filler, the section names, then three 40-byte section headers. The order of the appends
// matters because namesAt and shoff are taken from the size reached so far. For a 1 MB image the
// names start at 0x1000 + 0x100000 + 0x40000 = 0x141000.
std::string ElfOf(const std::vector<uint8_t>& image) {
    std::string file(0x1000, '\0');  // headers, then the segment at a page boundary
    const char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(file.data(), ident, sizeof ident);
    Put16(file, 16, 2);   // ET_EXEC
    Put16(file, 18, 40);  // EM_ARM
    Put32(file, 20, 1);
    // Bit 0 of an ARM entry address marks Thumb code; the code itself starts at kAddress.
    Put32(file, 24, kAddress | 1);
    Put32(file, 28, 52);
    Put16(file, 40, 52);
    Put16(file, 42, 32);
    Put16(file, 44, 1);
    Put32(file, 52, 1);  // PT_LOAD
    Put32(file, 56, 0x1000);
    Put32(file, 60, kAddress);
    Put32(file, 64, kAddress);
    Put32(file, 68, uint32_t(image.size()));
    Put32(file, 72, uint32_t(image.size()));
    Put32(file, 76, 5);
    Put32(file, 80, 0x1000);
    file.append(reinterpret_cast<const char*>(image.data()), image.size());
    file.append(256 * 1024, '\x5A');
    // Section headers last, as a linker writes them: a null section, .text
    // over the segment, .shstrtab.
    const std::string names("\0.text\0.shstrtab\0", 17);
    const size_t namesAt = file.size();
    file += names;
    const size_t shoff = file.size();
    file.resize(shoff + 3 * 40, '\0');
    // The section table's offset is known only now, so this header field is filled in after the
    // body.
    Put32(file, 32, uint32_t(shoff));
    Put16(file, 46, 40);
    Put16(file, 48, 3);
    // Index of the section that holds the names: null is 0, .text 1, .shstrtab 2.
    Put16(file, 50, 2);
    const size_t text = shoff + 40;
    // Name fields are offsets into names: .text is at 1, after the leading zero byte, and
    // .shstrtab at 1 + 5 + 1 = 7, after .text and its terminator.
    Put32(file, text, 1);
    Put32(file, text + 4, 1);  // SHT_PROGBITS
    Put32(file, text + 8, 6);  // SHF_ALLOC | SHF_EXECINSTR
    Put32(file, text + 12, kAddress);
    Put32(file, text + 16, 0x1000);
    Put32(file, text + 20, uint32_t(image.size()));
    const size_t strtab = shoff + 80;
    Put32(file, strtab, 7);
    Put32(file, strtab + 4, 3);  // SHT_STRTAB
    Put32(file, strtab + 16, uint32_t(namesAt));
    Put32(file, strtab + 20, uint32_t(names.size()));
    return file;
}

// A given size and seed give the same image in both formats, so the ELF and S-record figures are
// for equal contents.
Input MakeInput(uint32_t bytes, uint32_t seed, bool elf) {
    Input input;
    input.image.resize(bytes);
    std::mt19937 random(seed);
    for (uint8_t& b : input.image) {
        b = uint8_t(random());
    }
    std::string dir = (fs::temp_directory_path() / "tarvex-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        input.error = "cannot make a temporary directory";
        return input;
    }
    // Registered before any file is written, so the folder is removed even if objcopy fails.
    TemporaryFolders().push_back(dir);
    if (elf) {
        const fs::path path = fs::path(dir) / "image.elf";
        const std::string file = ElfOf(input.image);
        std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
        input.path = path.string();
    } else {
        const fs::path bin = fs::path(dir) / "image.bin";
        const fs::path srec = fs::path(dir) / "image.srec";
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before objcopy opens it.
        std::ofstream(bin, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.image.data()), bytes);
        const std::string command = "objcopy -I binary -O srec --change-addresses 0x08000000 '" +
                                    bin.string() + "' '" + srec.string() + "'";
        if (std::system(command.c_str()) != 0) {
            input.error = "objcopy failed";
            return input;
        }
        input.path = srec.string();
    }
    input.fileBytes = fs::file_size(input.path);
    return input;
}

using Reader = int (*)(const std::string&, tarvex::ImageBuffer&);

int ReadElf(const std::string& path, tarvex::ImageBuffer& image) {
    return tarvex::ReadElfFile(path, image);
}

int ReadSrec(const std::string& path, tarvex::ImageBuffer& image) {
    return tarvex::ReadSrecFile(path, image);
}

// Checks one untimed read against the image's bytes, length and load address, then times repeated
// reads into the same storage.
void ReadBench(benchmark::State& state, const Input& input, Reader read) {
    if (!input.error.empty()) {
        state.SkipWithError(input.error.c_str());
        return;
    }
    // A fresh storage per run would time the system's page faults, not the reader.
    static tarvex::ImageStorage storage;
    tarvex::ImageBuffer& image = storage.image();
    if (read(input.path, image) != tarvex::HEX_OK || image.length != input.image.size() ||
        image.loadAddress != kAddress ||
        std::memcmp(image.data, input.image.data(), input.image.size()) != 0) {
        state.SkipWithError("the reader does not give back the image the file was made of");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(input.path, image));
        benchmark::ClobberMemory();
    }
    // Counts bytes of the file, not of the image, so the filler in the ELF file and the hex digits
    // of the S-records are part of the rate.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.fileBytes));
    state.counters["file_bytes"] = double(input.fileBytes);
}

void BM_ReadElfFile_1MB(benchmark::State& state) {
    // Static, because the library may call this function several times to settle on an iteration
    // count; the file is made once.
    static const Input input = MakeInput(0x100000, 7, true);
    ReadBench(state, input, ReadElf);
}

void BM_ReadElfFile_64KB(benchmark::State& state) {
    static const Input input = MakeInput(0x10000, 8, true);
    ReadBench(state, input, ReadElf);
}

void BM_ReadSrecFile_objcopy_1MB(benchmark::State& state) {
    static const Input input = MakeInput(0x100000, 7, false);
    ReadBench(state, input, ReadSrec);
}

void BM_ReadSrecFile_objcopy_64KB(benchmark::State& state) {
    static const Input input = MakeInput(0x10000, 8, false);
    ReadBench(state, input, ReadSrec);
}

BENCHMARK(BM_ReadElfFile_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadElfFile_64KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSrecFile_objcopy_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSrecFile_objcopy_64KB)->Unit(benchmark::kMicrosecond);

}  // namespace
