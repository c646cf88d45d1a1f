#pragma once

#include <cstdint>
#include <string>

#include "job/job_record.h"

namespace tarvex {

inline constexpr const char* CAPTION_INFO = "信息";
inline constexpr const char* CAPTION_QUESTION = "提示";

enum class MessageKind {
    Error,       // caption "信息", error icon, OK
    Completion,  // caption "信息", exclamation icon, OK
    Question,    // caption "提示", question icon, Yes and No
};

// What a job reports. The desktop window and the command line each implement
// it; calls come from the job's thread. ShowMessage blocks until the user has
// answered; for a question it returns true for Yes.
class JobSink {
  public:
    virtual ~JobSink() = default;

    virtual void SetProgressRange(uint32_t high) = 0;
    virtual void SetProgress(uint32_t position) = 0;
    virtual bool ShowMessage(const std::string& text, MessageKind kind) = 0;

    // Results to present.
    virtual void VersionRead(uint32_t /*version*/) {}
    virtual void FirmwareVersionRead(uint32_t /*firmwareVersion*/) {}
    virtual void HideLockChip() {}
    virtual void SelectSeries(uint8_t /*series*/) {}
    virtual void ShowJob(const std::string& /*name*/, const RecordAsRead& /*record*/) {}
    // The button that started the job (download: 4, firmware update: 3).
    virtual void SetButtonEnabled(bool /*enabled*/) {}
};

}  // namespace tarvex
