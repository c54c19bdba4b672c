#include "core/stack/Batch.h"
#include "core/input/RenderFiles.h"
#include "core/stack/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

using namespace StackTest;

namespace
{
class BatchTest : public StackFixture
{
protected:
    void SetUp() override
    {
        StackFixture::SetUp();
        Preferences::getInstance().settings.OutBitDepth = 8;
        root = dir / "shots";
        fs::create_directories(root);
    }

    void writeBroken(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "not an image";
    }

    // Items of root in the order the batch walks them.
    std::vector<fs::path> listing(bool folders)
    {
        return listBatchItems(root, folders, Preferences::getInstance().settings.FileExtensions, false);
    }

    // Runs a folders batch of root, separate or combined, into a fresh log.
    void runFoldersBatch(CallbackPayload& payload, bool combine)
    {
        log.emplace();
        Preferences::getInstance().settings.CombineBatchFiles = combine;
        EXPECT_TRUE(processBatch(payload, root, "psd", true, false));
    }

    // Dumps go outside the batch root, where they would become batch items.
    PelloraTest::PsdDump dumpOf(const fs::path& file)
    {
        return PelloraTest::dumpPsd(file, false, dir / "dumps" / file.filename());
    }

    PelloraTest::TempDir dir;
    fs::path root;
};

std::vector<std::string> rootNames(const PelloraTest::PsdDump& dump)
{
    std::vector<std::string> names;
    for (const auto& node : dump.tree())
        names.push_back(node.at("name"));
    return names;
}
} // namespace

// Extensions compare in any case.
TEST_F(BatchTest, EntriesAreItemsByKindAndExtension)
{
    fs::create_directories(root / "folder");
    for (const char* name : {"a.exr", "b.EXR", ".exr", "c.tif"})
        std::ofstream(root / name) << "x";
    const std::vector<std::string> ext = {".exr"};
    struct Case
    {
        const char* name;
        bool folders;
        bool skipped;
    };
    for (const bool folders : {true, false})
    {
        const std::vector<fs::path> items = listBatchItems(root, folders, ext);
        for (const Case& c : std::vector<Case>{{"folder", true, false}, {"folder", false, true}, {"a.exr", true, true},
                                               {"a.exr", false, false}, {"b.EXR", false, false}, {".exr", false, true},
                                               {"c.tif", false, true}})
            if (c.folders == folders)
            {
                EXPECT_EQ(std::find(items.begin(), items.end(), root / c.name) == items.end(), c.skipped)
                    << c.name << " folders=" << c.folders;
            }
        EXPECT_EQ(items.size(), folders ? 1u : 2u);
    }
    EXPECT_THROW(listBatchItems(root / "missing", true, ext), fs::filesystem_error);
}

TEST_F(BatchTest, SeparateFoldersBatchWritesOneDocumentPerFolder)
{
    writeRender(root / "A", "shot", 8, 6);
    writeRender(root / "B", "shot", 8, 6);
    writeRender(root, "loose", 8, 6);
    CallbackPayload payload;
    EXPECT_TRUE(processBatch(payload, root, "psd", true, false));
    EXPECT_TRUE(fs::exists(root / "A" / "A.psd"));
    EXPECT_TRUE(fs::exists(root / "B" / "B.psd"));
    EXPECT_FALSE(fs::exists(root / "shots.psd"));
    EXPECT_EQ(payload.count.load(), 2u);
    EXPECT_EQ(payload.numElements.load(), 2u);
    EXPECT_FALSE(payload.busy);
    EXPECT_EQ(log->count(LogLevel::Info, "Batch 2/2: Finished writing of file: "), 1);
    EXPECT_EQ(rootNames(dumpOf(root / "A" / "A.psd")), std::vector<std::string>{"Render"});
}

TEST_F(BatchTest, CombinedFoldersBatchGathersEveryItemIntoOneDocument)
{
    Preferences::getInstance().settings.CombineBatchFiles = true;
    Preferences::getInstance().settings.OutBitDepth = 16;
    writeRender(root / "A", "shot", 16, 8);
    writeRender(root / "B", "shot", 10, 12);
    CallbackPayload payload;
    EXPECT_TRUE(processBatch(payload, root, "psb", true, false));
    EXPECT_FALSE(fs::exists(root / "A" / "A.psb"));
    const PelloraTest::PsdDump dump = dumpOf(root / "shots.psb");
    std::vector<std::string> names = rootNames(dump);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(dump.header().at("width"), 16);
    EXPECT_EQ(dump.header().at("height"), 12);
    EXPECT_EQ(dump.header().at("depth"), 16);
    EXPECT_EQ(payload.count.load(), 2u);
    EXPECT_EQ(log->count(LogLevel::Info, "Batch 2/2:  Finished processing of input path: "), 1);
    EXPECT_EQ(log->count(LogLevel::Info, "Started writing to file '" + (root / "shots.psb").string() + "'"), 1);
}

TEST_F(BatchTest, FilesBatchWritesBesideEachFileAndWarnsOnASharedOutput)
{
    Preferences::getInstance().settings.setFileExtensions({".exr", ".EXR"});
    writeRender(root, "one", 8, 6);
    const fs::path upper = writeRender(dir / "tmp", "one", 8, 6);
    fs::rename(upper, root / "one.EXR");
    writeRender(root, "two", 8, 6);
    writeRender(root / "sub", "three", 8, 6);
    CallbackPayload payload;
    EXPECT_TRUE(processBatch(payload, root, "", false, false));
    EXPECT_TRUE(fs::exists(root / "one.psb"));
    EXPECT_TRUE(fs::exists(root / "two.psb"));
    EXPECT_FALSE(fs::exists(root / "sub" / "three.psb"));
    EXPECT_EQ(payload.count.load(), 3u);
    // Both inputs of the stem "one" are named in one warning.
    const auto warnings = log->lines(LogLevel::Warning, "both write to");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("one.exr"), std::string::npos);
    EXPECT_NE(warnings[0].find("one.EXR"), std::string::npos);
}

TEST_F(BatchTest, EmptyBatches)
{
    CallbackPayload payload;
    EXPECT_TRUE(processBatch(payload, root, "psd", true, false));
    EXPECT_TRUE(processBatch(payload, root, "psd", false, false));
    EXPECT_EQ(log->count(LogLevel::Warning, "No batchable folders found in directory"), 1);
    EXPECT_EQ(log->count(LogLevel::Warning, "No batchable files found in directory"), 1);
    EXPECT_TRUE(fs::is_empty(root));

    // Combined, with no item or only items without a render file: nothing to write, and no
    // document without layers is written for it, at any depth.
    Preferences::getInstance().settings.CombineBatchFiles = true;
    for (const int depth : {8, 16})
        for (const bool withEmptyFolder : {false, true})
        {
            SCOPED_TRACE(testing::Message() << depth << " bits, empty folder " << withEmptyFolder);
            if (withEmptyFolder)
                fs::create_directories(root / "empty");
            Preferences::getInstance().settings.OutBitDepth = depth;
            log.emplace();
            for (const bool folders : {true, false})
                EXPECT_TRUE(processBatch(payload, root, "psd", folders, false));
            EXPECT_EQ(log->count(LogLevel::Warning, "No batchable folders found in directory"), 1);
            EXPECT_EQ(log->count(LogLevel::Warning, "No batchable files found in directory"), 1);
            EXPECT_EQ(log->count(LogLevel::Error), 0);
            EXPECT_FALSE(fs::exists(root / "shots.psd"));
            EXPECT_TRUE(batchDocuments(root, true, "psd").empty());
            fs::remove(root / "empty");
        }
}

// A link to a folder is no item: through it a document would be written outside the batch
// folder, or a second one into a folder the batch reaches already.
TEST_F(BatchTest, LinksToFoldersAreSkippedWithAWarning)
{
    writeRender(root / "v012", "shot", 8, 6);
    writeRender(dir / "elsewhere", "shot", 8, 6);
    fs::create_directory_symlink("..", root / "up");
    fs::create_directory_symlink("v012", root / "latest");
    fs::create_directory_symlink(dir / "elsewhere", root / "outside");
    fs::create_directory_symlink(".", root / "self");
    for (const bool combine : {false, true})
    {
        SCOPED_TRACE(combine ? "combined" : "separate");
        CallbackPayload payload;
        runFoldersBatch(payload, combine);
        EXPECT_EQ(payload.numElements.load(), 1u);
        EXPECT_EQ(payload.count.load(), 1u);
        EXPECT_EQ(fs::exists(root / "v012" / "v012.psd"), !combine);
        EXPECT_EQ(fs::exists(root / "shots.psd"), combine);
        for (const fs::path& stray : {dir / "up.psd", root / "v012" / "latest.psd", dir / "elsewhere" / "outside.psd",
                                      root / "self.psd"})
            EXPECT_FALSE(fs::exists(stray)) << stray;
        const std::vector<std::pair<std::string, std::string>> skipped = {
            {"up", fmt::format("it leads to '{}', outside the batch folder", fs::canonical(dir.path()).string())},
            {"latest", fmt::format("it leads to '{}', which the batch reaches through '{}' already",
                                   fs::canonical(root / "v012").string(), (root / "v012").string())},
            {"outside", fmt::format("it leads to '{}', outside the batch folder",
                                    fs::canonical(dir / "elsewhere").string())},
            {"self", "it leads to the batch folder itself"}};
        for (const auto& [name, reason] : skipped)
            EXPECT_EQ(log->count(LogLevel::Warning,
                                 fmt::format("Skipping symbolic link '{}': {}", (root / name).string(), reason)),
                      1)
                << reason;
        fs::remove(root / "v012" / "v012.psd");
        fs::remove(root / "shots.psd");
    }
    // A files batch takes a link to a render file as the file it names, written beside the link.
    Preferences::getInstance().settings.CombineBatchFiles = false;
    fs::create_symlink(root / "v012" / "shot.exr", root / "take.exr");
    CallbackPayload payload;
    EXPECT_TRUE(processBatch(payload, root, "psd", false, false));
    EXPECT_TRUE(fs::exists(root / "take.psd"));
}

// An item that fails costs no other item: every other document is written, whatever the order
// of the items, and the batch ends with a line naming the items that failed.
TEST_F(BatchTest, FailingItemsAreNamedAndTheOthersWritten)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> bad;
        std::vector<const char*> good;
    };
    const std::vector<Case> cases = {
        {"first items bad", {"s1", "s2"}, {"s3"}},
        {"middle item bad", {"B"}, {"A", "C"}},
        {"every item bad", {"x", "y"}, {}},
    };
    for (const Case& c : cases)
        for (const bool combine : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.name << (combine ? ", combined" : ", separate"));
            fs::remove_all(root);
            for (const char* item : c.bad)
                writeBroken(root / item / "shot.exr");
            for (const char* item : c.good)
                writeRender(root / item, "shot", 8, 6);
            const uint64_t total = c.bad.size() + c.good.size();

            CallbackPayload payload;
            log.emplace();
            Preferences::getInstance().settings.CombineBatchFiles = combine;
            EXPECT_FALSE(processBatch(payload, root, "psd", true, false));
            for (const char* item : c.good)
                EXPECT_EQ(fs::exists(root / item / (std::string(item) + ".psd")), !combine) << item;
            if (combine && !c.good.empty())
            {
                std::vector<std::string> names = rootNames(dumpOf(root / "shots.psd"));
                std::sort(names.begin(), names.end());
                EXPECT_EQ(names, std::vector<std::string>(c.good.begin(), c.good.end()));
            }
            else
                EXPECT_FALSE(fs::exists(root / "shots.psd"));
            for (const char* item : c.bad)
            {
                EXPECT_FALSE(fs::exists(root / item / (std::string(item) + ".psd"))) << item;
                // A beauty that cannot be read fails its item, in the GUI's batch as in the console's.
                EXPECT_EQ(log->count(LogLevel::Error, fmt::format("Unable to read the beauty of the stack from '{}'",
                                                                  (root / item / "shot.exr").string())),
                          1)
                    << item;
            }
            std::string named;
            for (const char* item : c.bad)
                named += fmt::format("{}'{}'", named.empty() ? "" : ", ", (root / item).string());
            const auto entries = log->entries();
            ASSERT_FALSE(entries.empty());
            EXPECT_NE(entries.back().line.find(fmt::format("Batch processing of '{}' finished, {} of {} items failed: {}",
                                                           root.string(), c.bad.size(), total, named)),
                      std::string::npos)
                << entries.back().line;
            EXPECT_EQ(entries.back().level, static_cast<int>(LogLevel::Error));
            EXPECT_EQ(payload.count.load(), total);
            EXPECT_FALSE(payload.busy);
        }

    // A bit depth no batch can run is no success either.
    Preferences::getInstance().settings.OutBitDepth = 12;
    CallbackPayload payload;
    EXPECT_FALSE(processBatch(payload, root, "psd", true, false));
}

TEST_F(BatchTest, BatchNeverWritesOverAnInputItRead)
{
    // The default output of "take.psd" is itself; it holds EXR data OpenImageIO reads by content.
    Preferences::getInstance().settings.setFileExtensions({".psd"});
    const fs::path input = writeRender(dir / "tmp", "take", 8, 6);
    fs::rename(input, root / "take.psd");
    const auto before = readBytes(root / "take.psd");
    CallbackPayload payload;
    EXPECT_FALSE(processBatch(payload, root, "psd", false, false));
    EXPECT_EQ(readBytes(root / "take.psd"), before);
    EXPECT_EQ(log->count(LogLevel::Error, "Refusing to write"), 1);
}

// A stop between items ends either kind of batch with TaskCancelled and no error: the
// documents written before stay, nothing else is written.
TEST_F(BatchTest, AStopBetweenItemsEndsTheBatch)
{
    for (const char* name : {"A", "B", "C"})
        writeRender(root / name, "shot", 8, 6);
    const std::vector<fs::path> items = listing(true);
    for (const bool combine : {false, true})
    {
        SCOPED_TRACE(combine ? "combined" : "separate");
        log.emplace();
        Preferences::getInstance().settings.CombineBatchFiles = combine;
        CallbackPayload payload;
        {
            // Stops once the first document is written.
            const PelloraTest::StopOnLines stop(
                payload, {": Finished writing of file: ", ":  Finished processing of input path: "});
            EXPECT_THROW(processBatch(payload, root, "psd", true, false), TaskCancelled);
        }
        for (size_t i = 0; i < items.size(); ++i)
        {
            const fs::path doc = items[i] / (items[i].filename().string() + ".psd");
            EXPECT_EQ(fs::exists(doc), !combine && i == 0) << doc;
            fs::remove(doc);
        }
        EXPECT_FALSE(fs::exists(root / "shots.psd"));
        EXPECT_EQ(log->count(LogLevel::Info, "Starting processing of input path"), 1);
        EXPECT_EQ(log->count(LogLevel::Error), 0);
        EXPECT_EQ(payload.count.load(), 1u);
    }
}

// A stop after the item under way, asked while the first item is read, leaves that item undone
// with no file; asked once its write has begun, the item is finished. Either way the batch ends
// with TaskCancelled and a Warning naming the items not done (a combined batch writes nothing).
TEST_F(BatchTest, AStopAfterTheItemFinishesOnlyAnItemBeingWritten)
{
    // Asks for the stop at the first line holding `at`.
    struct StopAt : LogObserver
    {
        StopAt(CallbackPayload& p, std::string text) : payload(p), at(std::move(text)) {}
        void update(LogEntry entry) override
        {
            if (entry.line.find(at) != std::string::npos)
                payload.requestStopAfterItem();
        }
        CallbackPayload& payload;
        std::string at;
    };
    struct Case
    {
        const char* at;
        bool combine;
        bool firstDone; // the first item was read whole (and, in a separate batch, written)
    };
    const Case cases[] = {
        {"Batch 1/3: Starting processing", false, false},
        {"Processing AOV", false, false},
        {"Batch 1/3: writing '", false, true},
        {"Batch 1/3: Starting processing", true, false},
        {"Batch 1/3:  Finished processing", true, true},
    };
    for (const char* name : {"A", "B", "C"})
        writeRender(root / name, "shot", 8, 6);
    const std::vector<fs::path> items = listing(true);
    auto entries = [](const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    };
    const auto rendered = entries(items[0]);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.at << (c.combine ? " combined" : " separate"));
        log.emplace();
        Preferences::getInstance().settings.CombineBatchFiles = c.combine;
        CallbackPayload payload;
        const auto observer = std::make_shared<StopAt>(payload, c.at);
        Logger::getInstance().addObserver(observer);
        EXPECT_THROW(processBatch(payload, root, "psd", true, false), TaskCancelled);
        Logger::getInstance().removeObserver(observer);
        for (size_t i = 0; i < items.size(); ++i)
        {
            const fs::path doc = items[i] / (items[i].filename().string() + ".psd");
            EXPECT_EQ(fs::exists(doc), c.firstDone && !c.combine && i == 0) << doc;
            fs::remove(doc);
            // Nothing of an item left undone: no temporary file either.
            EXPECT_EQ(entries(items[i]), rendered) << items[i];
        }
        EXPECT_FALSE(fs::exists(root / "shots.psd"));
        std::vector<std::string> undone;
        for (size_t i = c.firstDone ? 1 : 0; i < items.size(); ++i)
            undone.push_back("'" + items[i].string() + "'");
        EXPECT_TRUE(log->has(LogLevel::Warning, fmt::format("Batch stopped, {} of 3 items not done: {}", undone.size(),
                                                            fmt::join(undone, ", "))));
        EXPECT_EQ(log->count(LogLevel::Warning, "The combined document"), c.combine ? 1 : 0);
        EXPECT_EQ(log->count(LogLevel::Error), 0);
        EXPECT_EQ(payload.count.load(), c.firstDone ? 1u : 0u);
    }
}

// A folder with no render file at all is passed over with a Warning and gets nothing
// written; a folder whose render file fails is a failed item.
TEST_F(BatchTest, FoldersWithoutRenderFilesArePassedOver)
{
    writeRender(root / "A", "shot", 8, 6);
    fs::create_directories(root / "empty");
    fs::create_directories(root / "notes" / "deeper");
    std::ofstream(root / "notes" / "deeper" / "readme.txt") << "no render here";
    for (const bool combine : {false, true})
    {
        SCOPED_TRACE(combine ? "combined" : "separate");
        CallbackPayload payload;
        runFoldersBatch(payload, combine);
        for (const char* item : {"empty", "notes"})
        {
            EXPECT_EQ(log->count(LogLevel::Warning, fmt::format("'{}' holds no render file, skipping it",
                                                                (root / item).string())),
                      1)
                << item;
            EXPECT_FALSE(fs::exists(root / item / (std::string(item) + ".psd"))) << item;
        }
        EXPECT_EQ(log->count(LogLevel::Error), 0);
        EXPECT_EQ(payload.count.load(), 3u);
        if (combine)
        {
            EXPECT_EQ(rootNames(dumpOf(root / "shots.psd")), std::vector<std::string>{"A"});
            fs::remove(root / "shots.psd");
        }
        else
            EXPECT_TRUE(fs::exists(root / "A" / "A.psd"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "empty"), fs::directory_iterator()), 0);

    // A render file that cannot be read is no empty folder: the item fails with its error.
    writeBroken(root / "empty" / "shot.Diffuse.exr");
    Preferences::getInstance().settings.CombineBatchFiles = false;
    CallbackPayload payload;
    EXPECT_FALSE(processBatch(payload, root, "psd", true, false));
    EXPECT_EQ(log->count(LogLevel::Error, fmt::format("No layer could be read from '{}'", (root / "empty").string())),
              1);
}

// Before a batch the GUI asks which documents it would write: the answer is exactly what the
// batch then writes, each once and in its order, for either kind of item, separate or combined,
// and asking logs nothing.
TEST_F(BatchTest, OutputListingNamesTheDocumentsTheBatchWrites)
{
    Preferences::getInstance().settings.setFileExtensions({".exr", ".EXR"});
    writeRender(root / "A", "shot", 8, 6);
    writeRender(root / "B", "shot", 8, 6);
    fs::create_directories(root / "empty");
    writeRender(root, "one", 8, 6);
    // Two files of one stem write one document.
    fs::rename(writeRender(dir / "tmp", "one", 8, 6), root / "one.EXR");
    auto files = [&] {
        std::set<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            found.insert(entry.path());
        return found;
    };
    struct Case
    {
        bool folders;
        bool combine;
        std::vector<fs::path> expected;
    };
    const Case cases[] = {
        {true, false, {root / "A" / "A.psd", root / "B" / "B.psd"}},
        {true, true, {root / "shots.psd"}},
        {false, false, {root / "one.psd"}},
        {false, true, {root / "shots.psd"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(fmt::format("folders={} combine={}", c.folders, c.combine));
        Preferences::getInstance().settings.CombineBatchFiles = c.combine;
        log.emplace();
        const std::vector<fs::path> listed = batchDocuments(root, c.folders, "psd");
        EXPECT_TRUE(log->entries().empty()) << "the listing comes before any work: it says nothing";
        EXPECT_EQ(listed, c.expected) << "each document once, in the order the batch writes them";

        const std::set<fs::path> before = files();
        CallbackPayload payload;
        EXPECT_TRUE(processBatch(payload, root, "psd", c.folders, false));
        std::set<fs::path> written;
        for (const fs::path& file : files())
            if (!before.count(file))
                written.insert(file);
        EXPECT_EQ(written, std::set<fs::path>(listed.begin(), listed.end()));
        for (const fs::path& file : written)
            fs::remove(file);
    }
    Preferences::getInstance().settings.CombineBatchFiles = false;
    EXPECT_THROW(batchDocuments(root / "missing", true, "psd"), fs::filesystem_error);
}

namespace
{
// Each log line with what the batch's payload showed for the item under way as it was logged.
struct PartWatch : LogObserver
{
    explicit PartWatch(const CallbackPayload& payload) : payload(payload) {}
    void update(LogEntry entry) override
    {
        std::lock_guard lock(mutex);
        seen.push_back({std::move(entry.line), payload.part()});
    }
    struct Seen
    {
        std::string line;
        std::optional<CallbackPayload::Step> part;
    };
    const CallbackPayload& payload;
    std::mutex mutex;
    std::vector<Seen> seen;
};
} // namespace

// While an item runs, the payload shows its read's steps and then its document's write, as a
// single load and write show theirs; the count of items stays the batch's. Without an item
// under way it shows none.
TEST_F(BatchTest, PayloadShowsTheReadAndWriteOfTheItemUnderWay)
{
    writeRender(root / "A", "shot", 8, 6);
    writeRender(root / "B", "shot", 8, 6);
    for (const bool combine : {false, true})
    {
        SCOPED_TRACE(combine ? "combined" : "separate");
        Preferences::getInstance().settings.CombineBatchFiles = combine;
        CallbackPayload payload;
        auto watch = std::make_shared<PartWatch>(payload);
        Logger::getInstance().addObserver(watch);
        const bool ok = processBatch(payload, root, "psd", true, true);
        Logger::getInstance().removeObserver(watch);
        ASSERT_TRUE(ok);
        EXPECT_FALSE(payload.part().has_value());
        EXPECT_EQ(payload.count.load(), 2u);
        EXPECT_EQ(payload.numElements.load(), 2u);

        // The lines of an item, from its first banner to its last, see that item's steps.
        std::map<std::string, std::vector<CallbackPayload::Step>> steps; // by item prefix
        std::string item;
        for (const PartWatch::Seen& seen : watch->seen)
        {
            if (seen.line.find("Starting processing of input path") != std::string::npos)
                item = seen.line.substr(seen.line.find("Batch "), std::string("Batch 1/2: ").size());
            if (item.empty())
                continue;
            ASSERT_TRUE(seen.part.has_value()) << seen.line;
            EXPECT_EQ(seen.part->task.rfind(item, 0), 0u) << seen.part->task << " during " << seen.line;
            EXPECT_GE(seen.part->fraction, 0.0f);
            EXPECT_LE(seen.part->fraction, 1.0f);
            steps[item].push_back(*seen.part);
            if (seen.line.find(combine ? "Finished processing of input path" : "Finished writing of file") !=
                std::string::npos)
                item.clear();
        }
        ASSERT_EQ(steps.size(), 2u);
        for (const auto& [prefix, shown] : steps)
        {
            auto showed = [&](const std::string& step) {
                return std::any_of(shown.begin(), shown.end(),
                                   [&](const CallbackPayload::Step& s) { return s.task == prefix + step; });
            };
            EXPECT_TRUE(showed("Generating Matches")) << prefix;
            EXPECT_TRUE(showed("Generating Layer Stack")) << prefix;
            if (!combine)
            {
                // Its write: the writer's own steps, whole once the document is written.
                EXPECT_TRUE(showed("Writing A.psd") || showed("Writing B.psd")) << prefix;
                EXPECT_EQ(shown.back().fraction, 1.0f);
                EXPECT_EQ(shown.back().task.rfind(prefix + "Writing ImageData section", 0), 0u) << shown.back().task;
            }
        }
    }
}
