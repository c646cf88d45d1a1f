#include "platform/host_name.h"

#ifdef _WIN32
#include "platform/paths.h"
#include "platform/windows_api.h"
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace tarvex {

std::string HostName() {
#ifdef _WIN32
    // The wide call: a Chinese computer name would not survive the ANSI code page.
    wchar_t name[256];
    DWORD size = DWORD(sizeof name / sizeof name[0]);
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    return Utf8FromWide(std::wstring(name, size));
#else
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
#endif
}

}  // namespace tarvex
