#include "cli/ConsoleProgram.h"

#include "cli/Arguments.h"
#include "cli/HelpText.h"

#include "core/foundation/CallbackPayload.h"
#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/foundation/ThreadLimits.h"
#include "core/preferences/Preferences.h"
#include "core/stack/Batch.h"
#include "core/stack/LoadPipeline.h"
#include "tavlix/file/DocumentFile.h"
#include "tavlix/file/File.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/Logger.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

namespace fs = std::filesystem;

namespace
{
// The document library's lines are printed by the application's logger, so that they carry their
// level and the columns of the other lines. Its errors are raised by the library itself.
void printDocumentLibraryLine(int level, const std::string& module, const std::string& message)
{
    try
    {
        Logger::getInstance().log(static_cast<LogLevel>(std::clamp(level, -1, 2)), module, std::string_view(message));
    }
    catch (const LoggedError&)
    {
    }
}

template <typename T>
void processSingleStack(const fs::path& input, const fs::path& output, CallbackPayload& payload)
{
    // A document that cannot be written is refused before the long load, not after it.
    checkWriteTarget(output);
    (void)requireICCProfile<T>();
    auto hierarchy = generateLayerHierarchy<T>(input, payload, true, true);
    // The inputs let the writer refuse to replace a file this run has read.
    writeLayeredFile<T>(std::move(hierarchy.file), output, payload, true, hierarchy.inputFiles);
}
} // namespace

RunMode chooseRunMode(const ArgumentList& args)
{
    if (args.contains("--batch-files"))
        return RunMode::BatchFiles;
    if (args.contains("-b") || args.contains("--batch") || args.contains("--batch-folders"))
        return RunMode::BatchFolders;
    return RunMode::Single;
}

int runConsoleProgram(int argc, const char* const* argv)
{
    // An interrupted or size-limited write leaves no temporary file behind.
    Platform::installWriteSignalHandling(&Tavlix::removeTemporaryFiles);

    auto& logger = Logger::getInstance();
    logger.threshold = static_cast<int>(LogLevel::Info);
    Tavlix::Logger::getInstance().threshold = 2;
    Tavlix::Logger::getInstance().sink = printDocumentLibraryLine;
    logger.showLevel = true;
    logger.showProgress = true;
    logger.showMemory = true;
    // Under a memory limit, pools sized to it start their threads.
    if (!runGuarded(
            [] {
                fitThreadsToMemoryLimits();
                startLibraryThreads();
            },
            "CLI"))
        return 1;

    const auto payload = std::make_shared<CallbackPayload>();
    logger.progressSource = payload;

    logger.log(LogLevel::Info, "Pellora", "Initialized with v{}", PELLORA_VERSION);
    logger.log(LogLevel::Info, "Pellora", "");

    const ArgumentList args(argc, argv);
    if (args.contains("-h") || args.contains("--help"))
    {
        std::cout << kHelpText << std::endl;
        return 0;
    }

    std::string format;
    InOutPaths paths;
    // A failure or a stop ends the program with status 1; runGuarded gives an error that carries
    // no line yet (a file-system error while the paths are checked) its line.
    if (!runGuarded([&] { paths = parseArguments(args, format); }, "CLI"))
        return 1;

    bool completed = true;
    const bool ran = runGuarded([&] {
        switch (chooseRunMode(args))
        {
        case RunMode::BatchFiles:
            completed = processBatch(*payload, paths.first, format, false, true);
            break;
        case RunMode::BatchFolders:
            completed = processBatch(*payload, paths.first, format, true, true);
            break;
        case RunMode::Single:
            Tavlix::visitSampleType(Preferences::getInstance().settings.OutBitDepth, [&]<typename T>() {
                processSingleStack<T>(paths.first, paths.second, *payload);
            });
            break;
        }
    }, "CLI");
    return ran && completed ? 0 : 1;
}
