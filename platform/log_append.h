#pragma once

#include <string>

namespace tarvex {

// Appends `line` and a line feed to the file `path` (UTF-8; made, with its
// folders, when missing), whole or not at all: several processes and threads
// may append at once, a short write is cut back off, and a file that does not
// end in a line feed gets one first. False with `error` set on failure.
bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error);

}  // namespace tarvex
