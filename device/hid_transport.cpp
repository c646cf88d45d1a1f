#include "device/hid_transport.h"

#include <algorithm>
#include <cstring>

namespace tarvex {

HidTransport::HidTransport(std::unique_ptr<RawHidDevice> device, Clock now)
    : m_device(std::move(device)), m_now(std::move(now)) {}

bool HidTransport::WriteReport(const HidReport& report) {
    if (m_aborted) {
        m_error = "device closed";
        return false;
    }
    // Report ID 0 in byte 0: the programmer uses no numbered reports.
    const int n = m_device->Write(report.data(), report.size());
    if (n < 0) {
        m_error = "write: " + m_device->ErrorText();
        return false;
    }
    // Part of a report is no report: the device would act on garbage.
    if (size_t(n) != report.size()) {
        m_error =
            "short write: " + std::to_string(n) + " of " + std::to_string(report.size()) + " bytes";
        return false;
    }
    return true;
}

bool HidTransport::ReadReport(HidReport& report, std::chrono::milliseconds timeout) {
    const auto deadline = m_now() + timeout;
    uint8_t data[HID_REPORT_LENGTH - 1];
    for (;;) {
        if (m_aborted) {
            m_error = "device closed";
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - m_now());
        if (left.count() <= 0) {
            m_error = "no answer within " + std::to_string(timeout.count()) + " ms";
            return false;
        }
        const int slice = int(std::min<int64_t>(left.count(), READ_SLICE_MS));
        const int n = m_device->Read(data, sizeof data, slice);
        if (n < 0) {
            m_error = "read: " + m_device->ErrorText();
            return false;
        }
        if (n == 0) {
            continue;
        }
        // The data of an unnumbered report starts at byte 1, behind the ID.
        report.fill(0);
        std::memcpy(&report[1], data, std::min(size_t(n), sizeof data));
        return true;
    }
}

void HidTransport::DiscardInput() {
    uint8_t data[HID_REPORT_LENGTH - 1];
    // Bounded, so that a device that never stops sending cannot hold the job.
    for (int i = 0; i < 256 && !m_aborted; ++i) {
        if (m_device->Read(data, sizeof data, 0) <= 0) {
            return;
        }
    }
}

HidDeviceBackend::HidDeviceBackend(std::unique_ptr<RawHidApi> api, HidTransport::Clock now)
    : m_api(std::move(api)), m_now(std::move(now)) {}

std::vector<DeviceInfo> HidDeviceBackend::Enumerate() {
    std::vector<DeviceInfo> list = m_api->Enumerate();
    AssignIdentities(list);
    return list;
}

// hidraw refuses a user without the udev rule with EACCES.
bool HidDeviceBackend::OpenWantsUdevRule() const {
    return m_openError.find("ermission denied") != std::string::npos;
}

std::unique_ptr<Transport> HidDeviceBackend::Open(const std::string& path) {
    m_openError.clear();
    std::unique_ptr<RawHidDevice> device = m_api->Open(path, m_openError);
    if (!device) {
        return nullptr;
    }
    return std::make_unique<HidTransport>(std::move(device), m_now);
}

}  // namespace tarvex
