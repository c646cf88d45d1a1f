// Reading a job file's text: every member checked, the first problem named
// as a reader meets it, members this build does not know kept.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "job/exact_json.h"
#include "job/job_file.h"
#include "platform/text_forms.h"

namespace tarvex {

namespace {

using Json = ExactJson;

// Reads members of one object, keeping the first problem it meets.
class Reader {
  public:
    Reader(const Json& object, std::string prefix, std::string& error)
        : m_object(object), m_prefix(std::move(prefix)), m_error(error) {}

    bool Failed() const { return !m_error.empty(); }

    const Json* Member(const char* key, bool required = true) {
        if (Failed()) {
            return nullptr;
        }
        const auto it = m_object.find(key);
        if (it == m_object.end()) {
            if (required) {
                Fail(key, "is missing");
            }
            return nullptr;
        }
        return &*it;
    }

    // Present, and null or an object.
    const Json* ObjectOrNull(const char* key) {
        const Json* value = Member(key);
        if (value && !value->is_null() && !value->is_object()) {
            Fail(key, "must be an object or null");
            return nullptr;
        }
        return value && value->is_object() ? value : nullptr;
    }

    bool Bool(const char* key) {
        const Json* value = Member(key);
        if (value && !value->is_boolean()) {
            Fail(key, "must be true or false");
            return false;
        }
        return value && value->get<bool>();
    }

    std::string String(const char* key) {
        const Json* value = Member(key);
        if (value && !value->is_string()) {
            Fail(key, "must be text");
            return {};
        }
        return value ? value->get<std::string>() : std::string();
    }

    std::optional<int64_t> Integer(const char* key, int64_t low, int64_t high,
                                   bool nullable = false) {
        const Json* value = Member(key);
        if (!value || (nullable && value->is_null())) {
            return std::nullopt;
        }
        std::optional<int64_t> number;
        if (IsRawNumber(*value)) {
            // Written unusually (-0), else no whole number that fits.
            const std::string text = RawNumberText(*value);
            int64_t parsed = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
            if (ec == std::errc() && end == text.data() + text.size()) {
                number = parsed;
            }
        } else if (value->is_number_unsigned()) {
            const uint64_t u = value->get<uint64_t>();
            if (u <= uint64_t(std::numeric_limits<int64_t>::max())) {
                number = int64_t(u);
            }
        } else if (value->is_number_integer()) {
            number = value->get<int64_t>();
        }
        if (!number || *number < low || *number > high) {
            Fail(key, "must be a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + (nullable ? " or null" : ""));
            return std::nullopt;
        }
        return number;
    }

    // A number, or hexadecimal text such as "0x08004000".
    std::optional<uint32_t> Address(const char* key, bool nullable) {
        const Json* value = Member(key);
        if (!value || (nullable && value->is_null())) {
            return std::nullopt;
        }
        if (value->is_string()) {
            std::string text = value->get<std::string>();
            if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
                text = text.substr(2);
            }
            const bool hex = !text.empty() && text.size() <= 8 &&
                             std::all_of(text.begin(), text.end(),
                                         [](unsigned char c) { return std::isxdigit(c) != 0; });
            if (hex) {
                return uint32_t(std::stoul(text, nullptr, 16));
            }
        } else if (value->is_number_unsigned() && value->get<uint64_t>() <= 0xFFFFFFFFu) {
            return uint32_t(value->get<uint64_t>());
        }
        Fail(key, std::string("must be an address from 0x00000000 to 0xFFFFFFFF, as hex text "
                              "such as \"0x08004000\"") +
                      (nullable ? " or null" : ""));
        return std::nullopt;
    }

    void Fail(const char* key, const std::string& what) {
        if (!Failed()) {
            m_error = DoubleQuoted(m_prefix + key) + " " + what;
        }
    }

  private:
    const Json& m_object;
    std::string m_prefix;
    std::string& m_error;
};

std::optional<uint8_t> SeriesFromName(const std::string& name) {
    for (int i = 0; i < SERIES_COUNT; ++i) {
        if (name == SERIES_NAMES[size_t(i)]) {
            return uint8_t(i);
        }
    }
    return std::nullopt;
}

// An object with a "format" this version reads: a whole number from 1 to
// the one it writes.
bool CheckFormat(const Json& root, std::string& error) {
    if (!root.is_object()) {
        error = "not a job file: it holds no JSON object";
        return false;
    }
    const auto format = root.find("format");
    if (format == root.end()) {
        error = "not a job file: it has no \"format\"";
        return false;
    }
    // An unsigned number past int64 is a newer format too, however unlikely.
    const bool newer =
        format->is_number_unsigned()
            ? format->get<uint64_t>() > uint64_t(JOB_FILE_FORMAT)
            : format->is_number_integer() && format->get<int64_t>() > JOB_FILE_FORMAT;
    if (!format->is_number_integer() || (!newer && format->get<int64_t>() < 1)) {
        error = "not a job file: \"format\" must be a whole number from 1 on";
        return false;
    }
    if (newer) {
        error = "the job file was written by a newer Tarvex (job file format " + format->dump() +
                "; this version reads format " + std::to_string(JOB_FILE_FORMAT) + " and older)";
        return false;
    }
    return true;
}

// "image": the image's path, SHA-256 (kept in lower case) and size.
void ReadImagePin(Reader& top, JobFile& job, std::string& error) {
    const Json* image = top.Member("image");
    if (image && !image->is_object()) {
        top.Fail("image", "must be an object");
    }
    if (top.Failed()) {
        return;
    }
    Reader r(*image, "image.", error);
    job.imagePath = r.String("path");
    if (!r.Failed() && job.imagePath.empty()) {
        r.Fail("path", "must name the image file");
    }
    job.imageSha256 = r.String("sha256");
    std::transform(job.imageSha256.begin(), job.imageSha256.end(), job.imageSha256.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (!r.Failed() && (job.imageSha256.size() != 64 ||
                        !std::all_of(job.imageSha256.begin(), job.imageSha256.end(),
                                     [](unsigned char c) { return std::isxdigit(c) != 0; }))) {
        r.Fail("sha256", "must be 64 hexadecimal digits");
    }
    job.imageSize = uint64_t(r.Integer("size", 0, std::numeric_limits<int64_t>::max()).value_or(0));
}

// "series": one of the series' names, or null for none.
void ReadSeries(Reader& top, JobFile& job) {
    const Json* series = top.Member("series");
    if (!series || series->is_null()) {
        return;
    }
    job.series = series->is_string() ? SeriesFromName(series->get<std::string>()) : std::nullopt;
    if (!job.series) {
        top.Fail("series",
                 "must be one of STM32F0XX, STM32F1XX, STM32F2XX, STM32F3XX, "
                 "STM32F4XX, STM32L0XX, STM32L1XX, or null");
    }
}

// "options" and "count_limit" (null: no count limit).
void ReadOptions(Reader& top, JobFile& job, std::string& error) {
    const Json* options = top.Member("options");
    if (options && !options->is_object()) {
        top.Fail("options", "must be an object");
    }
    if (!top.Failed()) {
        Reader r(*options, "options.", error);
        job.options.readProtect = r.Bool("read_protect");
        job.options.verify = r.Bool("verify");
        job.options.restart = r.Bool("restart");
        job.options.fullErase = r.Bool("full_erase");
        job.options.lockChip = r.Bool("lock_chip");
    }
    const std::optional<int64_t> count =
        top.Integer("count_limit", 0, std::numeric_limits<int32_t>::max(), true);
    job.options.countLimit = count.has_value();
    job.options.countText = std::to_string(count.value_or(0));
}

// "rolling" (null: no rolling code) and "next_serial", which may be null only
// without a rolling code.
void ReadRolling(Reader& top, JobFile& job, std::string& error) {
    constexpr int64_t INT64_LOW = std::numeric_limits<int64_t>::min();
    constexpr int64_t INT64_HIGH = std::numeric_limits<int64_t>::max();
    const Json* rolling = top.ObjectOrNull("rolling");
    if (!rolling) {
        job.rolling.flags = 0;
        job.nextSerial = top.Integer("next_serial", INT64_LOW, INT64_HIGH, true).value_or(0);
        return;
    }
    constexpr int64_t INT32_LOW = std::numeric_limits<int32_t>::min();
    constexpr int64_t INT32_HIGH = std::numeric_limits<int32_t>::max();
    Reader r(*rolling, "rolling.", error);
    job.rolling.flags = r.Bool("enabled") ? ROLLING_ENABLED : 0;
    job.rolling.address = r.Address("address", false).value_or(0);
    if (!r.Failed() && job.rolling.address % 4 != 0) {
        r.Fail("address", "must be a multiple of 4");
    }
    job.rolling.initialValue = int32_t(r.Integer("initial", INT32_LOW, INT32_HIGH).value_or(0));
    job.rolling.step = int32_t(r.Integer("step", INT32_LOW, INT32_HIGH).value_or(0));
    const int64_t width = r.Integer("width", 1, 4).value_or(4);
    const std::string order = r.String("order");
    if (!r.Failed() && order != "le" && order != "be") {
        r.Fail("order", "must be \"le\" or \"be\"");
    }
    job.rolling.format = uint8_t((order == "be" ? 4 : 0) + (width - 1));
    job.nextSerial = top.Integer("next_serial", INT64_LOW, INT64_HIGH).value_or(0);
}

// "id", which a file written before jobs had one lacks.
void ReadJobId(Reader& top, JobFile& job) {
    if (const Json* id = top.Member("id", false); id && !id->is_null()) {
        job.id = top.String("id");
        if (!top.Failed() &&
            (job.id.empty() || job.id.size() > 64 ||
             job.id.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos)) {
            top.Fail("id", "must be a UUID");
        }
    }
}

}  // namespace

std::optional<JobFile> ParseJobFile(std::string_view text, std::string& error) {
    error.clear();
    ExactParse exact = ParseKeeping(text);
    if (!exact.document) {
        error = exact.duplicate ? exact.error
                                : "not a job file: it is not valid JSON (" + exact.error + ")";
        return std::nullopt;
    }
    const Json& root = *exact.document;
    if (!CheckFormat(root, error)) {
        return std::nullopt;
    }
    JobFile job;
    // In the order of the file as written, so that the first problem is the
    // one a reader meets first.
    Reader top(root, "", error);
    ReadImagePin(top, job, error);
    job.binAddress = top.Address("bin_address", true);
    ReadSeries(top, job);
    ReadOptions(top, job, error);
    ReadRolling(top, job, error);
    ReadJobId(top, job);
    if (const Json* ledger = top.Member("ledger", false); ledger && !ledger->is_null()) {
        job.ledger = top.String("ledger");
    }
    if (top.Failed()) {
        return std::nullopt;
    }
    job.keptJson = DumpKeeping(root, -1);
    return job;
}

}  // namespace tarvex
