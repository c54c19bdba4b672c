#include "cli/ConsoleProgram.h"

int main(int argc, char** argv)
{
    return runConsoleProgram(argc, argv);
}
