/*
 * Lists and opens HID devices through the Windows setup and HID calls. Enumerate walks the present
 * HID interfaces and opens each briefly, only to ask for its ids and serial number. Open takes a
 * path from that list, opens it again for overlapped reads and writes, and passes the handle with
 * the device's report lengths to WinHidTransport. Arrival and removal come from WinDeviceEvents,
 * apart from both.
 */
#include "device/win/win_hid_backend.h"

#include "device/win/hid_headers.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "device/system_backend.h"
#include "device/win/win_device_events.h"
#include "device/win/win_hid_transport.h"
#include "platform/paths.h"

namespace tarvex {

std::vector<DeviceInfo> WinHidDeviceBackend::Enumerate() {
    std::vector<DeviceInfo> list;
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    HDEVINFO interfaces =
        SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (interfaces == INVALID_HANDLE_VALUE) {
        return list;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        // The setup calls check cbSize to tell which layout the caller uses and refuse a structure
        // without it.
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(interfaces, nullptr, &hidClass, index, &data)) {
            break;
        }
        if (data.Flags != SPINT_ACTIVE) {
            continue;
        }
        DWORD size = 0;
        // Called without a buffer only to learn the size needed, so its failure is expected. If
        // the size stays 0, the minimum below still leaves room for the structure.
        SetupDiGetDeviceInterfaceDetailW(interfaces, &data, nullptr, 0, &size, nullptr);
        // DWORD elements give the structure its alignment, and the size is rounded up to whole
        // elements: 101 bytes become (101 + 3) / 4 = 26 elements, or 104 bytes.
        std::vector<DWORD> buffer(
            (std::max<size_t>(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) + sizeof(DWORD) -
             1) /
            sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // This is the size of the fixed structure, not of the buffer with the path behind it.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA node{};
        node.cbSize = sizeof node;
        if (!SetupDiGetDeviceInterfaceDetailW(
                interfaces, &data, detail, DWORD(buffer.size() * sizeof(DWORD)), nullptr, &node)) {
            // As the search always has: a failed detail ends it.
            break;
        }
        const std::wstring path = detail->DevicePath;
        // No read or write access is requested: the queries below work without it, so a device
        // that another program holds can still be listed.
        HANDLE device = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            continue;
        }
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        const bool known = HidD_GetAttributes(device, &attributes);
        // The length is in bytes; a serial number that fills it is cut, and
        // its terminating zero kept.
        wchar_t serial[128] = {};
        // An empty serial number counts as none, which leaves the identity to the port.
        const bool hasSerial =
            known && HidD_GetSerialNumberString(device, serial, sizeof serial) && serial[0] != 0;
        serial[127] = 0;
        // Closed before `known` is tested, so the handle is released on both ways out.
        CloseHandle(device);
        if (!known) {
            break;
        }
        // The device instance id stands for the port: Windows derives it from
        // the hub and port of a device that reports no serial number.
        wchar_t instance[512] = {};
        const bool hasInstance = SetupDiGetDeviceInstanceIdW(
            interfaces, &node, instance, DWORD(sizeof instance / sizeof instance[0]), nullptr);
        list.push_back({Utf8FromWide(path), attributes.VendorID, attributes.ProductID,
                        hasSerial ? Utf8FromWide(serial) : std::string(),
                        hasInstance ? Utf8FromWide(instance) : std::string()});
    }
    SetupDiDestroyDeviceInfoList(interfaces);
    // Runs on the finished list, because a serial number shared by several devices shows only when
    // all are compared.
    AssignIdentities(list);
    return list;
}

std::unique_ptr<Transport> WinHidDeviceBackend::Open(const std::string& path) {
    m_openError.clear();
    const std::wstring widePath = WideFromUtf8(path);
    // Overlapped mode is fixed when the handle is opened, and HidIo's calls rely on it to return
    // while a transfer is still pending.
    HANDLE device = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        // In UTF-8: the system's own message is in its ANSI code page.
        m_openError = win::SystemErrorText(GetLastError());
        return nullptr;
    }
    // Unreadable capabilities leave the lengths 0: the transport then uses
    // the programmer's 65-byte reports.
    HIDP_CAPS caps{};
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    // The preparsed data is allocated by the HID library and must go back to it; the lengths are
    // copied into `caps` first.
    if (HidD_GetPreparsedData(device, &preparsed)) {
        HidP_GetCaps(preparsed, &caps);
        HidD_FreePreparsedData(preparsed);
    }
    // The handle belongs to the object from MakeHandleIo from here on and is closed with it, so
    // there is no CloseHandle in this method.
    return std::make_unique<win::WinHidTransport>(
        win::MakeHandleIo(device), caps.OutputReportByteLength, caps.InputReportByteLength);
}

std::unique_ptr<DeviceEvents> WinHidDeviceBackend::CreateEvents() {
    return std::make_unique<win::WinDeviceEvents>();
}

std::unique_ptr<DeviceBackend> MakeSystemDeviceBackend() {
    return std::make_unique<WinHidDeviceBackend>();
}

}  // namespace tarvex
