#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// The listing of render files: the one walk of folders behind a stack, a folders batch and a
// files batch.
//
// A render file is a regular file, or a link to one, whose extension (from the last '.' of its
// name; a name whose only '.' leads has none) is a listed one, in any case (hasListedExtension). Entries are taken in
// the order of their names. A listing passes over, each with a Warning (module "File"):
// - anything else named like a render file, named by its kind: a FIFO, a device or a socket
//   (never opened), a folder where no folder is taken;
// - a link that leads nowhere;
// - a link to a folder: it is never followed, as it leads outside the listed folder, to the
//   listed folder itself or to a folder the walk reaches by its own path; the Warning says where;
// - a subfolder that cannot be read (another user's, say), and an entry whose kind cannot be told.
// The listed folder itself that cannot be listed raises its file-system error.

// Whether the extension of `path` is one of `extensions`, letters compared without regard to case.
bool hasListedExtension(const std::filesystem::path& path, const std::vector<std::string>& extensions);

// The render files of `path`: `path` itself when it is a file; else those of the folder and,
// with `recursive`, of its subfolders, a subfolder's files in the place of the subfolder.
std::vector<std::filesystem::path> listRenderFiles(const std::filesystem::path& path,
                                                   const std::vector<std::string>& extensions, bool recursive);

// Whether listRenderFiles(folder, extensions, true) would list a file. Logs nothing and stops at
// the first; raises as that listing does.
bool holdsRenderFile(const std::filesystem::path& folder, const std::vector<std::string>& extensions);

// The items of a batch of `root`: its subfolders (`folders`) or its render files, in the order
// of their names. With `warn` false nothing is logged.
std::vector<std::filesystem::path> listBatchItems(const std::filesystem::path& root, bool folders,
                                                  const std::vector<std::string>& extensions, bool warn = true);

// Where several files of a stack could each take one place (the beauty, the top of layers of one
// name), the one nearest the stack's folder takes it, and among equally near ones the first
// listed (its path sorts first). pathDepth is the measure of near; nearestFileReason says which
// rule decided, when `nearest` of the `count` files lie as near as the one chosen.
std::ptrdiff_t pathDepth(const std::filesystem::path& path);
const char* nearestFileReason(size_t nearest, size_t count);
