#include <unistd.h>

#include <iostream>

#include "cli/cli_commands.h"
#include "device/system_backend.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tarvex::cli::Console console{std::cout, std::cerr, std::cin, isatty(STDERR_FILENO) == 1,
                                       isatty(STDIN_FILENO) == 1};
    return tarvex::cli::RunCli(args, console, tarvex::MakeSystemDeviceBackend);
}
