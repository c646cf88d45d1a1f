#pragma once

#include <string>
#include <vector>

namespace tarvex {

// The program's arguments as UTF-8, without the program name. On Windows they
// come from the wide command line, so Chinese file names survive whatever the
// ANSI code page is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes a Windows console show the UTF-8 that the program prints; nothing
// elsewhere.
void UseUtf8Console();

bool StdinIsTerminal();
bool StderrIsTerminal();

// `text` made safe to print on a terminal: control bytes (C0, DEL and the C1
// controls of UTF-8) are shown as \xNN, so that a stored name cannot move
// the cursor, clear the screen or start an escape sequence.
std::string TerminalSafe(const std::string& text);

}  // namespace tarvex
