// A download that stops once its new record may be stored erases the job area
// again, so that no later read (a re-plug, info, the window's next start)
// takes a record over an incomplete image for a job.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "job/jobs.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"

using namespace tarvex;

namespace {

// 1004 bytes: 1 job area erase, 2 image erase, 3 record, 4 name, 5..36 the
// chunks, 37 CRC, 38 record read, 39 name read.
DownloadInputs MidJob() {
    DownloadInputs in;
    in.image.resize(1004);
    for (size_t i = 0; i < in.image.size(); ++i) {
        in.image[i] = uint8_t(i * 7 + 1);
    }
    in.loadAddress = 0x08000000;
    in.fileName = "mid.bin";
    in.series = 1;
    in.clock = [] { return JobTime{2030, 1, 2, 3, 4, 5}; };
    return in;
}

// A programmer that holds a whole older job in both record copies.
std::shared_ptr<SimProgrammer> ProgrammerWithAJob() {
    auto sim = std::make_shared<SimProgrammer>();
    for (uint32_t record : {STORE_JOB_RECORD, STORE_JOB_RECORD_ALT}) {
        sim->WriteStorage(record, {JOB_RECORD_MARK, 4, 1, 2});
        sim->WriteStorage(record + JOB_NAME_OFFSET, {'o', 'l', 'd', 0});
    }
    return sim;
}

bool JobAreaErased(const SimProgrammer& sim) {
    const std::vector<uint8_t> storage = sim.Storage();
    for (uint32_t a = STORE_JOB_RECORD; a < STORE_JOB_RECORD + STORE_JOB_AREA_LENGTH; ++a) {
        if (storage[a] != 0xFF) {
            return false;
        }
    }
    return true;
}

// What a fresh connect finds: the record mark it reads (the second copy's
// when the first has none).
uint8_t MarkAtNextConnect(SimProgrammer& sim) {
    ProgrammerLink link(sim.Connect());
    RecordingSink sink;
    const ConnectReadResult read = ConnectReadThread(link, sink);
    EXPECT_TRUE(read.jobRead);
    return read.record[0];
}

bool IsJobAreaErase(const HidReport& request) {
    return RequestCommand(request) == CMD_ERASE && RequestAddress(request) == STORE_JOB_RECORD &&
           RequestLength(request) == STORE_JOB_AREA_LENGTH;
}

struct Fault {
    SimFaultKind kind;
    int exchange;  // 0: none
};

struct StopRow {
    const char* name;
    Fault fault;
    Fault second;      // a fault on the erase that follows
    const char* stop;  // the failure's own message
    int exchanges;     // the failing one's number
    bool cleared;
};

void CheckStop(const StopRow& row) {
    auto sim = ProgrammerWithAJob();
    for (const Fault& f : {row.fault, row.second}) {
        if (f.exchange > 0) {
            sim->AddFault({f.kind, uint64_t(f.exchange)});
        }
    }
    ProgrammerLink link(sim->Connect());
    RecordingSink sink;
    const DownloadResult result = DownloadJob(link, MidJob(), sink);

    const std::string expected = JobAreaMessage(row.stop, row.cleared);
    EXPECT_FALSE(result.outcome.ok);
    EXPECT_EQ(result.outcome.message, expected);
    ASSERT_EQ(sink.messages.size(), size_t(1));
    EXPECT_EQ(sink.messages[0].text, expected);
    EXPECT_EQ(sink.messages[0].kind, MessageKind::Error);
    EXPECT_EQ(result.JobComplete(), std::optional<bool>(false));
    EXPECT_EQ(result.JobAreaCleared(), std::optional<bool>(row.cleared));
    EXPECT_EQ(sink.showCalls, 0);
    // One more exchange than the failing one: the job area's erase.
    EXPECT_EQ(sim->ExchangeCount(), uint64_t(row.exchanges + 1));
    const std::vector<HidReport> requests = sim->Requests();
    if (row.second.kind != SimFaultKind::Write && row.second.kind != SimFaultKind::Unplug) {
        ASSERT_FALSE(requests.empty());
        EXPECT_TRUE(IsJobAreaErase(requests.back()));
    }
    if (row.cleared) {
        EXPECT_TRUE(JobAreaErased(*sim));
        EXPECT_NE(MarkAtNextConnect(*sim), JOB_RECORD_MARK);
    }
}

}  // namespace

TEST(DownloadCleanup, StopAfterTheRecordLeavesNoJob) {
    const SimFaultKind w = SimFaultKind::Write, r = SimFaultKind::Read, s = SimFaultKind::Status,
                       c = SimFaultKind::Crc;
    const Fault none{w, 0};
    const StopRow rows[] = {
        {"07 record write", {w, 3}, none, "数据下载失败 错误码:07", 3, true},
        {"08 record read: the record is stored", {r, 3}, none, "数据下载失败 错误码:08", 3, true},
        {"09 record status", {s, 3}, none, "数据下载失败 错误码:09", 3, true},
        {"10 name write", {w, 4}, none, "数据下载失败 错误码:10", 4, true},
        {"11 name read", {r, 4}, none, "数据下载失败 错误码:11", 4, true},
        {"12 name status", {s, 4}, none, "数据下载失败 错误码:12", 4, true},
        {"13 first chunk write", {w, 5}, none, "数据下载失败 错误码:13", 5, true},
        {"14 middle chunk read", {r, 20}, none, "数据下载失败 错误码:14", 20, true},
        {"15 last chunk status", {s, 36}, none, "数据下载失败 错误码:15", 36, true},
        {"16 CRC write", {w, 37}, none, "数据下载失败 错误码:16", 37, true},
        {"17 CRC read", {r, 37}, none, "数据下载失败 错误码:17", 37, true},
        {"CRC differs", {c, 37}, none, MSG_CRC_MISMATCH, 37, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckStop(row);
    }
}

TEST(DownloadCleanup, AnEraseThatFailsSaysTheJobMayLookWhole) {
    const SimFaultKind w = SimFaultKind::Write, r = SimFaultKind::Read, s = SimFaultKind::Status,
                       c = SimFaultKind::Crc, u = SimFaultKind::Unplug;
    const StopRow rows[] = {
        {"chunk read fails, the erase is refused",
         {r, 20},
         {s, 21},
         "数据下载失败 错误码:14",
         20,
         false},
        {"CRC differs, the erase's answer is lost", {c, 37}, {r, 38}, MSG_CRC_MISMATCH, 37, false},
        {"record write fails, so does the erase's",
         {w, 3},
         {w, 4},
         "数据下载失败 错误码:07",
         3,
         false},
        {"unplugged during the image", {u, 20}, {u, 20}, "数据下载失败 错误码:13", 20, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckStop(row);
    }
    // A refused erase leaves the record over the incomplete image: what the
    // message warns of.
    auto sim = ProgrammerWithAJob();
    sim->AddFault({s, 21});
    sim->AddFault({r, 20});
    ProgrammerLink link(sim->Connect());
    RecordingSink sink;
    DownloadJob(link, MidJob(), sink);
    EXPECT_EQ(MarkAtNextConnect(*sim), JOB_RECORD_MARK);
}

namespace {

// Sets the cancel flag once the programmer has taken `at` requests.
class CancelAfter : public Transport {
  public:
    CancelAfter(std::unique_ptr<Transport> inner, std::atomic<bool>& flag, int at)
        : m_inner(std::move(inner)), m_flag(flag), m_at(at) {}
    bool WriteReport(const HidReport& r) override {
        const bool ok = m_inner->WriteReport(r);
        if (++m_writes == m_at) {
            m_flag = true;
        }
        return ok;
    }
    bool ReadReport(HidReport& r, std::chrono::milliseconds t) override {
        return m_inner->ReadReport(r, t);
    }
    void Abort() override { m_inner->Abort(); }
    bool IsSimulated() const override { return true; }

  private:
    std::unique_ptr<Transport> m_inner;
    std::atomic<bool>& m_flag;
    int m_at;
    int m_writes = 0;
};

struct CancelRow {
    const char* name;
    int at;               // the request after which the cancel comes
    Fault eraseFault;     // on the job area's second erase
    const char* message;  // empty: the download completes
    int exchanges;
    std::optional<bool> cleared;
    bool recordLeft;  // the mark at the next connect is the new job's
};

void CheckCancel(const CancelRow& row) {
    auto sim = ProgrammerWithAJob();
    if (row.eraseFault.exchange > 0) {
        sim->AddFault({row.eraseFault.kind, uint64_t(row.eraseFault.exchange)});
    }
    std::atomic<bool> cancel{false};
    ProgrammerLink link(std::make_unique<CancelAfter>(sim->Connect(), cancel, row.at));
    DownloadInputs in = MidJob();
    in.cancel = &cancel;
    RecordingSink sink;
    const DownloadResult result = DownloadJob(link, in, sink);

    const bool done = std::string(row.message).empty();
    EXPECT_EQ(result.outcome.ok, done);
    EXPECT_EQ(result.Cancelled(), !done);
    EXPECT_EQ(result.outcome.message, done ? std::string(MSG_DOWNLOAD_DONE) : row.message);
    ASSERT_EQ(sink.messages.size(), size_t(1));
    EXPECT_EQ(sink.messages[0].kind,
              row.cleared == false ? MessageKind::Error : MessageKind::Completion);
    EXPECT_EQ(result.JobAreaCleared(), row.cleared);
    EXPECT_EQ(sim->ExchangeCount(), uint64_t(row.exchanges));
    if (row.cleared == true) {
        EXPECT_TRUE(JobAreaErased(*sim));
    }
    EXPECT_EQ(MarkAtNextConnect(*sim) == JOB_RECORD_MARK, row.recordLeft);
}

}  // namespace

TEST(DownloadCleanup, CancelFromTheRecordWriteOnClearsTheJobArea) {
    const std::string cleared = JobAreaMessage(MSG_CANCELLED, true);
    const std::string notWhole = JobAreaMessage(MSG_CANCELLED, false);
    const CancelRow rows[] = {
        // Before the record: no record to clear, the message as it was.
        {"after the job area's erase", 1, {}, MSG_DOWNLOAD_CANCELLED, 1, std::nullopt, false},
        {"after the image's erase", 2, {}, MSG_DOWNLOAD_CANCELLED, 2, std::nullopt, false},
        {"after the record", 3, {}, cleared.c_str(), 4, true, false},
        {"after the name", 4, {}, cleared.c_str(), 5, true, false},
        {"in the image", 10, {}, cleared.c_str(), 11, true, false},
        {"in the image, the erase refused",
         10,
         {SimFaultKind::Status, 11},
         notWhole.c_str(),
         11,
         false,
         true},
        // The last chunk is followed by the CRC, not by a cancel check.
        {"after the last chunk", 36, {}, "", 39, std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckCancel(row);
    }
}
