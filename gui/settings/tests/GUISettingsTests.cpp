/*
 * Tests for how GUISettings reads a JSON preferences file, writes it back, reads it at start-up
 * and matches the shipped default file. Each test builds its input in a fresh TempDir and calls
 * read, write, writeOrWarn or readAtStartup. errorOf catches any raised error's text and
 * LogCapture records the log lines. Final values are copied through valuesOf and compared field by
 * field. The read test is table-driven: each Case carries the JSON, the expected values, the keys
 * that must warn and the expected error, with "{file}" standing for the path.
 */
#include "gui/settings/GUISettings.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include "core/foundation/Utility.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    using GUI::GUISettings;
    using PelloraTest::LogCapture;
    using PelloraTest::TempDir;
    using PelloraTest::errorOf;

    // Reads the whole file in binary mode, so byte-exact comparisons see every newline and space
    // exactly as written.
    std::string slurp(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration.
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    void put(const std::filesystem::path& path, const std::string& text)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the next read; opening it truncates any earlier content.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Member defaults equal a fresh GUISettings, so a case whose expected values are {}, or that
    // leaves fields out, expects the untouched defaults, WriteFormat "psb" included.
    struct Values
    {
        int32_t resolution = 1920;
        float scaling = 1.0f;
        bool showPreferences = false;
        bool showLog = false;
        std::string writeFormat = "psb";
    };

    Values valuesOf(const GUISettings& settings)
    {
        // Resolution is read with load(), the others directly; copying them into one plain struct
        // lets every test compare them the same way.
        return {settings.Resolution.load(), settings.Scaling, settings.ShowPreferences, settings.ShowLog,
                settings.WriteFormat};
    }

    // Reading starts from the defaults; missing keys warn and keep them, wrong types raise.
    TEST(GUISettingsRead, KeysTypesAndFallbacks)
    {
        struct Case
        {
            const char* name;
            std::string json;
            Values expected;
            // Order matters: it is compared with a list built in the order Resolution, Scaling,
            // ShowPreferences, ShowLog, then WriteFormat.
            std::vector<std::string> warnedKeys;
            std::string error; // text of the raised error; empty when none
        };
        // Worked clamps: Scaling 0.05 or -3 becomes 0.5 and 1e10 becomes 4.0. Resolution 1000.7
        // truncates to 1000, -1000.7 to -1000, and true gives 1. 4294967312 saturates to INT32_MAX
        // instead of wrapping to 16. Keys are read in order and a raise stops there: "null
        // scaling" keeps Resolution 5 and warns nothing after it, while "number as boolean" first
        // warns Resolution and Scaling.
        const Case cases[] = {
            {"only resolution", R"({"Resolution": 2560})", {2560, 1.0f, false, false},
             {"Scaling", "ShowPreferences", "ShowLog"}, ""},
            {"all keys, any order, extra ignored",
             R"({"ShowLog": true, "Extra": [1], "Scaling": 1.5, "ShowPreferences": true, "Resolution": 3840, "Version": "9"})",
             {3840, 1.5f, true, true}, {}, ""},
            {"scaling below the least", R"({"Scaling": 0.05})", {1920, 0.5f, false, false},
             {"Resolution", "ShowPreferences", "ShowLog"}, ""},
            {"negative scaling", R"({"Scaling": -3})", {1920, 0.5f, false, false},
             {"Resolution", "ShowPreferences", "ShowLog"}, ""},
            // A font atlas of that size would never fit a texture: the program would not start.
            {"scaling above the largest", R"({"Scaling": 1e10})", {1920, 4.0f, false, false},
             {"Resolution", "ShowPreferences", "ShowLog"}, ""},
            {"scaling from booleans", R"({"Scaling": true, "Resolution": false})", {0, 1.0f, false, false},
             {"ShowPreferences", "ShowLog"}, ""},
            {"fraction truncated", R"({"Resolution": 1000.7})", {1000, 1.0f, false, false},
             {"Scaling", "ShowPreferences", "ShowLog"}, ""},
            {"negative fraction toward zero", R"({"Resolution": -1000.7})", {-1000, 1.0f, false, false},
             {"Scaling", "ShowPreferences", "ShowLog"}, ""},
            {"boolean resolution", R"({"Resolution": true})", {1, 1.0f, false, false},
             {"Scaling", "ShowPreferences", "ShowLog"}, ""},
            {"huge values saturate", R"({"Resolution": 1e300, "Scaling": 1e300})", {INT32_MAX, 4.0f, false, false},
             {"ShowPreferences", "ShowLog"}, ""},
            {"huge integers saturate", R"({"Resolution": 4294967312})", {INT32_MAX, 1.0f, false, false},
             {"Scaling", "ShowPreferences", "ShowLog"}, ""},
            {"huge negative saturates", R"({"Resolution": -1e300})", {INT32_MIN, 1.0f, false, false},
             {"Scaling", "ShowPreferences", "ShowLog"}, ""},
            {"root not an object", R"([1, 2])", {}, {"Resolution", "Scaling", "ShowPreferences", "ShowLog"}, ""},
            {"string resolution", R"({"Resolution": "big"})", {}, {},
             "Unable to read 'Resolution' key from '{file}': type must be number, but is string"},
            {"null scaling", R"({"Resolution": 5, "Scaling": null})", {5, 1.0f, false, false}, {},
             "Unable to read 'Scaling' key from '{file}': type must be number, but is null"},
            {"number as boolean", R"({"ShowPreferences": 1})", {}, {"Resolution", "Scaling"},
             "Unable to read 'ShowPreferences' key from '{file}': type must be boolean, but is number"},
            {"object as boolean", R"({"ShowLog": {}})", {}, {"Resolution", "Scaling", "ShowPreferences"},
             "Unable to read 'ShowLog' key from '{file}': type must be boolean, but is object"},
            {"comments are not JSON", "{\"Resolution\": 5 /* five */}", {}, {}, "[json.exception.parse_error.101]"},
            {"empty file", "", {}, {}, "[json.exception.parse_error.101]"},
            {"nested 100,000 deep", std::string(100000, '[') + std::string(100000, ']'), {}, {},
             "File is not a valid json: '{file}': JSON nested deeper than 512 levels"},
            {"deep inside a key", R"({"Resolution": 5, "Extra": )" + std::string(600, '[') + std::string(600, ']') + "}",
             {}, {}, "File is not a valid json: '{file}': JSON nested deeper than 512 levels"},
            // The format of the last write: a file of an earlier version has none, without a word.
            {"write format", R"({"Resolution": 5, "Scaling": 1, "ShowPreferences": true, "ShowLog": true, "WriteFormat": "psd"})",
             {5, 1.0f, true, true, "psd"}, {}, ""},
            {"unknown write format", R"({"Resolution": 5, "Scaling": 1, "ShowPreferences": true, "ShowLog": true, "WriteFormat": "tif"})",
             {5, 1.0f, true, true, "psb"}, {"WriteFormat"}, ""},
            {"write format not a string", R"({"WriteFormat": 1})", {}, {"Resolution", "Scaling", "ShowPreferences", "ShowLog"},
             "Unable to read 'WriteFormat' key from '{file}': type must be string, but is number"},
        };
        // WriteFormat is left out because a missing WriteFormat is silent; only an unknown value
        // warns, and that is checked separately.
        const char* keys[] = {"Resolution", "Scaling", "ShowPreferences", "ShowLog"};
        for (const Case& c : cases)
        {
            // Names the failing case in gtest output, since all cases share one test body.
            SCOPED_TRACE(c.name);
            // A new directory for each case keeps one case's file from being read by the next.
            TempDir dir;
            put(dir / "GUISettings.json", c.json);
            GUISettings settings;
            LogCapture log;
            // errorOf returns the text of whatever read raised, or "" when it returned normally,
            // as the no-error branch expects.
            const std::string error = errorOf([&] { settings.read(dir / "GUISettings.json"); });
            std::string expectedError = c.error;
            // Replaces the first "{file}" (6 characters) with the real path. Cases with no
            // placeholder keep their text unchanged.
            if (const size_t at = expectedError.find("{file}"); at != std::string::npos)
                expectedError.replace(at, 6, (dir / "GUISettings.json").string());
            // Three kinds of expected error: none; a text starting with '[' is the JSON library's
            // own message, matched only as a prefix; any other must be both logged as an Error and
            // contained in the raised text.
            if (c.error.empty())
                EXPECT_EQ(error, "");
            else if (c.error.starts_with('['))
                EXPECT_EQ(error.rfind(expectedError, 0), 0u) << error; // the JSON library's own
            else
            {
                EXPECT_TRUE(log.has(LogLevel::Error, expectedError)) << error;
                EXPECT_NE(error.find(expectedError), std::string::npos) << error;
            }

            const Values got = valuesOf(settings);
            EXPECT_EQ(got.resolution, c.expected.resolution);
            // EXPECT_FLOAT_EQ allows the few-ULP differences that parsing a double into a float
            // can leave.
            EXPECT_FLOAT_EQ(got.scaling, c.expected.scaling);
            EXPECT_EQ(got.showPreferences, c.expected.showPreferences);
            EXPECT_EQ(got.showLog, c.expected.showLog);
            EXPECT_EQ(got.writeFormat, c.expected.writeFormat);

            // Collects the warnings actually logged, in the same fixed order as warnedKeys, so
            // that a missing, extra or misplaced warning fails the comparison.
            std::vector<std::string> warned;
            for (const char* key : keys)
                if (log.has(LogLevel::Warning, "Unable to read '" + std::string(key) +
                                                   "' key from the preferences, reverting to defaults"))
                    warned.push_back(key);
            // The only expected WriteFormat warning names the rejected 'tif', the path and the
            // kept 'psb'.
            if (log.has(LogLevel::Warning, "Unknown 'WriteFormat' 'tif' in '" + (dir / "GUISettings.json").string() +
                                               "', keeping 'psb'"))
                warned.push_back("WriteFormat");
            EXPECT_EQ(warned, c.warnedKeys);
            // The count makes sure no warning beyond the matched ones was logged.
            EXPECT_EQ(log.count(LogLevel::Warning), static_cast<int>(c.warnedKeys.size()));
            // Every captured line, of any level, must contain "GUIPreferences".
            for (const LogEntry& entry : log.entries())
                EXPECT_NE(entry.line.find("GUIPreferences"), std::string::npos) << entry.line;
        }
    }

    // A path that is not a regular file, or whose name does not end exactly in lowercase ".json",
    // is an error even when its content is valid JSON.
    TEST(GUISettingsRead, UnreadableFileAndWrongExtensionAreErrors)
    {
        TempDir dir;
        // All these files hold the same valid content, so only the name can cause the refusal.
        for (const char* name : {"settings.txt", "settings", "settings.", "settings.JSON", "settings.json.bak"})
            put(dir / name, R"({"Resolution": 7})");
        // A directory named with ".json" shows that the extension alone does not make a path
        // readable.
        std::filesystem::create_directory(dir / "folder.json");

        struct Case
        {
            std::filesystem::path path;
            std::string message;
        };
        const Case cases[] = {
            {dir / "folder.json", "Unable to read 'GUISettings.json' from '" + (dir / "folder.json").string() +
                                      "': it is a folder, not a regular file"},
            {dir / "fifo.json", "Unable to read 'GUISettings.json' from '" + (dir / "fifo.json").string() +
                                    "': it is a FIFO, not a regular file"},
        };
        // Read, a FIFO would hold the program before its window for as long as nothing writes into it.
        PelloraTest::Fifo fifo(dir / "fifo.json");
        std::vector<Case> all(std::begin(cases), std::end(cases));
        for (const char* name : {"settings.txt", "settings", "settings.", "settings.JSON", "settings.json.bak"})
            all.push_back({dir / name, "File is not a valid json: '" + (dir / name).string() + "'"});

        for (const Case& c : all)
        {
            SCOPED_TRACE(c.path.string());
            GUISettings settings;
            LogCapture log;
            const std::string error = errorOf([&] { settings.read(c.path); });
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_TRUE(log.has(LogLevel::Error, c.message));
            // None of these refusals may carry the "Was the file moved?" hint.
            EXPECT_FALSE(log.has(LogLevel::Error, "Was the file moved?"));
            // The 7 in the files is never applied, so Resolution stays at its default.
            EXPECT_EQ(settings.Resolution.load(), 1920);
        }
        // Passes only if the FIFO was refused without opening it.
        EXPECT_FALSE(fifo.waitedOn());
    }

    // A first start finds no file: the defaults, one Info line and no question.
    TEST(GUISettingsRead, NoFileIsAFirstStart)
    {
        TempDir dir;
        // The Preferences folder itself does not exist, the usual case on a first start.
        const std::filesystem::path missing = dir / "Preferences" / "GUISettings.json";
        GUISettings settings;
        // Set beforehand to show that a missing file leaves current values in place rather than
        // resetting them to defaults.
        settings.Scaling = 2.0f;
        LogCapture log;
        bool read = true;
        // A missing file raises nothing; read reports it only by returning false.
        EXPECT_EQ(errorOf([&] { read = settings.read(missing); }), "");
        EXPECT_FALSE(read);
        EXPECT_EQ(settings.Scaling, 2.0f);
        EXPECT_EQ(log.count(LogLevel::Warning), 0);
        EXPECT_EQ(log.count(LogLevel::Error), 0);
        EXPECT_TRUE(log.has(LogLevel::Info, "No 'GUISettings.json' at '" + missing.string() +
                                                "', the GUI starts with its defaults"));
    }

    // Byte-exact output: Version first, the five keys in their order, 4-space indent, one newline.
    TEST(GUISettingsWrite, FixedKeyOrderAndExactBytes)
    {
        TempDir dir;
        // The input has no WriteFormat and no Version, yet both appear in the output below.
        put(dir / "in.json", R"({"ShowLog": false, "Scaling": 1.1, "ShowPreferences": true, "Resolution": 2560})");
        GUISettings settings;
        settings.read(dir / "in.json");
        settings.write(dir / "out.json");
        // Scaling 1.1 was stored as a float and is written as its widened double,
        // 1.100000023841858.
        EXPECT_EQ(slurp(dir / "out.json"), "{\n"
                                           "    \"Version\": \"0.1.0\",\n"
                                           "    \"Resolution\": 2560,\n"
                                           "    \"Scaling\": 1.100000023841858,\n"
                                           "    \"ShowPreferences\": true,\n"
                                           "    \"ShowLog\": false,\n"
                                           "    \"WriteFormat\": \"psb\"\n"
                                           "}\n");

        // Written values read back unchanged, and overwriting truncates the old file.
        put(dir / "out.json", std::string(4096, ' '));
        // These values are written over a file padded with 4096 spaces and then read back by a
        // second object.
        settings.Scaling = 0.75f;
        settings.Resolution = INT32_MAX;
        settings.WriteFormat = "psd";
        settings.write(dir / "out.json");
        GUISettings again;
        again.read(dir / "out.json");
        EXPECT_EQ(again.Resolution.load(), INT32_MAX);
        EXPECT_EQ(again.Scaling, 0.75f);
        EXPECT_EQ(again.WriteFormat, "psd");
        // ShowPreferences true survives from in.json through the write and the new read.
        EXPECT_TRUE(again.ShowPreferences);
        EXPECT_EQ(slurp(dir / "out.json").back(), '\n');
        // No run of leftover padding remains, so the write truncated the old content.
        EXPECT_EQ(slurp(dir / "out.json").find("  \n"), std::string::npos);

        // A scaling out of bounds in memory is written within them.
        for (const auto& [scaling, text] : {std::pair{9.0f, "\"Scaling\": 4.0,"}, std::pair{0.0f, "\"Scaling\": 0.5,"}})
        {
            // Worked values: 9.0 in memory is written as 4.0 and 0.0 as 0.5, the same bounds that
            // reading enforces.
            settings.Scaling = scaling;
            settings.write(dir / "out.json");
            EXPECT_NE(slurp(dir / "out.json").find(text), std::string::npos) << slurp(dir / "out.json");
        }
    }

    TEST(GUISettingsWrite, UnwritablePathIsNotReported)
    {
        TempDir dir;
        GUISettings settings;
        LogCapture log;
        // write neither raises nor logs; its failure shows only in its return value.
        EXPECT_EQ(errorOf([&] { settings.write(dir / "no" / "such" / "GUISettings.json"); }), "");
        EXPECT_TRUE(log.entries().empty());
    }

    // At close a file that cannot be written is logged with the reason; the program still ends.
    TEST(GUISettingsWrite, FailureAtCloseIsLogged)
    {
        TempDir dir;
        std::filesystem::create_directory(dir / "taken.json");
        // The first two reasons come from the operating system; the FIFO reason is the program's
        // own check.
        const std::pair<std::filesystem::path, std::string> cases[] = {
            {dir / "no" / "such" / "GUISettings.json", "No such file or directory"},
            {dir / "taken.json", "Is a directory"},
            {dir / "fifo.json", "it is a FIFO, not a regular file"},
        };
        // Written, a FIFO would hold the close for as long as nothing reads from it.
        PelloraTest::Fifo fifo(dir / "fifo.json");
        for (const auto& [path, reason] : cases)
        {
            SCOPED_TRACE(path.string());
            GUISettings settings;
            // write reports failure as false without logging; writeOrWarn then turns the same
            // failure into a Warning.
            EXPECT_FALSE(settings.write(path));
            LogCapture log;
            // writeOrWarn never raises, so closing the program goes on after a failed write.
            EXPECT_EQ(errorOf([&] { settings.writeOrWarn(path); }), "");
            EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to write GUI settings file '" + path.string() + "': " + reason));
        }
        EXPECT_FALSE(fifo.waitedOn());
        GUISettings settings;
        LogCapture log;
        // A successful write logs nothing, and reading the file back yields the defaults.
        settings.writeOrWarn(dir / "GUISettings.json");
        EXPECT_TRUE(log.entries().empty());
        GUISettings again;
        again.read(dir / "GUISettings.json");
        EXPECT_EQ(again.Resolution.load(), 1920);
    }

    // At start-up a bad file logs its Error and leaves every value as it was: the program goes on.
    TEST(GUISettingsStartup, BadFileKeepsTheDefaults)
    {
        TempDir dir;
        put(dir / "invalid.json", "{\"Resolution\": ");
        // Resolution and Scaling precede the bad ShowPreferences, yet none of them is kept at
        // start-up.
        put(dir / "halfway.json", R"({"Resolution": 640, "Scaling": 2, "ShowPreferences": "yes"})");
        put(dir / "good.json", R"({"Resolution": 640, "Scaling": 2, "ShowPreferences": true, "ShowLog": true})");
        put(dir / "deep.json", std::string(100000, '[') + std::string(100000, ']'));
        struct Case
        {
            std::filesystem::path path;
            bool read;
            std::string error;
        };
        const Case cases[] = {
            // The parser's reason, where it stopped and why.
            {dir / "invalid.json", false,
             "File is not a valid json: '" + (dir / "invalid.json").string() +
                 "': parse error at line 1, column 16: syntax error while parsing value - unexpected end of input"},
            {dir / "halfway.json", false,
             "Unable to read 'ShowPreferences' key from '" + (dir / "halfway.json").string() +
                 "': type must be boolean, but is string"},
            {dir / "deep.json", false,
             "File is not a valid json: '" + (dir / "deep.json").string() + "': JSON nested deeper than 512 levels"},
            {dir / "good.json", true, ""},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path.string());
            GUISettings settings;
            LogCapture log;
            bool read = false;
            // readAtStartup never raises; success or failure is only its return value plus an
            // Error line.
            EXPECT_EQ(errorOf([&] { read = settings.readAtStartup(c.path); }), "");
            EXPECT_EQ(read, c.read);
            if (c.read)
            {
                // Only the good file changes values, and it applies them all.
                EXPECT_EQ(settings.Resolution.load(), 640);
                EXPECT_TRUE(settings.ShowLog);
                continue;
            }
            EXPECT_TRUE(log.has(LogLevel::Error, c.error));
            // After any failure every field, including those read before the bad key, stays at its
            // default.
            const Values got = valuesOf(settings);
            EXPECT_EQ(got.resolution, 1920);
            EXPECT_EQ(got.scaling, 1.0f);
            EXPECT_FALSE(got.showPreferences);
            EXPECT_FALSE(got.showLog);
            EXPECT_EQ(got.writeFormat, "psb");
        }
    }

    // The build ships the defaults beside the executable, written by the same writer.
    TEST(GUISettingsShipped, DefaultFileBesideTheExecutable)
    {
        // The shipped file must sit in a Preferences folder beside the executable, and
        // GUISettings::get() must point at it.
        const std::filesystem::path shipped = getExecutableDirectory() / "Preferences" / "GUISettings.json";
        ASSERT_TRUE(std::filesystem::exists(shipped));
        EXPECT_EQ(GUISettings::get().Path, shipped.string());
        TempDir dir;
        GUISettings defaults;
        defaults.write(dir / "GUISettings.json");
        // The shipped file must equal, byte for byte, what write produces from a fresh object, so
        // a change to a default or to the output format must also change the shipped file.
        EXPECT_EQ(slurp(shipped), slurp(dir / "GUISettings.json"));
    }
}
