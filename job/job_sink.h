#pragma once

#include <cstdint>
#include <string>

#include "job/job_record.h"
#include "job/messages.h"

namespace tarvex {

enum class MessageKind {
    Error,       // caption "信息", error icon, OK
    Completion,  // caption "信息", exclamation icon, OK
    Question,    // caption "提示", question icon, Yes and No
};

// What a job reports. The desktop window and the command line each implement
// it; calls come from the job's thread. ShowMessage blocks until the user has
// answered; for a question it returns true for Yes. A message comes as a
// value, so that each front end renders it in its own language (the command
// line: Render(message), the Chinese texts); the front ends decide their own
// controls from the job's start and its outcome.
class JobSink {
  public:
    virtual ~JobSink() = default;

    virtual void SetProgressRange(uint32_t high) = 0;
    virtual void SetProgress(uint32_t position) = 0;
    virtual bool ShowMessage(const Message& message, MessageKind kind) = 0;

    // Results to present.
    virtual void VersionRead(uint32_t /*version*/) {}
    virtual void FirmwareVersionRead(uint32_t /*firmwareVersion*/) {}
    virtual void SelectSeries(uint8_t /*series*/) {}
    virtual void ShowJob(const std::string& /*name*/, const RecordAsRead& /*record*/) {}
};

}  // namespace tarvex
