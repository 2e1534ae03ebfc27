/*
 * Builds shell command lines and runs them through std::system, which waits for each to finish.
 */
#include "Peers.h"

#include <cstdlib>

#include "Files.h"

namespace tztest {

std::string Quoted(const std::string& Path)
{
    return "'" + Path + "'";
}

bool Succeeds(const std::string& Command)
{
    // The parentheses make the redirection cover the whole of a compound command.
    return std::system(("(" + Command + ") > /dev/null 2>&1").c_str()) == 0;
}

std::string FailureOf(const std::string& Command, const std::string& ErrorFile)
{
    const int status = std::system(("(" + Command + ") 2> " + Quoted(ErrorFile)).c_str());
    // This is the raw status from std::system: on Linux, exit code 1 shows as 256.
    return status == 0 ? "" : "status " + std::to_string(status) + ": " + ReadFile(ErrorFile);
}

std::string PythonCommand(const std::string& Script, const std::string& Mode, const Pairs& Files)
{
    std::string command = "python3 " + Quoted(Script) + " " + Mode;
    for (const auto& [in, out] : Files)
        command += " " + Quoted(in) + " " + Quoted(out);
    return command;
}

}  // namespace tztest
