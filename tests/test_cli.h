// The command line's test rig: in-process runs of tarvex-cli against
// simulated programmers, and the small readers and file helpers its cases
// share. The cases are spread over test_cli.cpp (argument lines, commands on
// one programmer) and test_cli_line.cpp (several programmers, verify, the job
// log, the JSON shape).
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_options.h"
#include "device/open_programmers.h"
#include "firmware/firmware_update.h"
#include "image/hex_reader.h"
#include "image/image_file.h"
#include "job/job_log.h"
#include "link/tracing_transport.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "sim/sim_backend.h"
#include "sim/sim_programmer.h"
#include "test_support.h"

using namespace tarvex;
using namespace tarvex::cli;

namespace tarvex::cli {
// Shown by GoogleTest when two option sets differ.
void PrintTo(const CliOptions& o, std::ostream* os);
}  // namespace tarvex::cli

namespace cli_test {

using Json = nlohmann::json;
using Args = std::vector<std::string>;
using tarvex::testing::TempDir;
namespace fs = std::filesystem;

// One argument line after another.
inline Args operator+(Args first, const Args& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

inline const std::string kData = TARVEX_TEST_DATA;
// What a failed download adds once the programmer's old job is gone.
inline const std::string kNoJob = ",编程器中已没有完整的作业";
// What it adds once the new record may be stored: the job area erased again,
// or, when that failed, a warning.
inline const std::string kCleared = ",作业区已擦除,编程器中没有作业";
inline const std::string kNotWhole = ",编程器中的作业可能看似完整,实际并不完整,必须重新下载";

inline bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}
inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}
inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
inline int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}
// The lines of `text`, empty ones left out.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}
// The lines of `text` as they are, an empty one after a last "\n" too.
inline std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}
// Line `i` of a list, or an empty text past its end.
inline std::string LineAt(const std::vector<std::string>& lines, size_t i) {
    return i < lines.size() ? lines[i] : std::string();
}
inline std::string Format(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// A trace line: ">" for a request, "<" for a response, then the 65 bytes of
// the report as " xx", in lowercase hexadecimal.
inline bool IsReportLine(const std::string& line) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (line.size() != 1 + 65 * 3 || (line[0] != '>' && line[0] != '<')) {
        return false;
    }
    for (size_t i = 1; i < line.size(); i += 3) {
        if (line[i] != ' ' || !hex(line[i + 1]) || !hex(line[i + 2])) {
            return false;
        }
    }
    return true;
}

// A JSON text as a string; anything else shows as what it is, so that it
// matches no expected text.
inline std::string Str(const Json& value) {
    return value.is_string()
               ? value.get<std::string>()
               : "<not a string: " + value.dump(-1, ' ', false, Json::error_handler_t::replace) +
                     ">";
}
// The length of a JSON array; nothing else has one.
inline size_t ArraySize(const Json& value) {
    return value.is_array() ? value.size() : 0;
}
inline int Int(const Json& value) {
    if (!value.is_number_integer()) {
        ADD_FAILURE() << "not an integer: "
                      << value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return std::numeric_limits<int>::min();
    }
    return value.get<int>();
}

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;

    // stdout as one JSON value: discarded (equal to nothing) when it is none.
    // Reading a key it lacks with at() throws, which fails the test.
    Json Parsed() const { return Json::parse(out, nullptr, false); }
    // Result `i` of a command that works on programmers.
    Json Result(size_t i = 0) const { return Parsed().at("results").at(i); }
    std::vector<std::string> ErrLines() const { return Lines(err); }
};

// The machine's USB devices as the tests see them: none. No test may reach a
// real programmer.
inline std::unique_ptr<DeviceBackend> NoDevices() {
    return std::make_unique<SimDeviceBackend>();
}

inline CliRun CliWith(const DeviceBackendFactory& hardware, const Args& args,
                      bool stderrTerminal = false, bool stdinTerminal = false,
                      const std::string& input = {}) {
    std::ostringstream out, err;
    std::istringstream in(input);
    CliRun run;
    run.code = RunCli(args, Console{out, err, in, stderrTerminal, stdinTerminal}, hardware);
    run.out = out.str();
    run.err = err.str();
    return run;
}

inline CliRun Cli(const Args& args, bool stderrTerminal = false, bool stdinTerminal = false,
                  const std::string& input = {}) {
    return CliWith(NoDevices, args, stderrTerminal, stdinTerminal, input);
}

inline CliOptions With(const std::function<void(CliOptions&)>& change) {
    CliOptions o;
    change(o);
    return o;
}

// A file as the tool loads it, padded as a download pads it.
struct Expected {
    uint32_t loadAddress = 0;
    uint32_t length = 0;
    std::string padded;
    uint32_t crc = 0;
};

inline Expected LoadedByCore(const std::string& path, uint32_t binAddress) {
    ImageStorage storage;
    const LoadOutcome outcome =
        LoadImageFile(path, ExtensionOfName(FileNameOfPath(path)), binAddress, storage.image());
    if (!outcome.ok) {
        return {};
    }
    Expected e;
    e.loadAddress = storage.image().loadAddress;
    e.length = storage.image().length;
    e.padded.assign(reinterpret_cast<const char*>(storage.image().data), e.length);
    e.padded.append(PaddedLength(e.length) - e.length, char(0xFF));
    e.crc = crc32_words(reinterpret_cast<const uint8_t*>(e.padded.data()),
                        uint32_t(e.padded.size() / 4));
    return e;
}

// The value of the row `label` of a result's "rows".
inline std::string Row(const Json& result, const std::string& label) {
    const auto rows = result.find("rows");
    if (result.is_object() && rows != result.end() && rows->is_array()) {
        for (const Json& row : *rows) {
            if (row.is_array() && row.size() >= 2 && row[0] == label) {
                return Str(row[1]);
            }
        }
    }
    return "<no row " + label + ">";
}

// Exchanges of a connect read on a fresh simulated programmer.
inline int ConnectReadExchanges(const Args& extra = {}) {
    return Int(Cli(Args{"--simulate", "info", "--json"} + extra).Result().at("exchanges"));
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(PathFromUtf8(path), std::ios::binary);
    ASSERT_TRUE(out) << "cannot write " << path;
    out << content;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) {
        return "<unreadable>";
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(PathFromUtf8(path), ec);
}

inline std::string PathOf(const TempDir& dir) {
    return Utf8FromPath(dir.path());
}

// Inode and modification time: a file rewritten or replaced shows a change.
inline std::string Identity(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return "<missing>";
    }
    return Format("%llu/%lld.%09ld/%o", (unsigned long long)st.st_ino, (long long)st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec, unsigned(st.st_mode));
}

// Every name in `dir` (hidden ones too), in order.
inline std::vector<std::string> NamesIn(const std::string& dir, bool filesOnly) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(PathFromUtf8(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!filesOnly || it->is_regular_file()) {
            names.push_back(Utf8FromPath(it->path().filename()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The files of `dir`: none when there is no such folder.
inline std::vector<std::string> FilesIn(const std::string& dir) {
    return NamesIn(dir, true);
}

// Entries of `dir` other than `keep`: leftovers of a write.
inline std::vector<std::string> Others(const TempDir& dir, const std::vector<std::string>& keep) {
    std::vector<std::string> names = NamesIn(PathOf(dir), false);
    std::erase_if(names, [&keep](const std::string& name) {
        return std::find(keep.begin(), keep.end(), name) != keep.end();
    });
    return names;
}

// The permission bits of a file.
inline fs::perms PermissionsOf(const std::string& path) {
    std::error_code ec;
    return fs::status(PathFromUtf8(path), ec).permissions() & fs::perms::all;
}

// Writes beyond `bytes` fail while it lives, as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A minimal HEX file: one 4-byte record at 0x08000000, or none.
inline std::string SmallHex(bool withData) {
    return (withData ? std::string(":020000040800F2\n:0400000001020304F2\n") : std::string()) +
           ":00000001FF\n";
}

// A row's description as a test name: letters and digits, the rest one "_".
inline std::string TestNameOf(const std::string& description) {
    std::string name;
    for (const char c : description) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name;
}

// For INSTANTIATE_TEST_SUITE_P over a table whose rows have a `name`.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return TestNameOf(info.param.name);
    }
};

}  // namespace cli_test

using namespace cli_test;
