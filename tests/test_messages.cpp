// What the jobs say, once: a fault at an exchange of a job, the value the job
// reports for it (its kind, the step, phase and point that failed, what the
// programmer holds), and the Chinese and English words the one message table
// renders of that value. The front ends' tests only check that these values
// reach them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_update.h"
#include "job/jobs.h"
#include "job/production.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"

using namespace tarvex;

namespace {

// Empty is a download whose image has been cleared. It stands apart because it must be refused
// with the old job left in place.
enum class Job { Read, Download, Firmware, Empty };

// One case: the faults to plant and each part of the outcome they must lead to. failure stays
// empty when no exchange failed, which covers both the refused empty image and the finished
// download; kind tells those two apart.
struct FaultRow {
    const char* name;
    Job job;
    // A fault names an exchange by its place in the order the job really makes them, counted from
    // 1. After a failure the count runs on into the clean-up: with w(3) and w(4) the record write
    // fails at 3, and 4 is then the second erase of the job area, not the name write.
    std::vector<SimFault> faults;
    OutcomeKind kind;
    std::optional<JobFailure> failure;
    JobHolds holds;
    const char* chinese;
    const char* english;
};

// 1004 bytes: 1 job area erase, 2 image erase, 3 record, 4 name, 5..36 the
// chunks, 37 CRC, 38 record read back, 39 name read back.
DownloadInputs Inputs() {
    // The 32 chunks fit 32 bytes each: 31 full ones carry 992 bytes and the last one the remaining
    // 12. Another image length would move the CRC and both read-backs to other exchange numbers,
    // and the rows that fault 37, 38 and 39 would have to move with them.
    DownloadInputs in;
    in.image.assign(1004, 0x5A);
    in.loadAddress = 0x08000000;
    in.fileName = "m.bin";
    in.series = 1;
    in.clock = [] { return JobTime{2030, 1, 2, 3, 4, 5}; };
    return in;
}

// Each row gets a simulator of its own, so exchange numbers start at 1 again and neither faults
// nor stored bytes pass from one row to the next. The faults go in before the job starts, because
// they are matched by exchange number.
JobOutcome RunJob(const FaultRow& row, RecordingSink& sink) {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    for (const SimFault& fault : row.faults) {
        sim->AddFault(fault);
    }
    ProgrammerLink link(SimProgrammer::Connect(sim));
    switch (row.job) {
        case Job::Read:
            return ConnectReadThread(link, sink).outcome;
        case Job::Download:
            return DownloadJob(link, Inputs(), sink).outcome;
        case Job::Empty: {
            // Only the image is cleared. Address, name and series stay as in the good download, so
            // the refusal must be due to the missing data.
            DownloadInputs empty = Inputs();
            empty.image.clear();
            return DownloadJob(link, empty, sink).outcome;
        }
        case Job::Firmware: {
            const FirmwareImage image = CarriedFirmware();
            // The third argument is the version the programmer is taken to run. One below the
            // carried image's gives the job an older version to replace.
            return FirmwareUpdate(link, image, image.Version() - 1, sink).outcome;
        }
    }
    // Each enumerator returns above. This return serves a value outside the enumeration, since the
    // function must not end without one.
    return {};
}

// The rows follow the exchanges, and holds follows from how far the job came. A failed write of
// the first erase gives Unknown, a failure at the image erase NoCompleteJob. From the record write
// up to the CRC the job area is erased again, which gives NoJob, or Incomplete when that erase
// fails too. After a matching CRC a failed read-back still means NewJob. The connect-time read and
// the firmware update leave OldJob.
std::vector<FaultRow> Rows() {
    using K = OutcomeKind;
    using S = JobStep;
    using P = Phase;
    // Short forms for one fault at a given exchange: w fails its write, r its read and st its
    // status, which the rows expect back as Phase::Write, Phase::Read and Phase::Status.
    const auto w = [](uint64_t at) { return SimFault{SimFaultKind::Write, at}; };
    const auto r = [](uint64_t at) { return SimFault{SimFaultKind::Read, at}; };
    const auto st = [](uint64_t at) { return SimFault{SimFaultKind::Status, at}; };
    // The error code belongs to the step and phase, not to the exchange: a failed read at exchange
    // 20, an image chunk, gives 14, and a failed write at exchange 3 gives 7. A differing CRC is
    // no failed exchange, so its code is 0 and its text shows no number.
    return {
        // The connect-time read changes nothing.
        {"version write",
         Job::Read,
         {w(1)},
         K::Failed,
         JobFailure{S::VersionRead, P::Write, 1},
         JobHolds::OldJob,
         "版本信息读取失败 错误码:01",
         "Reading the version failed, error code 01"},
        {"firmware version read",
         Job::Read,
         {r(2)},
         K::Failed,
         JobFailure{S::FirmwareVersionRead, P::Read, 4},
         JobHolds::OldJob,
         "版本信息读取失败 错误码:04",
         "Reading the version failed, error code 04"},
        {"record read",
         Job::Read,
         {r(3)},
         K::Failed,
         JobFailure{S::StorageRead, P::Read, 2},
         JobHolds::OldJob,
         "数据上传失败 错误码:02",
         "Data upload failed, error code 02"},
        // The download, along its exchanges.
        {"empty image",
         Job::Empty,
         {},
         K::Refused,
         std::nullopt,
         JobHolds::OldJob,
         "文件中没有数据,不能下载",
         "The file holds no data; there is nothing to download"},
        {"job area erase",
         Job::Download,
         {w(1)},
         K::Failed,
         JobFailure{S::JobErase, P::Write, 1},
         JobHolds::Unknown,
         "数据下载失败 错误码:01",
         "Data download failed, error code 01"},
        {"image erase read",
         Job::Download,
         {r(2)},
         K::Failed,
         JobFailure{S::ImageErase, P::Read, 5},
         JobHolds::NoCompleteJob,
         "数据下载失败 错误码:05,编程器中已没有完整的作业",
         "Data download failed, error code 05. The programmer now holds no complete job."},
        {"record write, area erased again",
         Job::Download,
         {w(3)},
         K::Failed,
         JobFailure{S::RecordWrite, P::Write, 7},
         JobHolds::NoJob,
         "数据下载失败 错误码:07,作业区已擦除,编程器中没有作业",
         "Data download failed, error code 07. The job area was erased; the programmer holds "
         "no job."},
        {"record write, area not erased again",
         Job::Download,
         {w(3), w(4)},
         K::Failed,
         JobFailure{S::RecordWrite, P::Write, 7},
         JobHolds::Incomplete,
         "数据下载失败 错误码:07,编程器中的作业可能看似完整,实际并不完整,必须重新下载",
         "Data download failed, error code 07. The programmer may show a job that looks whole "
         "but is not; download it again."},
        {"name write refused",
         Job::Download,
         {st(4)},
         K::Failed,
         JobFailure{S::NameWrite, P::Status, 12},
         JobHolds::NoJob,
         "数据下载失败 错误码:12,作业区已擦除,编程器中没有作业",
         "Data download failed, error code 12. The job area was erased; the programmer holds "
         "no job."},
        {"image chunk read",
         Job::Download,
         {r(20)},
         K::Failed,
         JobFailure{S::ImageWrite, P::Read, 14},
         JobHolds::NoJob,
         "数据下载失败 错误码:14,作业区已擦除,编程器中没有作业",
         "Data download failed, error code 14. The job area was erased; the programmer holds "
         "no job."},
        {"CRC read",
         Job::Download,
         {r(37)},
         K::Failed,
         JobFailure{S::Crc, P::Read, 17},
         JobHolds::NoJob,
         "数据下载失败 错误码:17,作业区已擦除,编程器中没有作业",
         "Data download failed, error code 17. The job area was erased; the programmer holds "
         "no job."},
        {"CRC differs",
         Job::Download,
         {{SimFaultKind::Crc, 37}},
         K::CrcDiffers,
         JobFailure{S::Crc, P::Status, 0},
         JobHolds::NoJob,
         "数据校验错误,作业区已擦除,编程器中没有作业",
         "Data verification error. The job area was erased; the programmer holds no job."},
        {"record read back",
         Job::Download,
         {r(38)},
         K::Failed,
         JobFailure{S::RecordReadBack, P::Read, 19},
         JobHolds::NewJob,
         "数据上传失败 错误码:19",
         "Data upload failed, error code 19"},
        {"name read back",
         Job::Download,
         {r(39)},
         K::Failed,
         JobFailure{S::NameReadBack, P::Read, 21},
         JobHolds::NewJob,
         "数据上传失败 错误码:21",
         "Data upload failed, error code 21"},
        {"download done",
         Job::Download,
         {},
         K::Done,
         std::nullopt,
         JobHolds::NewJob,
         "文件数据下载完毕",
         "The file data has been downloaded"},
        // The firmware update: 1 erase, then the chunks.
        {"firmware erase",
         Job::Firmware,
         {w(1)},
         K::Failed,
         JobFailure{S::FirmwareErase, P::Write, 1},
         JobHolds::OldJob,
         "固件更新失败 错误码:01",
         "Firmware update failed, error code 01"},
        {"firmware chunk refused",
         Job::Firmware,
         {st(3)},
         K::Failed,
         JobFailure{S::FirmwareWrite, P::Status, 6},
         JobHolds::OldJob,
         "固件更新失败 错误码:06",
         "Firmware update failed, error code 06"},
    };
}

}  // namespace

TEST(Messages, FaultToValueToText) {
    for (const FaultRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        // The sink is new for each row, since the last box checked below must come from this row's
        // job.
        RecordingSink sink;
        const JobOutcome outcome = RunJob(row, sink);
        EXPECT_EQ(outcome.kind, row.kind);
        // ok is true for Done alone: a refusal and a differing CRC count as not ok, just like a
        // failed exchange.
        EXPECT_EQ(outcome.ok, row.kind == OutcomeKind::Done);
        EXPECT_EQ(outcome.failure, row.failure);
        EXPECT_EQ(outcome.holds, row.holds);
        EXPECT_EQ(Render(outcome.text, Language::Chinese), row.chinese);
        EXPECT_EQ(Render(outcome.text, Language::English), row.english);
        // The log's and the command line's words are the value's Chinese.
        EXPECT_EQ(outcome.message, row.chinese);
        // The job's last box said the same value.
        ASSERT_FALSE(sink.messages.empty());
        // back() on an empty list would be undefined, so the assertion before it leaves the test
        // first.
        EXPECT_EQ(sink.messages.back().value, outcome.text);
    }
}

// The table itself: English words in every row of the English column, the
// numbered format's conversions in the same order in both columns.
TEST(Messages, EnglishColumnIsEnglish) {
    for (const MessageRow& row : MESSAGE_TABLE) {
        // None is passed over, so the demand for non-empty English below does not apply to it.
        if (row.id == MessageId::None) {
            continue;
        }
        SCOPED_TRACE(row.chinese);
        const std::string_view english = row.english;
        ASSERT_FALSE(english.empty());
        for (const char c : english) {
            // The cast matters where char is signed: a UTF-8 byte such as 0xE7 would be negative
            // there and slip under the 0x80 limit.
            EXPECT_GE(uint8_t(c), 0x20);
            EXPECT_LT(uint8_t(c), 0x80);  // no Chinese left in it
        }
        // Collects each '%' with the one character after it, in order: "x %d y %s" gives "%d%s".
        // Flags and widths beyond that character are not compared.
        const auto conversions = [](std::string_view text) {
            std::string found;
            for (size_t at = text.find('%'); at != std::string_view::npos;
                 at = text.find('%', at + 1)) {
                found += text.substr(at, 2);
            }
            return found;
        };
        // Arguments fill conversions by position, so a translation that reorders them would print
        // the wrong value or misread its type.
        EXPECT_EQ(conversions(row.chinese), conversions(english));
    }
    // With no language given the text is Chinese, and the number is padded to two digits: 3
    // becomes 03.
    EXPECT_EQ(Render(Message::Numbered(MessageId::VersionReadFailed, 3)),
              "版本信息读取失败 错误码:03");
    // Free text has no second language and comes back as given, whichever language is asked for.
    EXPECT_EQ(Render(Message::Free("no serial ledger"), Language::English), "no serial ledger");
    EXPECT_EQ(Render(Message{}), "");
}
