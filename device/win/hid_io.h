#pragma once

#include <windows.h>

#include <memory>

namespace tarvex::win {

// The raw calls on one open HID device handle (opened for overlapped I/O).
// The transport is written against this seam so that tests can run it
// against a double that behaves as Windows does: reads that complete at once
// or later, writes that fall short, calls that fail.
class HidIo {
  public:
    virtual ~HidIo() = default;

    // WriteFile / ReadFile: TRUE when done at once; FALSE with
    // GetLastError() == ERROR_IO_PENDING when the call completes later and
    // signals overlapped->hEvent; FALSE with another error on failure.
    virtual BOOL Write(const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped) = 0;
    virtual BOOL Read(void* data, DWORD size, DWORD* read, OVERLAPPED* overlapped) = 0;

    // GetOverlappedResult.
    virtual BOOL Result(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) = 0;

    // CancelIoEx for this one operation.
    virtual BOOL Cancel(OVERLAPPED* overlapped) = 0;

    // HidD_FlushQueue: drops the input reports the driver holds.
    virtual BOOL FlushInput() = 0;
};

// The real calls on `device`; the handle is closed with the object.
std::unique_ptr<HidIo> MakeHandleIo(HANDLE device);

}  // namespace tarvex::win
