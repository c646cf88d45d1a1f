#include "device/open_programmers.h"

#include <algorithm>
#include <cctype>

namespace tarvex {

namespace {

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

bool PathBefore(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            size_t ei = i;
            size_t ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])) != 0) {
                ++ei;
            }
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])) != 0) {
                ++ej;
            }
            // Leading zeros aside, the longer run is the larger number.
            std::string na = a.substr(i, ei - i);
            std::string nb = b.substr(j, ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::vector<size_t> ProgrammerOrder(const std::vector<std::string>& paths, bool asGiven) {
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    if (!asGiven) {
        std::stable_sort(order.begin(), order.end(),
                         [&paths](size_t a, size_t b) { return PathBefore(paths[a], paths[b]); });
    }
    return order;
}

bool IsProgrammer(const DeviceInfo& info) {
    return info.vendorId == PROGRAMMER_VID && info.productId == PROGRAMMER_PID;
}

std::string CannotOpenText(const DeviceBackend& backend) {
    const std::string reason = backend.OpenError();
    std::string text = "cannot open: " + (reason.empty() ? std::string("no reason given") : reason);
    return backend.OpenWantsUdevRule() ? text + "; " + MSG_UDEV_HINT : text;
}

std::string DuplicateSelection(const std::vector<std::string>& paths) {
    for (size_t i = 0; i < paths.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (SameDevicePath(paths[i], paths[j])) {
                return Quoted(paths[i]) + " and " + Quoted(paths[j]) +
                       " name the same programmer; each may be given once";
            }
        }
    }
    return {};
}

OpenedProgrammers OpenProgrammers(DeviceBackend& backend, const ProgrammerSelection& selection) {
    OpenedProgrammers result;
    const auto open = [&backend](const DeviceInfo& info) {
        OpenedProgrammer programmer{info.path, nullptr, {}, {}, false, true};
        programmer.identity = info.identity;
        if (auto transport = backend.Open(info.path)) {
            programmer.link = std::make_shared<ProgrammerLink>(std::move(transport));
        } else {
            programmer.error = CannotOpenText(backend);
            programmer.reason = backend.OpenError();
            programmer.wantsUdevRule = backend.OpenWantsUdevRule();
        }
        return programmer;
    };
    std::vector<DeviceInfo> present = backend.Enumerate();
    if (selection.all) {
        std::erase_if(present, [](const DeviceInfo& info) { return !IsProgrammer(info); });
        std::vector<std::string> paths;
        for (const DeviceInfo& info : present) {
            paths.push_back(info.path);
        }
        for (const size_t i : ProgrammerOrder(paths, false)) {
            result.programmers.push_back(open(present[i]));
        }
        result.noneFound = result.programmers.empty();
        return result;
    }
    if (selection.paths.empty()) {
        // The first that opens; one that is there but will not open is named
        // with its reason rather than "none found".
        std::optional<OpenedProgrammer> refused;
        for (const DeviceInfo& info : present) {
            if (!IsProgrammer(info)) {
                continue;
            }
            OpenedProgrammer programmer = open(info);
            if (programmer.link) {
                result.programmers.push_back(std::move(programmer));
                return result;
            }
            if (!refused) {
                refused = std::move(programmer);
            }
        }
        result.noneFound = true;
        if (refused) {
            result.error = refused->path + ": " + refused->error;
        }
        return result;
    }
    if (const std::string duplicate = DuplicateSelection(selection.paths); !duplicate.empty()) {
        result.noneFound = true;
        result.error = duplicate;
        return result;
    }
    bool anyFound = false;
    // Each name resolved to the device it names, so that a path and an
    // identity of one programmer are refused as the same programmer.
    std::vector<size_t> named;
    for (const std::string& path : selection.paths) {
        const auto info = std::find_if(present.begin(), present.end(),
                                       [&](const DeviceInfo& d) { return DeviceNamed(d, path); });
        OpenedProgrammer programmer{path, nullptr, {}, {}, false, true};
        if (info != present.end()) {
            const size_t index = size_t(info - present.begin());
            for (size_t k = 0; k < named.size(); ++k) {
                if (named[k] == index) {
                    result.programmers.clear();
                    result.noneFound = true;
                    result.error = Quoted(path) + " and " + Quoted(selection.paths[k]) +
                                   " name the same programmer; each may be given once";
                    return result;
                }
            }
            named.push_back(index);
        } else {
            named.push_back(present.size());
        }
        if (info == present.end()) {
            programmer.present = false;
            programmer.error = "no programmer at " + path;
        } else if (!IsProgrammer(*info)) {
            anyFound = true;
            programmer.error = path + " is not a programmer (USB 0484:1001)";
        } else {
            anyFound = true;
            programmer = open(*info);
            if (!programmer.link) {
                programmer.error = path + ": " + programmer.error;
            }
        }
        result.programmers.push_back(std::move(programmer));
    }
    if (!anyFound) {
        result.noneFound = true;
        // One path asked for: its own words say more than "none found".
        if (selection.paths.size() == 1) {
            result.error = result.programmers.front().error;
        }
        result.programmers.clear();
    }
    return result;
}

std::optional<FoundProgrammer> FindProgrammer(DeviceBackend& backend) {
    OpenedProgrammers opened = OpenProgrammers(backend, ProgrammerSelection{});
    if (opened.programmers.empty()) {
        return std::nullopt;
    }
    OpenedProgrammer& first = opened.programmers.front();
    return FoundProgrammer{std::move(first.path), std::move(first.link)};
}

}  // namespace tarvex
