#pragma once

#include "core/preferences/AOVPreference.h"
#include "core/preferences/SettingsPreference.h"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A preferences file's version; the default is this program's.
struct PreferencesVersion
{
    int32_t major = 1;
    int32_t minor = 3;
    int32_t patch = 0;

    // Reads a text of three numbers joined by "." as earlier releases did (see parseVersionPiece);
    // raises, naming the piece, on one that is not.
    static PreferencesVersion parse(const std::string& text);
    std::string toString() const;

    auto operator<=>(const PreferencesVersion&) const = default;
};

// The process-wide preferences.
//
// Nothing here locks: front ends apply changes only while no load, batch or
// write task reads the preferences.
class Preferences
{
public:
    static Preferences& getInstance();

    Preferences() = default;

    // Never raises: any failure ends in the factory preferences, with a Warning giving its cause
    // (and `refused` set when a file was there). A file of an earlier version is read as its
    // release read it (see readFile), with one Info line.
    void read(std::filesystem::path path);
    // For a file the user named: one that cannot be used is an Error naming it and the cause
    // (raised), and the preferences are the factory ones.
    void readRequired(std::filesystem::path path);
    // Never raises; an existing file is replaced only by a complete new one. False (with the
    // reason in the log, and in `failure` when given) when nothing was written.
    bool write(std::filesystem::path path, std::string* failure = nullptr);
    void reset();
    void loadDefaults();
    // What the AOV definitions lack for a load to read every pass ("has no AOV definition of
    // type 'LrBeauty' ..."): a definition of the beauty and one of passes nothing else matches.
    std::optional<std::string> missingAOVDefinition() const;
    // The definition a pass `name` that no Match entry takes goes to where its stack has no other
    // beauty: for preferences of a file written before 1.3.0 and a name the factory Beauty
    // definition matches since, that definition (a beauty definition named "Beauty"), else the
    // first beauty definition. Nothing otherwise.
    std::optional<AOVKey> beautyByName(std::string_view name) const;
    // Where a beauty that no Match entry names goes: the factory Beauty definition where it is of
    // type LrBeauty, else the first beauty definition; nothing without one.
    std::optional<AOVKey> beautyKey() const;

    // A file that read() found and could not use: the preferences in force are the factory ones,
    // and a write to its path would replace what the user may still want.
    struct RefusedFile
    {
        std::filesystem::path path;
        // Why it could not be used, as the fall-back's Warning gives it.
        std::string reason;
        // What it held then; none when it could not be read at all.
        std::optional<std::string> bytes;
    };
    // Set by read() when it fell back from a file that was there; a read that used its file, and
    // a write to the refused file's path, clear it.
    std::optional<RefusedFile> refused;

    std::string path{"Preferences/Settings.json"};
    // The version of the preferences held: this program's, or that of a file of an earlier version
    // whose meaning differs at this one. write() writes it, this program's once they mean the same.
    PreferencesVersion version;
    SettingsPreference settings;
    AOVsPreference aovs;
    LayersPreference layers;

private:
    // Raises whatever stops the file from being used.
    void readFile(const std::filesystem::path& path);
    // The names the factory Beauty definition matches since 1.3.0 that no Match entry takes.
    std::vector<std::string> untakenBeautyNames() const;
};
