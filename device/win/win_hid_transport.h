#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "device/win/hid_io.h"
#include "link/transport.h"

namespace tarvex::win {

// The system's text for a Win32 error code, in UTF-8 (in the system's
// language), without its trailing line break.
std::string SystemErrorText(DWORD error);

// One programmer through the Windows HID class driver. Reports go out and
// come in with the report ID in byte 0, as the driver wants them. Reads are
// overlapped so that a time limit or Abort() ends them (CancelIoEx); a write
// that the device does not take within its own limit fails as well.
class WinHidTransport : public Transport {
  public:
    // The report lengths come from the device's capabilities; 0 (unknown)
    // means a 65-byte report.
    WinHidTransport(std::unique_ptr<HidIo> io, DWORD outputLength, DWORD inputLength);
    ~WinHidTransport() override;
    WinHidTransport(const WinHidTransport&) = delete;
    WinHidTransport& operator=(const WinHidTransport&) = delete;

    bool WriteReport(const HidReport& report) override;
    bool ReadReport(HidReport& report, std::chrono::milliseconds timeout) override;
    void DiscardInput() override;
    void Abort() override;
    std::string ErrorText() const override;

    // How long a write may wait for the device to take its report.
    static constexpr DWORD WRITE_LIMIT_MS = 5000;

  private:
    enum class Wait { Done, Failed };
    // Waits for the overlapped call to end, cancels it at the deadline or on
    // Abort() and waits until the driver has let go of the buffer.
    Wait Finish(OVERLAPPED& overlapped, DWORD limitMs, DWORD& transferred);
    // Keeps why a call failed, in the system's words.
    void Fail(const char* what, DWORD error);

    std::unique_ptr<HidIo> m_io;
    const DWORD m_outputLength;
    const DWORD m_inputLength;
    HANDLE m_abortEvent;
    HANDLE m_ioEvent;
    std::mutex m_ioMutex;  // one call on the device at a time
    std::atomic<bool> m_aborted{false};
    std::string m_error;  // written by the failing call, read after it by the same caller
};

}  // namespace tarvex::win
