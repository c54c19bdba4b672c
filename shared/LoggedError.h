#pragma once

#include <stdexcept>

// An exception whose line is in the log already: whoever catches it has nothing left to print.
// Only the loggers raise it (the core's and the document library's, each its own kind); any other
// exception, std::runtime_error and its kin from the standard library or OpenColorIO included,
// still lacks its line.
class LoggedError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
