// Discovery of a stack's render files and the records of their passes.
#include "core/foundation/Logger.h"
#include "core/foundation/Profiler.h"
#include "core/foundation/Utility.h"
#include "core/input/ImageFile.h"
#include "core/input/RenderFiles.h"
#include "core/preferences/LayerNameFormat.h"
#include "core/preferences/Preferences.h"
#include "shared/ThreadStart.h"
#include "tavlix/file/Utf8.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace fs = std::filesystem;

namespace
{
// Paths in messages: log lines stay text even for names that are not UTF-8.
std::string displayPath(const fs::path& path)
{
    return Tavlix::replaceInvalidUtf8(path.string());
}

// What the channel grouping reads of the cryptomatte records.
std::vector<CryptomatteChannels> channelsOf(const std::vector<Cryptomatte>& cryptomattes)
{
    std::vector<CryptomatteChannels> channels;
    channels.reserve(cryptomattes.size());
    for (const auto& record : cryptomattes)
        channels.push_back({record.name, record.preview_channels, record.rank_coverage_channels});
    return channels;
}

// The document's canvas is one display window: the first beauty's, or the first file's when
// there is none. Passes are placed in it by their data windows; a file of another display
// window (another resolution) has no place in it and is left out. A file whose data window
// lies wholly outside the canvas is kept, and said to show nothing.
template <typename T>
void leaveOutOtherDisplayWindows(std::vector<std::shared_ptr<ImageFile<T>>>& files)
{
    const ImageFile<T>* reference = nullptr;
    for (const auto& file : files)
        for (const ImageAOV<T>& aov : file->children)
            if (!reference && aov.aov_key.type == Enum::AOVType::LrBeauty)
                reference = file.get();
    for (const auto& file : files)
        if (!reference && !file->children.empty())
            reference = file.get();
    if (!reference)
        return;
    const PixelWindow& canvas = reference->children.front().display_window;
    for (const auto& file : files)
    {
        if (file->children.empty() || file->children.front().display_window == canvas)
            continue;
        Logger::getInstance().log(LogLevel::Warning, "FileIO",
                                  "Skipping file '{}', its display window of {} differs from the document's {} (the "
                                  "display window of '{}')",
                                  displayPath(file->path), windowText(file->children.front().display_window), windowText(canvas),
                                  displayPath(reference->path));
        file->children.clear();
    }
    for (const auto& file : files)
    {
        if (file->children.empty())
            continue;
        const PixelWindow& data = file->children.front().data_window;
        if (!clipWindow(data, canvas).empty())
            continue;
        Logger::getInstance().log(LogLevel::Warning, "FileIO",
                                  "File '{}' shows nothing in the picture: its data window of {} lies wholly outside "
                                  "the display window of {}. Its layers are kept in the document, beyond the canvas",
                                  displayPath(file->path), windowText(data), windowText(canvas));
    }
}
} // namespace

namespace
{
// A pass piece spelled "Beauty" or "beauty" that an entry takes only by closeness or prefix (a
// plate definition's "beauty") and not for the beauty: it still may be the beauty.
bool spelledAsBeauty(const MatchResult& fileMatch, const AOVKey& key, const AOVsPreference& aovs)
{
    if (key.type == Enum::AOVType::LrBeauty || !fileMatch.has(Enum::MatchSegment::AOV))
        return false;
    const std::string piece = fileMatch.get(Enum::MatchSegment::AOV);
    return (piece == "Beauty" || piece == "beauty") && !aovs.findExact(piece);
}

// Whether a file that could not be opened or read may hold the beauty of a stack without one by
// its name: one no entry takes (BeautyRole::MayBe), or one spelled as the beauty (spelledAsBeauty).
bool mayBeBeautyByName(const fs::path& path, BeautyRole role, const MatchFunctions& functions)
{
    if (role != BeautyRole::No)
        return true;
    const AOVsPreference& aovs = Preferences::getInstance().aovs;
    const MatchResult named = StringSegmenter::segment(functions, path.filename().string(), true);
    if (!named.has(Enum::MatchSegment::AOV))
        return false;
    const std::optional<AOVKey> key = findAOVMatch(aovs, named.get(Enum::MatchSegment::AOV));
    return key && spelledAsBeauty(named, *key, aovs);
}

// A stack that no pass is the beauty of by the Match entries, and whose beauty by its name did
// not fail to open or read either, takes every pass taken by its name alone (preferences kept
// from before 1.3.0). Else the bare colour channels of a file of several passes whose name no
// entry takes are its beauty only where nothing else may be it: no file that may be the beauty
// failed, no file of one colour pass is untaken, no other such file lies as near the stack's
// folder, and its other passes are not its light groups. Where none is taken, each file that may
// hold the beauty is noted for the stack's "no beauty" Warning. A candidate not taken stays what
// the entries make it; one no entry takes is said so now.
template <typename T>
void settleBeauty(std::vector<std::shared_ptr<ImageFile<T>>>& files)
{
    const Preferences& preferences = Preferences::getInstance();
    bool hasBeauty = false;
    bool mayBeFailed = false;
    std::vector<ImageAOV<T>*> byName;
    std::vector<std::pair<ImageFile<T>*, ImageAOV<T>*>> mayBe; // bare colour and colour files
    for (const auto& file : files)
    {
        hasBeauty = hasBeauty || file->beautyFailureRole == BeautyRole::Is;
        mayBeFailed = mayBeFailed || file->unreadMayBeBeauty;
        for (ImageAOV<T>& aov : file->children)
        {
            hasBeauty = hasBeauty || aov.aov_key.type == Enum::AOVType::LrBeauty;
            if (aov.beauty_candidate == BeautyCandidate::ByName)
                byName.push_back(&aov);
            else if (aov.beauty_candidate != BeautyCandidate::None)
                mayBe.emplace_back(file.get(), &aov);
        }
    }

    if (!hasBeauty && !byName.empty())
        for (ImageAOV<T>* aov : byName)
        {
            aov->aov_key = *preferences.beautyByName(*aov->untaken_name);
            Logger::getInstance().log(LogLevel::Debug, "Match",
                                      "No Match entry takes AOV '{}' and no other pass of the stack is the beauty by "
                                      "them: it is the beauty by its name (preferences of version {})",
                                      *aov->untaken_name, preferences.version.toString());
            aov->untaken_name.reset();
        }
    else if (!hasBeauty && !mayBe.empty())
    {
        // The bare colour files nearest the stack's folder, and whether a colour file may be the beauty.
        std::vector<std::pair<ImageFile<T>*, ImageAOV<T>*>> nearest;
        bool colourFile = false;
        for (const auto& candidate : mayBe)
        {
            colourFile = colourFile || candidate.second->beauty_candidate == BeautyCandidate::ColourFile;
            if (candidate.second->beauty_candidate == BeautyCandidate::ColourFile)
                continue;
            if (!nearest.empty() && pathDepth(candidate.first->path) < pathDepth(nearest.front().first->path))
                nearest.clear();
            if (nearest.empty() || pathDepth(candidate.first->path) == pathDepth(nearest.front().first->path))
                nearest.push_back(candidate);
        }
        const std::optional<AOVKey> beauty = preferences.beautyKey();
        if (beauty && !mayBeFailed && !colourFile && nearest.size() == 1 &&
            nearest.front().second->beauty_candidate == BeautyCandidate::BareColour)
        {
            const auto& [file, aov] = nearest.front();
            aov->aov_key = *beauty;
            aov->untaken_name.reset();
            Logger::getInstance().log(LogLevel::Warning, "Match",
                                      "No pass of the stack is the beauty by the Match entries: the bare colour "
                                      "channels of file '{}' are the beauty (AOV definition '{}'), as nothing else in "
                                      "the stack may be it. Name '{}' in the \"Match\" list of that definition to "
                                      "make this choice explicit",
                                      displayPath(file->path), aov->aov_key.AOVName, aov->candidate_name);
        }
        else
            for (const auto& [file, aov] : mayBe)
                file->mayBeBeauty = aov->candidate_name;
    }

    for (const auto& file : files)
        for (ImageAOV<T>& aov : file->children)
        {
            if (aov.untaken_name)
                unmatchedAOV(*aov.untaken_name);
            aov.untaken_name.reset();
            aov.beauty_candidate = BeautyCandidate::None;
        }
}
} // namespace

template <typename T>
ImageAOV<T>::ImageAOV(AOVKey aovKey, std::string layerName, std::string fileToken, ChannelStructure channelStructure,
                      std::vector<std::string> channelNames, std::optional<Cryptomatte> cryptomatteRecord,
                      OIIO::ImageSpec spec)
    : aov_key(std::move(aovKey)), layer_name(std::move(layerName)), file_token(std::move(fileToken)),
      channel_structure(channelStructure), channel_names(std::move(channelNames)),
      cryptomatte(std::move(cryptomatteRecord)), data_window{spec.x, spec.y, spec.width, spec.height},
      display_window{spec.full_x, spec.full_y, spec.full_width, spec.full_height}
{
    // A file without a display window of its own is a picture of its data window.
    if (display_window.empty())
        display_window = data_window;
    // In the order of the names: a pass's planes are read in it (an alpha joined to its colour
    // channels may lie before them in the file).
    for (const auto& name : channel_names)
        for (size_t i = 0; i < spec.channelnames.size(); ++i)
            if (name == spec.channelnames[i])
                channel_indices.push_back(i);
    if (!channel_indices.empty())
    {
        const OIIO::TypeDesc format = channel_indices.front() < spec.channelformats.size()
                                          ? spec.channelformats[channel_indices.front()]
                                          : spec.format;
        // Formats other than half and float are refused when the pass is read.
        sample_bytes = format.basetype == OIIO::TypeDesc::HALF ? 2 : sizeof(float);
    }
}

template <typename T>
std::vector<std::shared_ptr<ImageFile<T>>> collect_image_files(fs::path path, bool recursive)
{
    const SettingsPreference& settings = Preferences::getInstance().settings;
    const std::vector<std::string> extensions = settings.FileExtensions;

    const std::vector<fs::path> files = listRenderFiles(path, extensions, recursive);

    const MatchFunctions matchFunctions(settings.MatchFunction, settings.MatchFunctionChannel);
    Logger& logger = Logger::getInstance();

    // A file that cannot be read is left out with a Warning; the others still make the stack.
    std::vector<std::shared_ptr<ImageFile<T>>> result;
    result.reserve(files.size());
    for (const auto& file : files)
    {
        if (const auto misfit = nameMisfit(matchFunctions, file.filename().string(), true))
        {
            logger.log(LogLevel::Warning, "Match",
                       "Skipping file '{}', its name does not fit the match function '{}': {}", file.string(),
                       matchFunctionToString(matchFunctions.file), misfit->reason());
            continue;
        }
        try
        {
            result.push_back(std::make_shared<ImageFile<T>>(initialize_image_layer<T>(file, matchFunctions)));
        }
        catch (const StackLoadEnded&)
        {
            throw;
        }
        catch (const LoggedError& e)
        {
            ImageFile<T> unread(file, {});
            const BeautyRole role = nameBeautyRole(file, matchFunctions);
            unread.leaveOut(role, fmt::format("it cannot be read: {}", e.message()), "FileIO",
                            fmt::format("Skipping file '{}', it cannot be read: {}", file.string(), e.message()));
            unread.unreadMayBeBeauty = mayBeBeautyByName(file, role, matchFunctions);
            result.push_back(std::make_shared<ImageFile<T>>(std::move(unread)));
        }
    }
    settleBeauty(result);
    leaveOutOtherDisplayWindows(result);
    return result;
}

template <typename T>
std::optional<PixelWindow> stackDisplayWindow(const std::vector<std::shared_ptr<ImageFile<T>>>& files)
{
    for (const auto& file : files)
        if (!file->children.empty())
            return file->children.front().display_window;
    return std::nullopt;
}

template <typename T>
ImageFile<T> initialize_image_layer(fs::path path, MatchFunctions matchFunctions)
{
    PROFILE_SCOPE("initialize_image_layer");
    OIIO::ImageSpec spec;
    {
        std::string reason;
        OpenedImage input = openImage(path, reason);
        if (!input)
        {
            ImageFile<T> unopened(path, {});
            const BeautyRole role = nameBeautyRole(path, matchFunctions);
            unopened.leaveOut(role, "it cannot be opened: " + reason, "FileIO", unopenableLine(path, reason));
            unopened.unreadMayBeBeauty = mayBeBeautyByName(path, role, matchFunctions);
            return unopened;
        }
        spec = input->spec();
        // Deep samples are no flat pass, whatever their channels: never the beauty.
        if (spec.deep)
        {
            Logger::getInstance().log(LogLevel::Warning, "FileIO",
                                      "Skipping file '{}', it holds deep data: deep data is not read",
                                      displayPath(path));
            return ImageFile<T>(path, {});
        }
        // Only the first part of a multi-part file is read; the others must not vanish silently.
        int parts = 1;
        while (input->seek_subimage(parts, 0))
            ++parts;
        input->geterror(); // the failed seek's message is no error of the file
        if (parts > 1)
            Logger::getInstance().log(LogLevel::Warning, "FileIO",
                                      "File '{}' holds {} parts, only the first is read: {} {} not loaded",
                                      displayPath(path), parts, parts - 1, parts == 2 ? "part is" : "parts are");
        input->close();
    }

    std::vector<Cryptomatte> cryptomattes;
    std::vector<std::string> leftOut; // the channels of a cryptomatte its header leaves out
    if (has_cryptomatte_attributes(spec))
        cryptomattes = parse_cryptomattes(spec, path, &leftOut);
    // Preview channels stay out of every pass, whether or not their cryptomatte is read.
    std::vector<CryptomatteChannels> claimed = channelsOf(cryptomattes);
    if (!leftOut.empty())
        claimed.push_back({{}, std::move(leftOut), {}});
    // Metadata whose rank channels were dropped (a copy of the beauty alone keeps the header)
    // describes no pass of this file.
    std::erase_if(cryptomattes, [&](const Cryptomatte& record) {
        if (!record.rank_coverage_channels.empty())
            return false;
        Logger::getInstance().log(LogLevel::Warning, "Cryptomatte",
                                  "File '{}' holds the metadata of cryptomatte '{}' but none of its rank channels, "
                                  "the metadata is ignored",
                                  path.string(), record.name);
        return true;
    });

    for (const auto& channel : spec.channelnames)
        if (const auto misfit = nameMisfit(matchFunctions, channel, false))
        {
            Logger::getInstance().log(LogLevel::Warning, "Match",
                                      "Skipping file '{}', its channel '{}' does not fit the channel match function "
                                      "'{}': {}",
                                      path.string(), channel, matchFunctionToString(matchFunctions.channel),
                                      misfit->reason());
            return ImageFile<T>(path, {});
        }
    std::vector<MatchResult> channelMatches;
    channelMatches.reserve(spec.channelnames.size());
    for (const auto& channel : spec.channelnames)
        channelMatches.push_back(StringSegmenter::segment(matchFunctions, channel, false));

    const AOVGroups groups = groupAOVMatches(channelMatches, claimed);
    if (groups.size() >= 2)
        return initialize_multi_aov_file<T>(path, std::move(matchFunctions), spec, groups, cryptomattes);
    if (groups.size() == 1)
        return initialize_single_aov_file<T>(path, std::move(matchFunctions), spec, groups, cryptomattes);

    Logger::getInstance().log(LogLevel::Warning, "Match", "Unable to read any channels from file: '{}'", path.string());
    return ImageFile<T>(path, {});
}

namespace
{
// Layer names (and the file token that names difference layers) are display text: bytes
// of a file or channel name that are not UTF-8 become U+FFFD, once per file, with a Warning.
void makeDisplayText(std::string& name, std::string& fileToken, const fs::path& path)
{
    std::string validName = Tavlix::replaceInvalidUtf8(name);
    std::string validToken = Tavlix::replaceInvalidUtf8(fileToken);
    if (validName == name && validToken == fileToken)
        return;
    Logger::getInstance().log(LogLevel::Warning, "FileIO",
                              "The name of file '{}' is not valid UTF-8, its layer is named '{}' instead",
                              displayPath(path), validName);
    name = std::move(validName);
    fileToken = std::move(validToken);
}

std::vector<std::string> sourcesOf(const std::vector<MatchResult>& matches)
{
    std::vector<std::string> names;
    names.reserve(matches.size());
    for (const auto& match : matches)
        names.push_back(match.source);
    return names;
}

template <typename T>
ImageFile<T> withFrame(ImageFile<T> file, const MatchResult& fileMatch)
{
    if (fileMatch.has(Enum::MatchSegment::Frame))
        file.frame = fileMatch.get(Enum::MatchSegment::Frame);
    return file;
}

std::string firstDelimiter()
{
    const std::vector<std::string>& delimiters = Preferences::getInstance().settings.Delimiters;
    return delimiters.empty() || delimiters.front().empty() ? std::string(".") : delimiters.front();
}

bool isCryptomatteGroup(const std::string& groupKey, const std::vector<Cryptomatte>& cryptomattes)
{
    return std::any_of(cryptomattes.begin(), cryptomattes.end(),
                       [&](const Cryptomatte& record) { return record.name == groupKey; });
}

// The layer name with the pass piece read as the group key ("ViewLayer.DiffDir"), or with the
// qualifier in front when the name shows no pass piece of a channel.
std::string qualifiedLayerName(const LayerNameFormat& format, const MatchResult& fileMatch,
                               std::vector<MatchResult> matches, const std::string& groupKey,
                               const std::string& qualifier)
{
    for (MatchResult& match : matches)
        for (MatchSegmentValue& piece : match.segments)
            if (piece.segment == Enum::MatchSegment::AOV)
                piece.value = groupKey;
    const std::string name = format.generate(fileMatch, matches);
    if (name.find(groupKey) != std::string::npos)
        return name;
    return qualifier + firstDelimiter() + name;
}

bool isFrameNumber(const std::string& piece)
{
    const std::string_view digits = piece.starts_with('-') ? std::string_view(piece).substr(1) : std::string_view(piece);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); });
}

void warnCryptomatteRekeyed(const std::string& label, const std::string& definition)
{
    Logger::getInstance().log(LogLevel::Warning, "Match",
                              "Unable to match cryptomatte '{}' to AOV definition, using definition '{}'", label,
                              definition);
}

void warnCryptomatteUndefined(const fs::path& path, const std::string& name)
{
    Logger::getInstance().log(LogLevel::Warning, "Cryptomatte",
                              "Cryptomatte '{}' of file '{}' is left out: the preferences have no AOV definition of "
                              "type 'LrCryptomatte' (the factory preferences call it 'Cryptomatte')",
                              name, displayPath(path));
}

// Whether every pass of a file but its bare channels and its depth is named after the file's pass
// piece ("sss_key", "sss_fill" in "shot.sss.exr"): a light pass written with its light groups.
bool namedAfter(const MatchResult& fileMatch, const AOVGroups& groups)
{
    if (!fileMatch.has(Enum::MatchSegment::AOV))
        return false;
    const std::string prefix = fileMatch.get(Enum::MatchSegment::AOV) + "_";
    bool named = false;
    for (const auto& [groupKey, matches] : groups)
    {
        if (groupKey == "BaseAOV" || groupKey == "Z")
            continue;
        if (!groupKey.starts_with(prefix))
            return false;
        named = true;
    }
    return named;
}

// Whether the channels hold red, green and blue: a colour pass, with or without its alpha.
bool holdsRGB(const std::vector<MatchResult>& matches)
{
    const auto has = [&](std::initializer_list<std::string_view> names) {
        return std::any_of(matches.begin(), matches.end(), [&](const MatchResult& match) {
            return match.has(Enum::MatchSegment::Channel) &&
                   std::find(names.begin(), names.end(), match.get(Enum::MatchSegment::Channel)) != names.end();
        });
    };
    return has({"R", "r", "red"}) && has({"G", "g", "green"}) && has({"B", "b", "blue"});
}

// One pass of a file: its group, its channels, the definition it goes to, whether that came
// from the file's name, and the cryptomatte it decodes with.
struct FilePass
{
    std::string groupKey;
    std::vector<MatchResult> matches;
    AOVKey key;
    bool byFileName = false;
    std::optional<Cryptomatte> attached;
    // The text the key was matched from.
    std::string label;
    // Whether it may be the beauty of a stack without one (and the name judged), and the name no
    // entry takes, unsaid.
    BeautyCandidate candidate = BeautyCandidate::None;
    std::string candidateName;
    std::optional<std::string> untakenName;
};

// The one rule of which definition each pass of a file goes to, and so of what is the beauty.
// A file's only pass, and the bare channels of a file of several that hold colour, are what the
// file's name says (fileNameKey): `shot.exr` the beauty, `shot.AO.exr` what "AO" matches, not
// the beauty because of its channels. Where no entry takes that name, such bare channels, and a
// file's only colour pass, may be the beauty of a stack without one (settleBeauty decides). Other
// passes go by their pass piece (with a qualifier, by their group key). A cryptomatte that would
// be the beauty or no pass is a cryptomatte.
// Bare channels without colour are never the beauty: a lone alpha beside a colour pass is that
// pass's alpha (one renderer writes its beauty as "Ci.r", "Ci.g", "Ci.b" and "a") and joins,
// after its colour channels, the first pass made the beauty that has no alpha of its own; else
// the bare channels are a pass matched by their names.
std::vector<FilePass> keyedPasses(const AOVGroups& groups, const std::vector<Cryptomatte>& cryptomattes,
                                  bool qualified, const fs::path& path, const MatchResult& fileMatch)
{
    const AOVsPreference& aovs = Preferences::getInstance().aovs;
    const std::optional<AOVKey> cryptomatteKey = aovs.findKey(Enum::AOVType::LrCryptomatte);
    const std::string fileName = path.filename().string();
    // Passes besides its bare channels and its cryptomattes (those of its metadata, or named so).
    const bool holdsOtherPasses = std::any_of(groups.begin(), groups.end(), [&](const auto& group) {
        if (group.first == "BaseAOV" || isCryptomatteGroup(group.first, cryptomattes))
            return false;
        const std::optional<AOVKey> key = findAOVMatch(aovs, group.first);
        return !key || key->type != Enum::AOVType::LrCryptomatte;
    });
    std::vector<FilePass> passes;
    for (const auto& [groupKey, matches] : groups)
    {
        FilePass pass{groupKey, matches, AOVKey{}, false, std::nullopt, groupKey, BeautyCandidate::None, {}, {}};
        for (const auto& record : cryptomattes)
            if (groups.size() == 1 || record.name == groupKey)
                pass.attached = record;
        // A cryptomatte is filed under the cryptomatte definition: without one it alone is left
        // out, said once, and the file's other passes are read.
        if (pass.attached && !cryptomatteKey)
        {
            warnCryptomatteUndefined(path, pass.attached->name);
            continue;
        }
        std::string& label = pass.label;
        const bool bareColour =
            groupKey == "BaseAOV" && std::any_of(matches.begin(), matches.end(), holdsColour);
        if (groups.size() == 1 || bareColour)
        {
            // A multi-layer file's frame number in the place of the pass piece ("shot.0001.exr" read
            // by a function without a frame item) names no pass.
            MatchResult named = fileMatch;
            if (groups.size() > 1 && named.has(Enum::MatchSegment::AOV) &&
                isFrameNumber(named.get(Enum::MatchSegment::AOV)))
                std::erase_if(named.segments, [](const MatchSegmentValue& piece) {
                    return piece.segment == Enum::MatchSegment::AOV;
                });
            const AOVMatch match = fileNameKey(named, fileName, &label, groups.size() > 1);
            pass.key = match.key;
            pass.byFileName = true;
            if (match.untaken)
                pass.untakenName = label;
            if (match.beautyByName)
                pass.candidate = BeautyCandidate::ByName;
            else if (groups.size() > 1)
            {
                // Beside passes of other kinds, bare colour is no cryptomatte for the file's name alone
                // ("cornellBox_CryptoWildcard.exr" holding the render): it is a name no entry takes.
                if (pass.key.type == Enum::AOVType::LrCryptomatte && !pass.attached && holdsOtherPasses)
                {
                    // Without a pass piece, the name is the file's: a Match entry holding it takes it.
                    if (!named.has(Enum::MatchSegment::AOV))
                        label = named.has(Enum::MatchSegment::File) ? named.get(Enum::MatchSegment::File) : fileName;
                    pass.key = aovs.keyOf(Enum::AOVType::LrNone);
                    pass.untakenName = label;
                }
                if (pass.untakenName || spelledAsBeauty(named, pass.key, aovs))
                    pass.candidate = namedAfter(named, groups) ? BeautyCandidate::LightGroups
                                                               : BeautyCandidate::BareColour;
            }
            else if (match.untaken && holdsRGB(matches))
                pass.candidate = BeautyCandidate::ColourFile;
            if (pass.candidate != BeautyCandidate::None)
                pass.candidateName = label;
        }
        else if (groupKey != "BaseAOV")
        {
            const MatchResult& first = matches.front();
            const bool byPassPiece = qualified && first.has(Enum::MatchSegment::AOV) &&
                                     !channelQualifier(first).empty() && !isCryptomatteGroup(groupKey, cryptomattes);
            const std::string text = byPassPiece ? first.get(Enum::MatchSegment::AOV) : groupKey;
            const AOVMatch match = matchAOVEntries(text);
            pass.key = match.key;
            if (match.beautyByName)
                pass.candidate = BeautyCandidate::ByName;
            if (match.untaken)
                pass.untakenName = text;
        }
        // A cryptomatte is never the beauty, whatever its name (it is filed below). A pass no entry
        // takes that cannot be the beauty is said so now.
        if (pass.attached && pass.candidate != BeautyCandidate::None)
        {
            pass.candidate = BeautyCandidate::None;
            pass.untakenName.reset();
        }
        if (pass.candidate == BeautyCandidate::None && pass.untakenName)
        {
            unmatchedAOV(*pass.untakenName);
            pass.untakenName.reset();
        }
        if (pass.attached &&
            (pass.key.type == Enum::AOVType::LrNone || pass.key.type == Enum::AOVType::LrBeauty))
        {
            pass.key = *cryptomatteKey;
            warnCryptomatteRekeyed(label, pass.key.AOVName);
        }
        passes.push_back(std::move(pass));
    }

    const auto bare = std::find_if(passes.begin(), passes.end(), [](const FilePass& pass) {
        return pass.groupKey == "BaseAOV" && std::none_of(pass.matches.begin(), pass.matches.end(), holdsColour);
    });
    if (bare == passes.end() || passes.size() == 1)
        return passes;
    if (bare->matches.size() == 1 && isAlpha(bare->matches.front()))
    {
        const auto beauty = std::find_if(passes.begin(), passes.end(), [](const FilePass& pass) {
            return (pass.key.type == Enum::AOVType::LrBeauty || pass.candidate == BeautyCandidate::ByName) &&
                   std::any_of(pass.matches.begin(), pass.matches.end(), holdsColour) &&
                   std::none_of(pass.matches.begin(), pass.matches.end(), isAlpha);
        });
        if (beauty != passes.end())
        {
            Logger::getInstance().log(LogLevel::Info, "Match",
                                      "Taking channel '{}' of file '{}' for the alpha of beauty '{}'",
                                      bare->matches.front().source, displayPath(path), beauty->groupKey);
            beauty->matches.push_back(bare->matches.front());
            passes.erase(bare);
            return passes;
        }
    }
    std::string channels;
    for (const MatchResult& match : bare->matches)
        channels += (channels.empty() ? "" : firstDelimiter()) + match.source;
    bare->key = matchAOV(channels);
    if (bare->key.type == Enum::AOVType::LrBeauty)
        bare->key = aovs.keyOf(Enum::AOVType::LrNone);
    return passes;
}

// Cryptomatte channels decode only with their metadata (a file copied without its header, or
// channels renamed): they are left out, said once per file. A header whose cryptomatte lacks its
// name has said so already, for channels that nothing else can tell.
void warnCryptomatteWithoutMetadata(const fs::path& path, const OIIO::ImageSpec& spec,
                                    const std::vector<std::string>& passes)
{
    if (passes.empty() || has_unnamed_cryptomatte(spec))
        return;
    Logger::getInstance().log(LogLevel::Warning, "Cryptomatte",
                              "File '{}' holds cryptomatte channels ({}) but no cryptomatte metadata for them, they "
                              "are left out",
                              path.string(), quotedList(passes));
}
} // namespace

template <typename T>
ImageFile<T> initialize_multi_aov_file(fs::path path, MatchFunctions matchFunctions, const OIIO::ImageSpec& spec,
                                       const AOVGroups& groups, const std::vector<Cryptomatte>& cryptomattes)
{
    const Preferences& preferences = Preferences::getInstance();
    const MatchResult fileMatch = StringSegmenter::segment(matchFunctions, path.filename().string(), true);

    // Groups keyed by more than their pass piece: passes of one name came with different qualifiers.
    const bool qualified = std::any_of(groups.begin(), groups.end(), [&](const auto& group) {
        const MatchResult& first = group.second.front();
        return !isCryptomatteGroup(group.first, cryptomattes) && first.has(Enum::MatchSegment::AOV) &&
               first.get(Enum::MatchSegment::AOV) != group.first;
    });

    std::vector<FilePass> passes = keyedPasses(groups, cryptomattes, qualified, path, fileMatch);

    std::vector<ImageAOV<T>> children;
    std::vector<std::string> withoutMetadata;
    for (auto& [groupKey, matches, key, byFileName, attached, label, candidate, candidateName, untakenName] : passes)
    {
        const LayerNameFormat layerName = preferences.settings.LayerName;
        std::string name = layerName.generate(fileMatch, matches);
        std::string fileToken = fileMatch.has(Enum::MatchSegment::File) ? fileMatch.get(Enum::MatchSegment::File) : groupKey;

        // In a file of several view layers (say) every pass shows its view layer in its layer
        // name, and its difference pair is made with the beauty of that view layer.
        const MatchResult& first = matches.front();
        if (const std::string qualifier = qualified && first.has(Enum::MatchSegment::AOV) ? channelQualifier(first) : "";
            !qualifier.empty())
        {
            name = qualifiedLayerName(layerName, fileMatch, matches, groupKey, qualifier);
            fileToken += firstDelimiter() + qualifier;
        }
        makeDisplayText(name, fileToken, path);

        if (key.type == Enum::AOVType::LrCryptomatte && !attached)
        {
            withoutMetadata.push_back(groupKey);
            continue;
        }

        const ChannelStructure structure = detectChannelStructure(matches, key, path.string());
        children.emplace_back(std::move(key), std::move(name), std::move(fileToken), structure, sourcesOf(matches),
                              std::move(attached), spec);
        children.back().keyed_by_file_name = byFileName;
        children.back().beauty_candidate = candidate;
        children.back().candidate_name = std::move(candidateName);
        children.back().untaken_name = std::move(untakenName);
    }
    warnCryptomatteWithoutMetadata(path, spec, withoutMetadata);
    return withFrame(ImageFile<T>(path, std::move(children)), fileMatch);
}

template <typename T>
ImageFile<T> initialize_single_aov_file(fs::path path, MatchFunctions matchFunctions, const OIIO::ImageSpec& spec,
                                        const AOVGroups& groups, const std::vector<Cryptomatte>& cryptomattes)
{
    const Preferences& preferences = Preferences::getInstance();
    const std::string fileName = path.filename().string();
    const MatchResult fileMatch = StringSegmenter::segment(matchFunctions, fileName, true);
    const std::vector<MatchResult>& matches = groups.begin()->second;

    std::vector<FilePass> passes = keyedPasses(groups, cryptomattes, false, path, fileMatch);
    if (passes.empty())
        return withFrame(ImageFile<T>(path, {}), fileMatch);
    AOVKey key = std::move(passes.front().key);
    std::optional<Cryptomatte> attached = std::move(passes.front().attached);
    const std::string aovText = passes.front().label;
    if (key.type == Enum::AOVType::LrCryptomatte && !attached)
    {
        const std::string& groupKey = groups.begin()->first;
        warnCryptomatteWithoutMetadata(path, spec, {groupKey == "BaseAOV" ? aovText : groupKey});
        return withFrame(ImageFile<T>(path, {}), fileMatch);
    }

    const LayerNameFormat layerName = preferences.settings.getLayerName();
    std::string name = layerName.generate(fileMatch, matches);
    std::string fileToken = fileMatch.has(Enum::MatchSegment::File) ? fileMatch.get(Enum::MatchSegment::File) : aovText;
    makeDisplayText(name, fileToken, path);

    const ChannelStructure structure = detectChannelStructure(matches, key, path.string());
    std::vector<ImageAOV<T>> children;
    children.emplace_back(std::move(key), std::move(name), std::move(fileToken), structure, sourcesOf(matches),
                          std::move(attached), spec);
    children.back().keyed_by_file_name = true;
    children.back().beauty_candidate = passes.front().candidate;
    children.back().candidate_name = std::move(passes.front().candidateName);
    children.back().untaken_name = std::move(passes.front().untakenName);
    return withFrame(ImageFile<T>(path, std::move(children)), fileMatch);
}

#define PELLORA_DISCOVERY_INSTANCE(T)                                                                                 \
    template struct ImageAOV<T>;                                                                                      \
    template std::vector<std::shared_ptr<ImageFile<T>>> collect_image_files<T>(fs::path, bool);                      \
    template std::optional<PixelWindow> stackDisplayWindow<T>(const std::vector<std::shared_ptr<ImageFile<T>>>&);     \
    template ImageFile<T> initialize_image_layer<T>(fs::path, MatchFunctions);                                        \
    template ImageFile<T> initialize_multi_aov_file<T>(fs::path, MatchFunctions, const OIIO::ImageSpec&,             \
                                                       const AOVGroups&, const std::vector<Cryptomatte>&);           \
    template ImageFile<T> initialize_single_aov_file<T>(fs::path, MatchFunctions, const OIIO::ImageSpec&,            \
                                                        const AOVGroups&, const std::vector<Cryptomatte>&);
PELLORA_DISCOVERY_INSTANCE(uint8_t)
PELLORA_DISCOVERY_INSTANCE(uint16_t)
PELLORA_DISCOVERY_INSTANCE(float)
#undef PELLORA_DISCOVERY_INSTANCE
