/*
 * Wraps another transport and emits its traffic as text lines: '>' for a report written, '<' for
 * one read, '!' for a failure. The result of the inner call goes back to the caller unchanged.
 */
#include "link/tracing_transport.h"

namespace tarvex {

std::string FormatReportLine(char direction, const HidReport& report) {
    static const char digits[] = "0123456789abcdef";
    std::string line;
    // Direction, space, then up to three characters a byte: for 65 bytes this reserves 197, one
    // more than is used.
    line.reserve(2 + HID_REPORT_LENGTH * 3);
    line += direction;
    line += ' ';
    for (size_t i = 0; i < report.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += digits[report[i] >> 4];
        line += digits[report[i] & 0x0F];
    }
    return line;
}

TracingTransport::TracingTransport(std::unique_ptr<Transport> inner,
                                   std::function<void(const std::string&)> out)
    : m_inner(std::move(inner)), m_out(std::move(out)) {}

namespace {

std::string FailureLine(const char* what, const std::string& reason) {
    std::string line = std::string("! ") + what + " failed";
    if (!reason.empty()) {
        line += ": " + reason;
    }
    return line;
}

}  // namespace

bool TracingTransport::WriteReport(const HidReport& report) {
    // Traced before the call, so the attempt is on record even if the inner write blocks or fails.
    m_out(FormatReportLine('>', report));
    const bool ok = m_inner->WriteReport(report);
    if (!ok) {
        m_out(FailureLine("write", m_inner->ErrorText()));
    }
    return ok;
}

bool TracingTransport::ReadReport(HidReport& report, std::chrono::milliseconds timeout) {
    const bool ok = m_inner->ReadReport(report, timeout);
    // A time-out also returns false, so it is traced as "! read failed", with a reason only when
    // ErrorText() has one.
    m_out(ok ? FormatReportLine('<', report) : FailureLine("read", m_inner->ErrorText()));
    return ok;
}

}  // namespace tarvex
