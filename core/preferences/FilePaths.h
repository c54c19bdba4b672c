#pragma once

#include <filesystem>
#include <string>

// The document path for an input folder or file when the user gave none; logs the path it made.
std::filesystem::path generateDefaultOutputPath(std::filesystem::path input, std::string format);

// The same path, without a line in the log: for a caller that only asks which document a run
// would write.
std::filesystem::path defaultOutputPath(std::filesystem::path input, std::string format);
