#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job/job_record.h"
#include "job/job_sink.h"
#include "link/link.h"
#include "platform/fixed_text.h"

namespace tarvex {

inline constexpr const char* MSG_DOWNLOAD_DONE = "文件数据下载完毕";
inline constexpr const char* MSG_CRC_MISMATCH = "数据校验错误";
// "文件过大,不能超过2088960字节", with the limit's own number.
inline constexpr auto IMAGE_TOO_LARGE_TEXT =
    TextWithNumber<STORE_IMAGE_MAX>("文件过大,不能超过", "字节");
inline constexpr const char* MSG_IMAGE_TOO_LARGE = IMAGE_TOO_LARGE_TEXT.c_str();
inline constexpr const char* MSG_IMAGE_EMPTY = "文件中没有数据,不能下载";
inline constexpr const char* MSG_NO_COMPLETE_JOB = "编程器中已没有完整的作业";
inline constexpr const char* MSG_DOWNLOAD_CANCELLED = "下载已取消,编程器中已没有完整的作业";
// A cancel honoured before the download's first exchange.
inline constexpr const char* MSG_DOWNLOAD_NOT_STARTED = "下载已取消,编程器中的作业没有改变";

// A download on a programmer of the newer kind with no series chosen and
// none named by its stored job: refused before anything is written.
inline constexpr const char* MSG_SERIES_NEEDED =
    "请先选择芯片系列(编程器中没有指定系列的作业): STM32F0XX、STM32F1XX、STM32F2XX、"
    "STM32F3XX、STM32F4XX、STM32L0XX、STM32L1XX";

// A download's failure message once the programmer's stored job is gone and
// the new one is not whole: "<message>,编程器中已没有完整的作业".
inline constexpr const char* NO_COMPLETE_JOB_FORMAT = "%s,编程器中已没有完整的作业";
std::string NoCompleteJobMessage(const std::string& message);

// A download that stops once its new record may be stored erases the job area
// again, so that no record stands over an image that is not whole. What the
// programmer then holds follows the message.
inline constexpr const char* MSG_CANCELLED = "下载已取消";
inline constexpr const char* MSG_JOB_AREA_CLEARED = "作业区已擦除,编程器中没有作业";
inline constexpr const char* MSG_JOB_NOT_WHOLE =
    "编程器中的作业可能看似完整,实际并不完整,必须重新下载";
inline constexpr const char* JOB_AREA_CLEARED_FORMAT = "%s,作业区已擦除,编程器中没有作业";
inline constexpr const char* JOB_NOT_WHOLE_FORMAT =
    "%s,编程器中的作业可能看似完整,实际并不完整,必须重新下载";
// "<message>,<what the programmer holds>", by whether the job area was cleared.
std::string JobAreaMessage(const std::string& message, bool cleared);

// A job's numbered failure message: "<prefix> 错误码:NN".
std::string FailureMessage(const char* prefix, int code);

// Failure points count along a job: per exchange the failed write first, then
// the failed read, then a refused status. `first` is the exchange's write point.
int FailurePoint(int first, ExchangeResult result);

// Where each exchange's points start: the number its failed write reports.
// The numbers are what users quote from the boxes, so they never move.
namespace point {
// The connect-time read. Every storage read shares 01/02.
inline constexpr int VERSION = 1;
inline constexpr int FIRMWARE_VERSION = 3;
inline constexpr int STORAGE_READ = 1;
// The download.
inline constexpr int ERASE_JOB_AREA = 1;
inline constexpr int ERASE_IMAGE_AREA = 4;
inline constexpr int WRITE_RECORD = 7;
inline constexpr int WRITE_NAME = 10;
inline constexpr int WRITE_IMAGE = 13;
inline constexpr int IMAGE_CRC = 16;  // 16 write, 17 read; no status
inline constexpr int READ_BACK_RECORD = 18;
inline constexpr int READ_BACK_NAME = 20;
// The firmware update.
inline constexpr int FIRMWARE_ERASE = 1;
inline constexpr int FIRMWARE_WRITE = 4;
inline constexpr int FIRMWARE_CRC = 7;  // 7 write, 8 read, 9 mismatch
}  // namespace point

// How a job ended. `message` is the text of its last message box, if any.
struct JobOutcome {
    bool ok = false;
    std::string message;
};

// Reads the version words, the stored record (or the second one when the first
// lacks its mark) and the job name, and presents them.
struct ConnectReadResult {
    JobOutcome outcome;
    bool versionRead = false;
    uint32_t version = 0;
    bool firmwareVersionRead = false;
    uint32_t firmwareVersion = 0;
    bool jobRead = false;
    std::string name;
    RecordAsRead record{};
    bool cancelled = false;  // stopped between two exchanges; no message shown
};
ConnectReadResult ConnectReadThread(ProgrammerLink& link, JobSink& sink);
// The same, ended after the exchange in flight once `cancel` is set.
ConnectReadResult ConnectReadThread(ProgrammerLink& link, JobSink& sink,
                                    const std::atomic<bool>* cancel);

// The job options panel as the download reads it.
struct PanelOptions {
    bool readProtect = false;
    bool verify = true;
    bool restart = false;
    bool fullErase = false;
    bool countLimit = false;
    bool lockChip = false;
    std::string countText = "0";

    uint8_t Flags() const;
};

// Everything a download reads, copied when it starts.
struct DownloadInputs {
    // The image bytes. Given already padded to whole words (SetImage), they
    // are the download's only copy; otherwise the job pads a copy of its own.
    std::vector<uint8_t> image;
    uint32_t loadAddress = 0;
    std::string fileName;  // the job name
    RollingCodeSettings rolling;
    PanelOptions panel;
    uint8_t series = 0;    // the series combo's selection (0xFF: none)
    uint32_t version = 0;  // for the view's "选项" row
    std::function<JobTime()> clock = LocalJobTime;

    // Copies `length` bytes, padded with 0xFF to a multiple of 4, in one allocation.
    void SetImage(const uint8_t* data, uint32_t length);

    // Set from another thread to stop the job after the exchange in flight.
    const std::atomic<bool>* cancel = nullptr;
};

// The image length rounded up to a multiple of 4.
uint32_t PaddedLength(uint32_t length);

struct DownloadResult {
    JobOutcome outcome;
    bool cancelled = false;
    bool jobShown = false;
    // Whether the programmer holds a complete job afterwards: false from the
    // image erase on (the old job is gone) until the new image is verified,
    // true from then on; unknown when the job stopped before (nothing sent, or
    // the job area's erase unconfirmed).
    std::optional<bool> jobComplete;
    // Set when the job stopped after the new record may have been stored:
    // whether erasing the job area again succeeded (the programmer holds no
    // job) or not (it may show a record over an image that is not whole).
    std::optional<bool> jobAreaCleared;
    std::string name;
    RecordAsRead record{};
};
DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, JobSink& sink);
// The same with the series `series` in place of inputs.series, so that
// several programmers can share one DownloadInputs (and one image copy).
DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, uint8_t series,
                           JobSink& sink);
// The same with one programmer's own rolling code and cancel flag in place of
// the inputs' ones: programmers of one run get disjoint serial numbers.
DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, uint8_t series,
                           const RollingCodeSettings& rolling, const std::atomic<bool>* cancel,
                           JobSink& sink);

}  // namespace tarvex
