#pragma once

#include "cli/ArgumentList.h"

enum class RunMode
{
    Single,
    BatchFolders,
    BatchFiles,
};

// "--batch-files" wins over "-b" / "--batch" / "--batch-folders"; else one stack.
RunMode chooseRunMode(const ArgumentList& args);

// The whole console program: start-up lines, help, command line, one processing run.
// Returns 0 for help and success, 1 when the command line is refused or processing failed.
int runConsoleProgram(int argc, const char* const* argv);
