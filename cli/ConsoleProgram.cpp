#include "cli/ConsoleProgram.h"

#include "cli/Arguments.h"
#include "cli/HelpText.h"

#include "core/foundation/CallbackPayload.h"
#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"
#include "core/stack/Batch.h"
#include "core/stack/LoadPipeline.h"
#include "tavlix/model/Logger.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

namespace fs = std::filesystem;

namespace
{
// Errors that carry no log line of their own (file-system errors while the paths
// are checked) still deserve one before the program stops.
void logRefusal(std::string_view text)
{
    try
    {
        Logger::getInstance().log(LogLevel::Error, "CLI", "{}", text);
    }
    catch (const std::runtime_error&)
    {
        // The line is printed; the caller ends the program.
    }
}

template <typename T>
void processSingleStack(const fs::path& input, const fs::path& output, CallbackPayload& payload)
{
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
    auto& logger = Logger::getInstance();
    logger.threshold = static_cast<int>(LogLevel::Info);
    Tavlix::Logger::getInstance().threshold = 2;
    logger.showLevel = true;
    logger.showProgress = true;
    logger.showMemory = true;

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
    try
    {
        paths = parseArguments(args, format);
    }
    catch (const fs::filesystem_error& e)
    {
        logRefusal(e.what());
        return 1;
    }
    catch (const std::runtime_error&)
    {
        // A refusal: the logger printed its Error line before raising.
        return 1;
    }
    catch (const std::exception& e)
    {
        logRefusal(e.what());
        return 1;
    }

    try
    {
        switch (chooseRunMode(args))
        {
        case RunMode::BatchFiles:
            if (!processBatch(*payload, paths.first, format, false, true))
                return 1;
            break;
        case RunMode::BatchFolders:
            if (!processBatch(*payload, paths.first, format, true, true))
                return 1;
            break;
        case RunMode::Single:
            switch (Preferences::getInstance().settings.OutBitDepth)
            {
            case 8:
                processSingleStack<uint8_t>(paths.first, paths.second, *payload);
                break;
            case 16:
                processSingleStack<uint16_t>(paths.first, paths.second, *payload);
                break;
            case 32:
                processSingleStack<float>(paths.first, paths.second, *payload);
                break;
            default:
                break;
            }
            break;
        }
    }
    catch (const fs::filesystem_error& e)
    {
        // Raised by the file system, not by the logger: nothing has said why yet.
        logRefusal(e.what());
        return 1;
    }
    catch (const std::runtime_error&)
    {
        // Error lines were printed where they were raised; the status tells the caller.
        return 1;
    }
    catch (const std::exception& e)
    {
        logRefusal(e.what());
        return 1;
    }
    catch (...)
    {
        return 1;
    }
    return 0;
}
