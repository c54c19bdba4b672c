#pragma once
// Native file dialogs through zenity: the program is found on PATH and run with a fixed argument
// vector, no shell. Exit status 0 gives the chosen path, 1 a cancel, anything else (or no
// program) an error whose text GetError returns. GUI thread only; each call blocks until the
// dialog closes.

#include <cstddef>
#include <span>
#include <string>

namespace GUI::FileDialog
{
    enum class Result
    {
        Okay,
        Cancel,
        Error,
    };

    // One filter: a display name and its extensions without dots, comma-separated ("psd,psb").
    struct FilterItem
    {
        std::string name;
        std::string spec;
    };

    Result Init();
    void Quit();

    // Folder picker. `defaultPath` may be empty.
    Result PickFolderU8(std::string& outPath, const std::string& defaultPath = {});
    // Open-file dialog with optional filters.
    Result OpenDialogU8(std::string& outPath, std::span<const FilterItem> filters = {},
                        const std::string& defaultPath = {});
    // Save dialog; an existing file is replaced only when the user agrees. A chosen name that does
    // not end in an extension of the filters ("shot010_v2.5" counts as bare) gets the first
    // extension of the filter the user picks in a second dialog, which starts on
    // `preferredFilter` (the only filter's without asking), and asks again before it replaces a file.
    Result SaveDialogU8(std::string& outPath, std::span<const FilterItem> filters = {},
                        const std::string& defaultPath = {}, const std::string& defaultName = {},
                        std::size_t preferredFilter = 0);

    // Why the last call returned Error.
    const std::string& GetError();
}
