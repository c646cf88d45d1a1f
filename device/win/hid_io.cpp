/*
 * Forwards each call to Win32 on one device handle and passes the results back unchanged, so the
 * transport still reads GetLastError() itself. The object owns the handle from construction and
 * closes it when destroyed.
 */
#include "device/win/hid_io.h"

#include "device/win/hid_headers.h"

namespace tarvex::win {

namespace {

class HandleIo : public HidIo {
  public:
    explicit HandleIo(HANDLE device) : m_device(device) {}
    ~HandleIo() override { CloseHandle(m_device); }
    HandleIo(const HandleIo&) = delete;
    HandleIo& operator=(const HandleIo&) = delete;

    BOOL Write(const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped) override {
        return WriteFile(m_device, data, size, written, overlapped);
    }
    BOOL Read(void* data, DWORD size, DWORD* read, OVERLAPPED* overlapped) override {
        return ReadFile(m_device, data, size, read, overlapped);
    }
    BOOL Result(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) override {
        return GetOverlappedResult(m_device, overlapped, transferred, wait);
    }
    BOOL Cancel(OVERLAPPED* overlapped) override { return CancelIoEx(m_device, overlapped); }
    BOOL FlushInput() override { return HidD_FlushQueue(m_device); }

  private:
    HANDLE m_device;
};

}  // namespace

// From here on the caller must not close the handle: a second CloseHandle could hit an unrelated
// handle that reused its value.
std::unique_ptr<HidIo> MakeHandleIo(HANDLE device) {
    return std::make_unique<HandleIo>(device);
}

}  // namespace tarvex::win
