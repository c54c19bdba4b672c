#pragma once

#include <cstdint>
#include <filesystem>

namespace GUI
{
    // Dear ImGui's window layout file ("Pellora.ini"), read and written here instead of by Dear
    // ImGui (whose IniFilename stays null): a file too large to be a layout is not loaded, and
    // a failed write is logged. Needs the current Dear ImGui context; GUI thread only.
    class LayoutFile
    {
    public:
        // A layout of this program's few windows takes about a kilobyte. Dear ImGui finds each
        // entry by a linear search while loading, so n entries cost n * n steps: 64 KiB of them
        // load in a tenth of a second, 1 MiB takes tens of seconds.
        static constexpr uintmax_t kMaxBytes = 64u << 10;

        explicit LayoutFile(std::filesystem::path path) : m_Path(std::move(path)) {}

        // Before the first frame: hands the file to Dear ImGui. A missing file gives the
        // first-use layout; an unreadable one (a FIFO is never waited on) or one over kMaxBytes
        // too, with a Warning.
        void Load();
        // After a frame: writes the layout when Dear ImGui asks for it (a few seconds after a
        // change). The first of a row of failures is logged.
        void SaveIfWanted();
        // At close: writes the layout, logging a failure. Nothing is written before Load, so
        // a program that failed to start keeps the user's layout.
        void Save();

        const std::filesystem::path& Path() const { return m_Path; }

    private:
        void Write(bool reportFailure);

        std::filesystem::path m_Path;
        bool m_Loaded = false;
        bool m_LastWriteFailed = false;
    };
}
