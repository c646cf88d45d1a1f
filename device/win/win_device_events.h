#pragma once

#include <windows.h>

#include <thread>

#include "device/device_events.h"

namespace tarvex::win {

// Arrival and removal of HID interfaces: RegisterDeviceNotification on a
// message-only window that a thread of its own creates and serves.
class WinDeviceEvents : public DeviceEvents {
  public:
    // The class of the message-only window (tests find the window by it).
    static constexpr const wchar_t* WINDOW_CLASS = L"TarvexDeviceEvents";

    ~WinDeviceEvents() override;

    // False when the window or the registration fails; the caller shows
    // MSG_DEVICE_EVENTS_FAILED.
    bool Start(Handler handler) override;
    void Stop() override;

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Run(HANDLE started, bool& ok);

    Handler m_handler;
    std::thread m_thread;
    HWND m_window = nullptr;  // written by the thread before it reports having started
};

}  // namespace tarvex::win
