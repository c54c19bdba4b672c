#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The document path for an input folder or file when the user gave none.
std::filesystem::path generateDefaultOutputPath(std::filesystem::path input, std::string format);

// Regular files directly in `folder` whose extension is listed, sorted by name.
std::vector<std::filesystem::path> listFilesWithExtensions(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& extensions);

// Regular files of `folder` and its subfolders whose extension is listed, sorted by name per folder,
// a subfolder's files in the place of the subfolder. Each real folder is walked once.
void collectFilesRecursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out,
                           const std::vector<std::string>& extensions);
