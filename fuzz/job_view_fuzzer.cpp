// The job view on any record a programmer may hold, any version word and any
// name bytes: every row is well-formed UTF-8 with its fixed label (a record
// without its mark is the one row saying there is no job), and a name
// goes through encoding and decoding unharmed.
//
// Input: four bytes of version word, the 64 bytes of the record as read, then
// name bytes (decoded as stored bytes, and encoded as if they were a file name).

#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "job/job_record.h"
#include "link/protocol.h"

namespace {

using namespace tarvex;

const char* const kLabels[] = {"名称", "类型", "设置", "次数", "已编",
                               "地址", "长度", "时间", "选项"};

bool IsAscii(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t c) { return c < 0x80; });
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader input(data, size);
    const uint32_t version = input.Le32();
    RecordAsRead record{};
    for (uint8_t& b : record) {
        b = input.Byte();
    }
    const uint8_t* nameBytes = input.Here();
    const size_t nameSize = input.Remaining();

    // Stored bytes: cut at the first zero or after 64 bytes.
    const std::string name = DecodeJobName(nameBytes, nameSize);
    const size_t limit = std::min<size_t>(nameSize, JOB_NAME_MAX);
    const size_t stored = size_t(std::find(nameBytes, nameBytes + limit, 0) - nameBytes);
    FUZZ_CHECK(fuzz::IsValidUtf8(name));
    FUZZ_CHECK(name.find('\0') == std::string::npos);
    FUZZ_CHECK(name.empty() == (stored == 0));
    if (IsAscii(nameBytes, stored)) {
        FUZZ_CHECK(name == std::string(reinterpret_cast<const char*>(nameBytes), stored));
    }

    const std::vector<JobViewRow> rows = JobViewRows(name, record, version);
    const bool extended = version >= EXTENDED_VERSION;
    if (record[0] != JOB_RECORD_MARK) {
        // No mark, no job: one row that says so, whatever the other bytes hold.
        FUZZ_CHECK(rows.size() == 1u);
        FUZZ_CHECK(rows[0].label == std::string("作业"));
        FUZZ_CHECK(rows[0].value == std::string("编程器中没有作业"));
    } else {
        FUZZ_CHECK(rows.size() == (extended ? 9u : 8u));
        for (size_t i = 0; i < rows.size(); ++i) {
            FUZZ_CHECK(rows[i].label == kLabels[i]);
            FUZZ_CHECK(fuzz::IsValidUtf8(rows[i].value));
            FUZZ_CHECK(i == 0 || !rows[i].value.empty());  // only the name may be empty
        }
        FUZZ_CHECK(rows[0].value == name);
        FUZZ_CHECK(Count(rows[2].value, "|擦除全片") + Count(rows[2].value, "|擦除扇区") == 1);
        const bool counted = (record[3] & JOB_FLAG_COUNT_LIMIT) != 0;
        FUZZ_CHECK((rows[3].value == "---") == !counted && (rows[4].value == "---") == !counted);
        FUZZ_CHECK(rows[5].value.size() == 10 && rows[5].value.compare(0, 2, "0x") == 0);
        FUZZ_CHECK(rows[7].value.size() >= 19 && rows[7].value.compare(0, 2, "20") == 0);
        if (extended) {
            FUZZ_CHECK((rows[8].value == "---") == ((record[26] & 0x01) == 0));
        }
    }

    const SeriesChoice choice = SelectSeries(record[2], version);
    FUZZ_CHECK(choice.enabled == extended);
    FUZZ_CHECK(choice.index >= -1 && choice.index < SERIES_COUNT);

    // The same bytes as a file name on the way into the programmer and back.
    const std::string fileName(reinterpret_cast<const char*>(nameBytes), nameSize);
    const EncodedJobName encoded = EncodeJobName(fileName);
    const size_t n = encoded.length;
    FUZZ_CHECK(n >= 1 && n <= JOB_NAME_STORED_MAX);
    FUZZ_CHECK(encoded.bytes[n - 1] == 0);
    FUZZ_CHECK(std::find(encoded.bytes.begin(), encoded.bytes.begin() + n - 1, 0) ==
               encoded.bytes.begin() + n - 1);
    FUZZ_CHECK(std::all_of(encoded.bytes.begin() + n, encoded.bytes.end(),
                           [](uint8_t b) { return b == 0; }));
    const std::string back = DecodeJobName(encoded.bytes.data(), n);
    FUZZ_CHECK(fuzz::IsValidUtf8(back));
    const size_t text = std::find(nameBytes, nameBytes + nameSize, 0) - nameBytes;
    if (IsAscii(nameBytes, text)) {
        FUZZ_CHECK(back == fileName.substr(0, std::min<size_t>(text, JOB_NAME_STORED_MAX - 1)));
    }
    return 0;
}
