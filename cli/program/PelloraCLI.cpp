#include "cli/ConsoleProgram.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try
    {
        return runConsoleProgram(argc, argv);
    }
    catch (const std::exception& e)
    {
        // A memory limit too small for the program itself: not even its log could start.
        std::fprintf(stdout, "ERROR     [Pellora]      Unable to start the program: %s\n", e.what());
        return 1;
    }
}
