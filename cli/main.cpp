/*
 * Prepares the console for UTF-8, then hands arguments, standard streams and the system's
 * programmer backend to RunCli, whose result becomes the exit code.
 */
#include <iostream>

#include "cli/cli_commands.h"
#include "device/system_backend.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    tarvex::UseUtf8Console();
    const std::vector<std::string> args = tarvex::CommandLineArguments(argc, argv);
    const tarvex::cli::Console console{
        std::cout, std::cerr, std::cin, tarvex::StderrIsTerminal(), tarvex::StdinIsTerminal(),
        true};
    return tarvex::cli::RunCli(args, console, tarvex::MakeSystemDeviceBackend);
}
