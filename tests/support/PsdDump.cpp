/*
 * Test helpers that check PSD/PSB files through outside Python scripts. runProgram starts the
 * interpreter without a shell and sends its stdout and stderr to files. dumpPsd, compareDocuments
 * and compositesOf each build an argument list for one script and turn a bad exit status into
 * std::runtime_error carrying the script's stderr. readNpy loads the 2-D numpy arrays those
 * scripts leave behind, and PsdDump reads a record's channel back by looking up its file in
 * dump.json. copyWithGroupBlendKeys combines a structure-only dump with a byte search over the
 * file to rewrite chosen group blend keys.
 */
#include "tests/support/PsdDump.h"

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The current environment is passed on unchanged to the spawned program.
extern char** environ;

namespace PelloraTest
{

namespace fs = std::filesystem;

namespace
{
// Reads a whole file as raw bytes; it is used for .npy data, the ICC profile and script output
// alike.
std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

int runProgram(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile)
{
    // argv borrows the strings' buffers, so args must outlive the spawn; the final nullptr ends
    // the list, as exec expects.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 1 and 2 are opened on the given files, truncated, before it starts.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path and does not search PATH, so args must not be empty and
    // its first entry must name the program file.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error(std::string("Could not start ") + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure throws.
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    // A normal exit gives its status; death by a signal gives 128 plus the signal number, as
    // shells report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace
{

// Only the three sample types are specialised. '<' marks little-endian and '|' a single byte, so
// the descr check below rejects any other type or byte order.
template <typename T>
const char* npyDescr();
template <>
const char* npyDescr<uint8_t>() { return "|u1"; }
template <>
const char* npyDescr<uint16_t>() { return "<u2"; }
template <>
const char* npyDescr<float>() { return "<f4"; }
} // namespace

template <typename T>
std::vector<T> readNpy(const fs::path& file, size_t* width, size_t* height)
{
    const std::string bytes = readText(file);
    // At least ten bytes are needed: the six-byte magic, two version bytes and a two-byte length.
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0)
        throw std::runtime_error("Not a .npy file: " + file.string());
    const int major = static_cast<unsigned char>(bytes[6]);
    size_t headerLen = 0;
    size_t headerStart = 0;
    // Version 1 stores the header length in two little-endian bytes and starts the header at 10;
    // later versions use four bytes and start at 12. For example, bytes 8 and 9 of 0x76 and 0x00
    // give 118, so data starts at 128.
    if (major == 1)
    {
        headerLen = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
        headerStart = 10;
    }
    else
    {
        for (int i = 0; i < 4; ++i)
            headerLen |= static_cast<size_t>(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
        headerStart = 12;
    }
    const std::string header = bytes.substr(headerStart, headerLen);
    if (header.find(std::string("'descr': '") + npyDescr<T>() + "'") == std::string::npos)
        throw std::runtime_error("Unexpected sample type in " + file.string() + ": " + header);
    // Only row-major order is accepted, since the samples are copied straight into rows.
    if (header.find("'fortran_order': False") == std::string::npos)
        throw std::runtime_error("Fortran order in " + file.string());
    const auto shapePos = header.find("'shape': (");
    size_t h = 0, w = 0;
    // The shape is read as (rows, columns), so h comes first; a 1-D shape fails the match.
    if (shapePos == std::string::npos ||
        std::sscanf(header.c_str() + shapePos, "'shape': (%zu, %zu)", &h, &w) != 2)
        throw std::runtime_error("Unexpected shape in " + file.string() + ": " + header);
    const size_t dataStart = headerStart + headerLen;
    // The rest of the file must hold exactly h*w samples; for example, 3 rows of 4 uint16 need 24
    // bytes. Extra bytes fail as well as missing ones.
    if (bytes.size() - dataStart != h * w * sizeof(T))
        throw std::runtime_error("Truncated .npy file " + file.string());
    std::vector<T> result(h * w);
    std::memcpy(result.data(), bytes.data() + dataStart, h * w * sizeof(T));
    // Width and height are optional outputs.
    if (width)
        *width = w;
    if (height)
        *height = h;
    return result;
}

// The template is defined here, so only these three types can be used from other files.
template std::vector<uint8_t> readNpy<uint8_t>(const fs::path&, size_t*, size_t*);
template std::vector<uint16_t> readNpy<uint16_t>(const fs::path&, size_t*, size_t*);
template std::vector<float> readNpy<float>(const fs::path&, size_t*, size_t*);

template <typename T>
std::vector<T> PsdDump::pixels(size_t recordIndex, int channelId) const
{
    // records().at and at("channels") throw when the index or key is missing.
    for (const auto& channel : records().at(recordIndex).at("channels"))
    {
        if (channel.at("id").get<int>() != channelId)
            continue;
        // A null file yields an empty vector rather than an error.
        if (channel.at("file").is_null())
            return {};
        // The file name in dump.json is relative to the dump folder; the width and height are not
        // reported.
        return readNpy<T>(folder / channel.at("file").get<std::string>());
    }
    // This is reached only when no channel has the id.
    throw std::runtime_error("Record " + std::to_string(recordIndex) + " has no channel " + std::to_string(channelId));
}

template std::vector<uint8_t> PsdDump::pixels<uint8_t>(size_t, int) const;
template std::vector<uint16_t> PsdDump::pixels<uint16_t>(size_t, int) const;
template std::vector<float> PsdDump::pixels<float>(size_t, int) const;

std::vector<uint8_t> PsdDump::icc() const
{
    // No icc.bin means no profile.
    if (!fs::exists(folder / "icc.bin"))
        return {};
    const std::string bytes = readText(folder / "icc.bin");
    return {bytes.begin(), bytes.end()};
}

PsdDump dumpPsd(const fs::path& file, bool withPixels, fs::path outFolder)
{
    // concat appends to the whole name, so "doc.psd" gives "doc.psd.dump".
    if (outFolder.empty())
        outFolder = fs::path(file).concat(".dump");
    // The folder is emptied first, so files from an earlier dump cannot be read as this one's.
    fs::remove_all(outFolder);
    fs::create_directories(outFolder);
    std::vector<std::string> args{PELLORA_PYTHON, std::string(PELLORA_TESTS_DIR) + "/support/psd_dump.py", file.string(),
                                  outFolder.string()};
    // This flag tells the script to skip pixel data.
    if (!withPixels)
        args.emplace_back("--no-pixels");
    // The script's stdout and stderr are kept in the dump folder.
    const int status = runProgram(args, outFolder / "stdout.txt", outFolder / "stderr.txt");
    if (status != 0)
        throw std::runtime_error("psd-tools could not read " + file.string() + " (exit " + std::to_string(status) +
                                 "):\n" + readText(outFolder / "stderr.txt"));
    PsdDump dump;
    dump.folder = outFolder;
    dump.json = nlohmann::json::parse(readText(outFolder / "dump.json"));
    return dump;
}

std::string compareDocuments(const fs::path& a, const fs::path& b, bool withComposite)
{
    // Both files sit beside a and are overwritten by the next comparison of a.
    const fs::path out = fs::path(a).concat(".compare.txt");
    const fs::path err = fs::path(a).concat(".compare.err");
    std::vector<std::string> args{PELLORA_PYTHON, std::string(PELLORA_TESTS_DIR) + "/support/psd_compare.py", a.string(),
                                  b.string()};
    if (!withComposite)
        args.emplace_back("--no-composite");
    const int status = runProgram(args, out, err);
    // Exit 0 means the documents read the same and 1 that they differ; any other status is a
    // failure of the script.
    if (status != 0 && status != 1)
        throw std::runtime_error("psd-tools could not compare " + a.string() + " and " + b.string() + " (exit " +
                                 std::to_string(status) + "):\n" + readText(err));
    // Stdout holds the differences only when the status is 1.
    return status == 0 ? std::string() : readText(out);
}

std::vector<PsdComposite> compositesOf(const fs::path& file, const std::vector<std::vector<std::string>>& shown)
{
    // A process-wide counter gives each call its own prefix, such as "doc.psd.composite0_", so
    // calls on the same file, even from several threads, do not overwrite each other's outputs.
    static std::atomic<unsigned> serial{0};
    const std::string prefix = fs::path(file).concat(".composite" + std::to_string(serial++) + "_").string();
    std::vector<std::string> args{PELLORA_PYTHON, std::string(PELLORA_TESTS_DIR) + "/support/psd_composite.py",
                                  file.string(), prefix};
    for (const auto& names : shown)
    {
        // Each name ends with a newline and each list becomes one argument, so names may contain
        // blanks; an empty list becomes an empty argument.
        std::string joined;
        for (const auto& name : names)
            joined += name + "\n";
        args.push_back(joined);
    }
    const int status = runProgram(args, prefix + "out.txt", prefix + "err.txt");
    if (status != 0)
        throw std::runtime_error("psd-tools could not composite " + file.string() + " (exit " +
                                 std::to_string(status) + "):\n" + readText(prefix + "err.txt"));
    std::vector<PsdComposite> composites(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
    {
        size_t columns = 0;
        // Each array has one row per pixel row and four floats per pixel, so 40 columns mean a
        // width of 10.
        composites[i].rgba = readNpy<float>(prefix + std::to_string(i) + ".npy", &columns, &composites[i].height);
        composites[i].width = columns / 4;
    }
    return composites;
}

std::vector<std::string> differingFields(const std::string& differences)
{
    std::vector<std::string> fields;
    std::istringstream lines(differences);
    for (std::string line; std::getline(lines, line);)
    {
        // The field ends at the first blank after ": "; when there is none, substr with npos keeps
        // the whole line. So "Render/Diffuse: blend_mode x" gives "Render/Diffuse: blend_mode".
        const size_t colon = line.find(": ");
        fields.push_back(colon == std::string::npos ? line : line.substr(0, line.find(' ', colon + 2)));
    }
    return fields;
}

size_t copyWithGroupBlendKeys(const fs::path& file, const fs::path& copy, const std::string& oldKey,
                              const std::string& newKey, const std::set<std::string>& groups)
{
    // Equal four-character keys make each replace keep the file's length, so no offset elsewhere
    // shifts.
    if (oldKey.size() != 4 || newKey.size() != 4)
        throw std::invalid_argument("blend keys have four characters");
    // Every group's record carries one such block, in the order of the records.
    std::vector<std::string> groupRecords;
    // Its own folder: a dump of `file` the caller holds stays whole.
    const PsdDump dump = dumpPsd(file, false, fs::path(copy).concat(".groups.dump"));
    // Records with a section whose type is not 3 are collected, in record order, from a dump made
    // without pixels.
    for (const auto& record : dump.records())
        if (!record.at("section").is_null() && record.at("section").at("type") != 3)
            groupRecords.push_back(record.at("name").get<std::string>());
    std::string bytes = readText(file);
    // "lsct", length 12, the section type (open or closed folder), "8BIM", the blend key.
    const std::string tag("lsct\0\0\0\x0c", 8);
    // changed counts only the blocks actually rewritten.
    size_t changed = 0;
    size_t group = 0;
    // group advances on every block found, skipped or not, so the n-th block stays paired with the
    // n-th group record; each search resumes one byte after the last match.
    for (size_t at = bytes.find(tag); at != std::string::npos; at = bytes.find(tag, at + 1), ++group)
    {
        // The key lies 16 bytes past the start of the tag; for example, a tag at 1000 puts the key
        // at 1016.
        const size_t key = at + tag.size() + 8;
        if (group >= groupRecords.size())
            throw std::runtime_error("more section blocks than the " + std::to_string(groupRecords.size()) + " group records in " + file.string());
        // A block is left as it is when it runs past the end, lacks "8BIM" before the key, holds
        // another key, or belongs to a group not named.
        if (key + 4 > bytes.size() || bytes.compare(key - 4, 4, "8BIM") != 0 || bytes.compare(key, 4, oldKey) != 0 ||
            !groups.contains(groupRecords[group]))
            continue;
        bytes.replace(key, 4, newKey);
        ++changed;
    }
    // The copy is written even when no block changed.
    std::ofstream(copy, std::ios::binary) << bytes;
    return changed;
}

} // namespace PelloraTest
