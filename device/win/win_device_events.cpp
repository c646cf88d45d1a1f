/*
 * Turns Windows device broadcasts into DeviceEvent calls on a handler. Start() launches a thread
 * that creates the window, registers for HID interface notices and then pumps messages; Start()
 * returns only after that thread has signalled success or failure. WindowProc() reaches the
 * handler through a WindowState on the thread's stack, so the handler runs on that thread. Stop()
 * posts WM_CLOSE, which takes down the registration, the window and the loop in that order, and
 * then joins.
 */
#include "device/win/win_device_events.h"

// clang-format off
#include "device/win/hid_headers.h"
#include <dbt.h>
// clang-format on

#include <string>

#include "platform/paths.h"

namespace tarvex::win {

namespace {

struct WindowState {
    WinDeviceEvents::Handler* handler = nullptr;
    HDEVNOTIFY notify = nullptr;
};

}  // namespace

WinDeviceEvents::~WinDeviceEvents() {
    Stop();
}

bool WinDeviceEvents::Start(Handler handler) {
    // A running thread has to be joined first: assigning to a joinable std::thread terminates the
    // program, and the old thread still reads m_handler.
    Stop();
    m_handler = std::move(handler);
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (started == nullptr) {
        return false;
    }
    bool ok = false;
    // ok and started belong to this frame, and the thread may use them only until it sets the
    // event; after that Start() may have closed the event and returned.
    m_thread = std::thread([this, started, &ok] { Run(started, ok); });
    WaitForSingleObject(started, INFINITE);
    CloseHandle(started);
    if (!ok) {
        m_thread.join();
        m_window = nullptr;
    }
    return ok;
}

void WinDeviceEvents::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    // WM_CLOSE ends the registration and the window; the loop then ends.
    PostMessageW(m_window, WM_CLOSE, 0, 0);
    // The handler must not call Stop(), since the thread would then be joining itself.
    m_thread.join();
    m_window = nullptr;
}

void WinDeviceEvents::Run(HANDLE started, bool& ok) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WINDOW_CLASS;
    // A second instance finds the class registered already.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        SetEvent(started);
        return;
    }
    WindowState state{&m_handler, nullptr};
    HWND window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    if (window == nullptr) {
        SetEvent(started);
        return;
    }
    // Messages sent while CreateWindowExW runs arrive before this pointer is stored, which is why
    // WindowProc() accepts a null state.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    state.notify = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (state.notify == nullptr) {
        DestroyWindow(window);
        SetEvent(started);
        return;
    }
    m_window = window;
    ok = true;
    SetEvent(started);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK WinDeviceEvents::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_DEVICECHANGE: {
            if (state == nullptr ||
                (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE)) {
                return TRUE;
            }
            // Device broadcasts share this header; its type field says whether the longer
            // interface structure with the name is there, so it is checked before the second cast.
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
                return TRUE;
            }
            const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
            DeviceEvent event{wParam == DBT_DEVICEARRIVAL ? DeviceEvent::Action::Arrival
                                                          : DeviceEvent::Action::Removal,
                              Utf8FromWide(iface->dbcc_name)};
            if (*state->handler) {
                (*state->handler)(event);
            }
            return TRUE;
        }
        case WM_CLOSE:
            if (state != nullptr && state->notify != nullptr) {
                UnregisterDeviceNotification(state->notify);
                state->notify = nullptr;
            }
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            // The WindowState lives in Run()'s frame, so the window lets go of it before the loop
            // that keeps the frame alive is told to end.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace tarvex::win
