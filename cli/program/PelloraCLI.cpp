#include "cli/ConsoleProgram.h"
#include "shared/LoggedError.h"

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
        std::fprintf(stdout, "ERROR     [Pellora]      Unable to start the program: %s\n",
                     errorMessage(e).c_str());
        return 1;
    }
}
