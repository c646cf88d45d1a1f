/*
 * Turns a selection into opened programmers or into the reason there are none. OpenProgrammers
 * enumerates once and hands that snapshot to one of three routines: every programmer, the first
 * that opens, or the ones named. They all open through OpenOne, which copies the backend's last
 * error at once, before another open can replace it. A failure of one programmer stays in its own
 * entry with a null link, while `noneFound` and the outer `error` speak for the whole selection.
 */
#include "device/open_programmers.h"

#include <algorithm>
#include <cctype>

namespace tarvex {

namespace {

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

// Each string has its own index, since equal numbers may be written with different lengths. For
// "sim:2" and "sim:10" the prefix matches, then the runs "2" and "10" differ in length, 1 < 2, so
// "sim:2" comes first.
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
            // The numbers stay text, so a run of any length compares without overflow. For a run
            // of zeros only, the search finds nothing and min() limits the erase to the whole run:
            // "000" becomes empty and sorts before any other number.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                // At equal length, comparing digits as text gives the order of their values.
                return na < nb;
            }
            // Equal values, such as "01" and "1", are both passed over whole, and the comparison
            // goes on behind them.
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
    // At least one string is used up here, and the one with less left comes first. When both are
    // used up, as for "sim:01" and "sim:1", the answer is false either way round, which the sort
    // needs for equal elements.
    return a.size() - i < b.size() - j;
}

std::vector<size_t> ProgrammerOrder(const std::vector<std::string>& paths, bool asGiven) {
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Indexes are sorted rather than paths, so callers can reach the matching device: {"sim:10",
    // "sim:2"} gives {1, 0}, or {0, 1} with `asGiven`. The stable sort keeps paths that compare
    // equal in their incoming order.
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
    // The backend remembers only its last open, so this must be called before the next one.
    const std::string reason = backend.OpenError();
    std::string text = "cannot open: " + (reason.empty() ? std::string("no reason given") : reason);
    return backend.OpenWantsUdevRule() ? text + "; " + MSG_UDEV_HINT : text;
}

std::string DuplicateSelection(const std::vector<std::string>& paths) {
    for (size_t i = 0; i < paths.size(); ++i) {
        // Looking only at earlier entries tests each pair once and never a path against itself.
        // For {"A", "B", "a"} the match is found at i = 2, j = 0, and the message names 'a' first.
        for (size_t j = 0; j < i; ++j) {
            if (SameDevicePath(paths[i], paths[j])) {
                return Quoted(paths[i]) + " and " + Quoted(paths[j]) +
                       " name the same programmer; each may be given once";
            }
        }
    }
    return {};
}

namespace {

OpenedProgrammer OpenOne(DeviceBackend& backend, const DeviceInfo& info) {
    // Starts as present but not opened; the branches below fill in either the link or the reasons.
    // `error` is the sentence for the user, `reason` the platform's bare words.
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
}

// --all: every programmer present, in the natural order of their paths.
OpenedProgrammers OpenAll(DeviceBackend& backend, std::vector<DeviceInfo> present) {
    OpenedProgrammers result;
    // Filtering comes before the paths are collected, so that paths[i] and present[i] are the same
    // device when the order is applied.
    std::erase_if(present, [](const DeviceInfo& info) { return !IsProgrammer(info); });
    std::vector<std::string> paths;
    for (const DeviceInfo& info : present) {
        paths.push_back(info.path);
    }
    for (const size_t i : ProgrammerOrder(paths, false)) {
        result.programmers.push_back(OpenOne(backend, present[i]));
    }
    // A programmer that is attached but would not open still has an entry, so it does not count as
    // none found. Callers have to check each link.
    result.noneFound = result.programmers.empty();
    return result;
}

// No selection: the first that opens; one that is there but will not open
// is named with its reason rather than "none found".
OpenedProgrammers OpenFirst(DeviceBackend& backend, const std::vector<DeviceInfo>& present) {
    OpenedProgrammers result;
    std::optional<OpenedProgrammer> refused;
    for (const DeviceInfo& info : present) {
        if (!IsProgrammer(info)) {
            continue;
        }
        OpenedProgrammer programmer = OpenOne(backend, info);
        if (programmer.link) {
            result.programmers.push_back(std::move(programmer));
            return result;
        }
        // Only the first refusal is kept, and a later programmer that opens makes it irrelevant.
        if (!refused) {
            refused = std::move(programmer);
        }
    }
    // Unlike OpenAll, a programmer that refused leaves no entry here, only its text in the outer
    // error, such as "/dev/hidraw3: cannot open: ...".
    result.noneFound = true;
    if (refused) {
        result.error = refused->path + ": " + refused->error;
    }
    return result;
}

// The programmers named, in the order given; each name resolved to the
// device it names, so that a path and an identity of one programmer are
// refused as the same programmer.
OpenedProgrammers OpenNamed(DeviceBackend& backend, const std::vector<DeviceInfo>& present,
                            const std::vector<std::string>& names) {
    OpenedProgrammers result;
    // Done before anything is opened, so a selection refused here has touched no device. It
    // compares the names as device paths only; the loop below catches a path and an identity of
    // one device.
    if (const std::string duplicate = DuplicateSelection(names); !duplicate.empty()) {
        result.noneFound = true;
        result.error = duplicate;
        return result;
    }
    bool anyFound = false;
    std::vector<size_t> named;
    for (const std::string& path : names) {
        const auto info = std::find_if(present.begin(), present.end(),
                                       [&](const DeviceInfo& d) { return DeviceNamed(d, path); });
        const size_t index = size_t(info - present.begin());
        // A name without a match gets the index present.size(), so the duplicate test is limited
        // to matches; otherwise two unknown names would pass for one programmer.
        if (info != present.end()) {
            if (const auto k = std::find(named.begin(), named.end(), index); k != named.end()) {
                // Earlier names may already have been opened; clearing the list drops their links
                // along with the refused selection.
                result.programmers.clear();
                result.noneFound = true;
                result.error = Quoted(path) + " and " + Quoted(names[size_t(k - named.begin())]) +
                               " name the same programmer; each may be given once";
                return result;
            }
        }
        // Pushed for unknown names too, so that `named` stays parallel to `names` and the message
        // above can look up the earlier name by position.
        named.push_back(index);
        OpenedProgrammer programmer{path, nullptr, {}, {}, false, true};
        if (info == present.end()) {
            programmer.present = false;
            programmer.error = "no programmer at " + path;
        } else if (!IsProgrammer(*info)) {
            // Any device that matches counts as found, even one that is no programmer, so its
            // entry and message are kept.
            anyFound = true;
            programmer.error = path + " is not a programmer (USB 0484:1001)";
        } else {
            anyFound = true;
            // The entry now carries the device's own path rather than the name given, which may
            // have been an identity; the error text below keeps the user's name.
            programmer = OpenOne(backend, *info);
            if (!programmer.link) {
                programmer.error = path + ": " + programmer.error;
            }
        }
        result.programmers.push_back(std::move(programmer));
    }
    // Every name was unknown. `names` is not empty, since OpenProgrammers sends an empty selection
    // to OpenFirst, so a single name has exactly one entry to take the error from. With several
    // names the outer error stays empty.
    if (!anyFound) {
        result.noneFound = true;
        // One path asked for: its own words say more than "none found".
        if (names.size() == 1) {
            result.error = result.programmers.front().error;
        }
        result.programmers.clear();
    }
    return result;
}

}  // namespace

OpenedProgrammers OpenProgrammers(DeviceBackend& backend, const ProgrammerSelection& selection) {
    std::vector<DeviceInfo> present = backend.Enumerate();
    // `all` wins over any paths given with it.
    if (selection.all) {
        return OpenAll(backend, std::move(present));
    }
    if (selection.paths.empty()) {
        return OpenFirst(backend, present);
    }
    return OpenNamed(backend, present, selection.paths);
}

std::optional<FoundProgrammer> FindProgrammer(DeviceBackend& backend) {
    // The empty selection leads to OpenFirst, which returns an entry only with an open link, so
    // the link handed on is not null. The text of a refusal is dropped here.
    OpenedProgrammers opened = OpenProgrammers(backend, ProgrammerSelection{});
    if (opened.programmers.empty()) {
        return std::nullopt;
    }
    OpenedProgrammer& first = opened.programmers.front();
    return FoundProgrammer{std::move(first.path), std::move(first.link)};
}

}  // namespace tarvex
