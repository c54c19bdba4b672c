#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The document path for an input folder or file when the user gave none; `logged`: an Info line
// names it.
std::filesystem::path generateDefaultOutputPath(std::filesystem::path input, std::string format, bool logged = true);

// Regular files directly in `folder` whose extension is listed, sorted by name.
std::vector<std::filesystem::path> listFilesWithExtensions(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& extensions);

// Regular files of `folder` and its subfolders whose extension is listed, sorted by name per folder,
// a subfolder's files in the place of the subfolder. Each real folder is walked once.
void collectFilesRecursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out,
                           const std::vector<std::string>& extensions);

// Whether `folder` or a folder below it holds a regular file whose extension is listed, as
// collectFilesRecursive would find one; logs nothing and stops at the first.
bool holdsListedFile(const std::filesystem::path& folder, const std::vector<std::string>& extensions);

// Whether `path` is a symbolic link that leads to no file or folder (dangling, or a loop).
bool isDeadLink(const std::filesystem::path& path);

// The status of a listed entry, following links; none, with a Warning naming it, for a
// link that leads nowhere. Other failures raise.
std::optional<std::filesystem::file_status> listedStatus(const std::filesystem::directory_entry& entry);
