/*
 * Sends and receives HID reports with a time limit on each read and write. WriteReport() and
 * ReadReport() start an overlapped call under m_ioMutex and, when it is pending, let Finish() wait
 * for the call's event, the abort event or the limit. Buffer and OVERLAPPED are locals, so neither
 * method may return while the driver can still use them. Abort() is final: nothing resets the flag
 * or its event.
 */
#include "device/win/win_hid_transport.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace tarvex::win {

// An unknown input length follows the output length, so 33 and 0 give 33 for both, and 0 and 0
// give 65. This relies on m_outputLength being declared before m_inputLength, as members are
// initialised in that order.
WinHidTransport::WinHidTransport(std::unique_ptr<HidIo> io, DWORD outputLength, DWORD inputLength)
    : m_io(std::move(io)),
      m_outputLength(outputLength != 0 ? outputLength : DWORD(HID_REPORT_LENGTH)),
      m_inputLength(inputLength != 0 ? inputLength : m_outputLength),
      m_abortEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WinHidTransport::~WinHidTransport() {
    m_io.reset();
    CloseHandle(m_ioEvent);
    CloseHandle(m_abortEvent);
}

WinHidTransport::Wait WinHidTransport::Finish(OVERLAPPED& overlapped, DWORD limitMs,
                                              DWORD& transferred) {
    // When both events are set, the wait returns the lower index, so a call that has finished
    // counts as done even during an abort.
    HANDLE events[2] = {overlapped.hEvent, m_abortEvent};
    if (WaitForMultipleObjects(2, events, FALSE, limitMs) == WAIT_OBJECT_0) {
        return m_io->Result(&overlapped, &transferred, FALSE) ? Wait::Done : Wait::Failed;
    }
    // Deadline or abort. The driver owns the buffer until the call has ended,
    // so cancel it and wait for that; a report that still made it in is late
    // and counts as a failure all the same.
    m_io->Cancel(&overlapped);
    m_io->Result(&overlapped, &transferred, TRUE);
    return Wait::Failed;
}

std::string SystemErrorText(DWORD error) {
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address in text, hence the cast and the
    // LocalFree below; IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are
    // given.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length > 0 && text != nullptr) {
        std::wstring wide(text, length);
        while (!wide.empty() &&
               (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
            wide.pop_back();
        }
        result = Utf8FromWide(wide);
    } else {
        result = "error " + std::to_string(error);
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    return result;
}

void WinHidTransport::Fail(const char* what, DWORD error) {
    m_error = std::string(what) + ": " + SystemErrorText(error);
}

std::string WinHidTransport::ErrorText() const {
    return m_error;
}

bool WinHidTransport::WriteReport(const HidReport& report) {
    if (m_aborted) {
        return false;
    }
    std::lock_guard lock(m_ioMutex);
    // The driver takes exactly the output report length, report ID first.
    std::vector<uint8_t> buffer(m_outputLength, 0);
    std::memcpy(buffer.data(), report.data(), std::min<size_t>(m_outputLength, report.size()));
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_ioEvent;
    // The event is manual-reset and shared by reads and writes; a signal left by an earlier call
    // would make Finish() take this one for ended.
    ResetEvent(m_ioEvent);
    DWORD written = 0;
    if (!m_io->Write(buffer.data(), m_outputLength, &written, &overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            Fail("WriteFile", error);
            return false;
        }
        if (Finish(overlapped, WRITE_LIMIT_MS, written) != Wait::Done) {
            m_error = m_aborted ? "closed" : "WriteFile: the device took no report";
            return false;
        }
    }
    if (written != m_outputLength) {
        m_error = "WriteFile: " + std::to_string(written) + " of " +
                  std::to_string(m_outputLength) + " bytes written";
        return false;
    }
    m_error.clear();
    return true;
}

bool WinHidTransport::ReadReport(HidReport& report, std::chrono::milliseconds timeout) {
    if (m_aborted) {
        return false;
    }
    std::lock_guard lock(m_ioMutex);
    std::vector<uint8_t> buffer(m_inputLength, 0);
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_ioEvent;
    ResetEvent(m_ioEvent);
    DWORD got = 0;
    if (!m_io->Read(buffer.data(), m_inputLength, &got, &overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            Fail("ReadFile", error);
            return false;
        }
        // A negative timeout becomes 0, which takes a report only if it is ready; the upper bound
        // is 4294967294, one below INFINITE, so that a huge value never turns into an endless
        // wait.
        const auto limit = std::clamp<int64_t>(timeout.count(), 0, int64_t(INFINITE) - 1);
        if (Finish(overlapped, DWORD(limit), got) != Wait::Done) {
            m_error = m_aborted ? "closed" : "no answer in time";
            return false;
        }
    }
    if (got == 0) {
        m_error = "ReadFile: empty report";
        return false;
    }
    m_error.clear();
    // Byte 0 is the report ID (0, the programmer numbers no reports), as in
    // the link's reports; a shorter report leaves the rest zero.
    report.fill(0);
    std::memcpy(report.data(), buffer.data(), std::min<size_t>(got, report.size()));
    return true;
}

void WinHidTransport::DiscardInput() {
    if (m_aborted) {
        return;
    }
    std::lock_guard lock(m_ioMutex);
    m_io->FlushInput();
}

// Takes no lock, because a waiting read holds m_ioMutex until it ends. The flag is set before the
// event so that the call woken by it reports "closed" rather than a timeout.
void WinHidTransport::Abort() {
    m_aborted = true;
    SetEvent(m_abortEvent);
}

}  // namespace tarvex::win
