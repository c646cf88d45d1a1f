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

}  // namespace tarvex
