#pragma once

// Which programmers a job works on, opened in one place for every front end:
// the USB identity that makes a device a programmer, the refusal of one
// programmer named twice, and the platform's reason when one will not open.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/device_backend.h"

namespace tarvex {

// Added to an open error that says access was refused.
inline constexpr const char* MSG_UDEV_HINT =
    "install the udev rule 70-tarvex.rules (see README) and plug the programmer in again";

// Whether a device is one of our programmers (USB 0484:1001).
bool IsProgrammer(const DeviceInfo& info);

// Why the backend's last open failed: "cannot open: <the platform's reason>",
// with a hint where access was refused.
std::string CannotOpenText(const DeviceBackend& backend);

// Paths in natural order: runs of digits compare by value, so that sim:2
// comes before sim:10 and /dev/hidraw9 before /dev/hidraw10.
bool PathBefore(const std::string& a, const std::string& b);

// The order of the programmers of one run: programmer k (the k-th serial
// range) is paths[order[k]]. `asGiven`: the order the user gave them in
// (repeated --device); else the natural order of their paths, so that every
// front end of one station hands a programmer the same numbers.
std::vector<size_t> ProgrammerOrder(const std::vector<std::string>& paths, bool asGiven);

struct ProgrammerSelection {
    bool all = false;                // every attached programmer
    std::vector<std::string> paths;  // these, in this order
    // Neither: the first programmer in the platform's order that opens.
};

// Two paths of `paths` that name one programmer (two jobs on it would mix
// their answers): the message, else empty. OpenProgrammers also refuses a
// path and an identity that name one present programmer.
std::string DuplicateSelection(const std::vector<std::string>& paths);

struct OpenedProgrammer {
    std::string path;
    std::shared_ptr<ProgrammerLink> link;  // null when it did not open
    std::string error;                     // why not
    std::string reason;                    // the platform's own words, when it would not open
    bool wantsUdevRule = false;            // refused for want of the udev rule's rights
    bool present = true;                   // false: no such device (any more)
    std::string identity = {};             // DeviceInfo::identity; empty when unknown
};

struct OpenedProgrammers {
    // In a stable order: the order given, else by device path (numbers in a
    // path compared as numbers, so sim:2 comes before sim:10). Programmer k
    // of a run is the k-th of these.
    std::vector<OpenedProgrammer> programmers;
    // Nothing to work on: no programmer at all was found (programmers empty),
    // or the selection was refused; `error` says which.
    bool noneFound = false;
    std::string error;
};

OpenedProgrammers OpenProgrammers(DeviceBackend& backend, const ProgrammerSelection& selection);

}  // namespace tarvex
