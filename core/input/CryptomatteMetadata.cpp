// Cryptomatte header metadata: records, manifests and the channel lists.
#include "core/input/Cryptomatte.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"
#include "core/preferences/JsonParse.h"
#include "core/preferences/MatchFunction.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace
{
constexpr std::string_view kModule = "Cryptomatte";

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The taking-part attributes, in stored order, with their "/"-split names.
struct CryptoAttribute
{
    // Points into spec.extra_attribs, so it stays valid only while that spec lives unchanged.
    const OIIO::ParamValue* param;
    std::string name;
    // A well-formed name "cryptomatte/<key>/<attribute>" splits into three parts, with the key at
    // index 1.
    std::vector<std::string> parts;
};

// Collects every extra attribute whose name contains "cryptomatte" anywhere, matched
// case-sensitively, in header order.
std::vector<CryptoAttribute> cryptomatteAttributes(const OIIO::ImageSpec& spec)
{
    std::vector<CryptoAttribute> result;
    for (const auto& param : spec.extra_attribs)
    {
        std::string name = param.name().string();
        if (!contains(name, "cryptomatte"))
            continue;
        auto parts = splitByDelimiters(name, {"/"}, false);
        result.push_back(CryptoAttribute{&param, std::move(name), std::move(parts)});
    }
    return result;
}

std::string stringValue(const OIIO::ParamValue& param)
{
    // Only a string attribute with at least one value yields text; any other type reads as empty,
    // so it is later counted as present but empty.
    if (param.type() == OIIO::TypeString && param.nvalues() >= 1)
        return param.get_string();
    return {};
}

// A channel is a preview only when it is exactly the matte name followed by one of these suffixes;
// every other channel containing the name is treated as rank or coverage.
const std::array<std::string_view, 12> kPreviewSuffixes = {".r", ".R", ".red",  ".g", ".G", ".green",
                                                            ".b", ".B", ".blue", ".a", ".A", ".alpha"};

// The id of one manifest member; raises with the reason naming the object and its value.
uint32_t manifestId(const std::string& objectName, const Json& value)
{
    // Type and length are checked before conversion, so the message states which requirement the
    // value breaks.
    if (!value.is_string())
        throw std::invalid_argument(
            fmt::format("the value of object '{}' is {}, not a text of 8 hexadecimal digits", objectName,
                        value.dump()));
    const std::string hex = value.get<std::string>();
    if (hex.size() != 8)
        throw std::invalid_argument(fmt::format("the value '{}' of object '{}' has {} characters, not 8", hex,
                                                objectName, hex.size()));
    try
    {
        return hex_to_uint32(hex);
    }
    catch (const std::logic_error&)
    {
        // std::invalid_argument and std::out_of_range from the conversion both derive from
        // std::logic_error, and both leave here as one invalid_argument that names the object.
        throw std::invalid_argument(
            fmt::format("the value '{}' of object '{}' is not a hexadecimal number", hex, objectName));
    }
}

void parseManifest(Cryptomatte& record, const std::string& text, const std::filesystem::path& file)
{
    Logger& logger = Logger::getInstance();
    try
    {
        const Json parsed = parseJson(text);
        // An empty manifest is set first, so a parsed null or [] leaves a manifest with no entries
        // rather than no manifest.
        record.manifest = Cryptomatte::Manifest{};
        if (!parsed.is_object())
        {
            // null and [] are an empty manifest; anything with elements is not a manifest.
            if (!parsed.empty())
                throw std::invalid_argument("manifest is not a JSON object");
            return;
        }
        for (const auto& [objectName, value] : parsed.items())
        {
            const uint32_t id = manifestId(objectName, value);
            // On a repeated id, the later object's name replaces the earlier one after the
            // warning.
            auto [it, inserted] = record.manifest->try_emplace(id, objectName);
            if (inserted)
                continue;
            logger.log(LogLevel::Warning, kModule,
                       "Cryptomatte '{}' of file '{}': objects '{}' and '{}' share the id {}, keeping '{}'",
                       record.name, file.string(), it->second, objectName, value.get<std::string>(), objectName);
            it->second = objectName;
        }
    }
    catch (const std::exception& e)
    {
        // One line with the reason: a logged error would carry a whole log line as its text.
        record.manifest.reset();
        // Resetting drops the whole manifest, including entries read before the failing member, so
        // a record keeps either every entry or no manifest at all.
        logger.log(LogLevel::Warning, kModule,
                   "Invalid Cryptomatte manifest encountered while parsing '{}' in file '{}', ignoring this: {}",
                   record.name, file.string(), errorMessage(e));
    }
}

// Why a record cannot be read: the attributes it lacks or holds empty. Empty when it is whole.
std::string missingAttributes(const Cryptomatte& record, const std::vector<std::string>& present)
{
    std::vector<std::string> missing;
    // A key listed in present but holding an empty value is reported as empty; a key not listed at
    // all is reported as missing.
    const std::pair<const char*, const std::string*> required[] = {
        {"name", &record.name}, {"hash", &record.hash}, {"conversion", &record.conversion}};
    for (const auto& [key, value] : required)
    {
        if (std::find(present.begin(), present.end(), key) == present.end())
            missing.push_back(fmt::format("no '{}'", key));
        else if (value->empty())
            missing.push_back(fmt::format("an empty '{}'", key));
    }
    if (missing.empty())
        return {};
    std::string text = missing.front();
    // Joins with commas and a final "and": three entries A, B and C give "A, B and C".
    for (size_t i = 1; i < missing.size(); ++i)
        text += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
    return text;
}
// The rank (id) and coverage channels come in pairs: r with g, b with a. The channels a record
// names that lack their partner give the partner's name, spelled as the channel present is.
std::vector<std::string> missingPartners(const std::vector<std::string>& channels)
{
    // Four spellings of the same four channels; in each spelling, index 0 pairs with 1 and index 2
    // pairs with 3.
    static const std::array<std::array<std::string_view, 4>, 4> kSpellings = {{
        {"r", "g", "b", "a"}, {"R", "G", "B", "A"}, {"red", "green", "blue", "alpha"}, {"Red", "Green", "Blue", "Alpha"}}};
    std::vector<std::string> missing;
    for (const std::string& channel : channels)
    {
        // The channel piece is what follows the last dot; a name without a dot is never checked.
        const size_t dot = channel.rfind('.');
        if (dot == std::string::npos)
            continue;
        const std::string_view prefix = std::string_view(channel).substr(0, dot + 1);
        const std::string_view suffix = std::string_view(channel).substr(dot + 1);
        for (const auto& spelling : kSpellings)
        {
            // Matching is exact, so a suffix found in none of the spellings, such as "RED", is
            // passed over.
            const auto at = std::find(spelling.begin(), spelling.end(), suffix);
            if (at == spelling.end())
                continue;
            // The partner in any spelling counts: only a channel of none is missing.
            const size_t partner = static_cast<size_t>(at - spelling.begin()) ^ 1u;
            // Example: prefix "M." with suffix "b" looks for "M.a", "M.A", "M.alpha" and
            // "M.Alpha"; if none of them is listed, "M.a" is reported as missing.
            const bool present = std::any_of(kSpellings.begin(), kSpellings.end(), [&](const auto& other) {
                return std::find(channels.begin(), channels.end(), std::string(prefix) + std::string(other[partner])) !=
                       channels.end();
            });
            if (!present)
                missing.push_back(std::string(prefix) + std::string(spelling[partner]));
            // Only the first spelling that holds the suffix is used.
            break;
        }
    }
    return missing;
}
} // namespace

// Any attribute whose name contains "cryptomatte" counts, even one that parse_cryptomattes later
// ignores as malformed.
bool has_cryptomatte_attributes(const OIIO::ImageSpec& spec)
{
    return std::any_of(spec.extra_attribs.begin(), spec.extra_attribs.end(),
                       [](const OIIO::ParamValue& p) { return contains(p.name().string(), "cryptomatte"); });
}

bool has_unnamed_cryptomatte(const OIIO::ImageSpec& spec)
{
    std::vector<std::string> keys, named;
    for (const auto& attribute : cryptomatteAttributes(spec))
    {
        if (attribute.parts.size() != 3)
            continue;
        keys.push_back(attribute.parts[1]);
        if (contains(attribute.name, "name") && !stringValue(*attribute.param).empty())
            named.push_back(attribute.parts[1]);
    }
    // True when some key of a three-part attribute has no attribute with "name" in its full name
    // and a non-empty string value.
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
        return std::find(named.begin(), named.end(), key) == named.end();
    });
}

// Keeps the records whose name, hash and conversion are present and non-empty and whose rank and
// coverage channels are all paired. The channels of every other record are appended to
// leftOutChannels when it is given; that list is never cleared here.
std::vector<Cryptomatte> parse_cryptomattes(const OIIO::ImageSpec& spec, const std::filesystem::path& file,
                                            std::vector<std::string>* leftOutChannels)
{
    // Without any such attribute, the header is not scanned and leftOutChannels gains nothing.
    if (!has_cryptomatte_attributes(spec))
        return {};

    // Records come out in the order their keys first appear in the header.
    std::vector<Cryptomatte> records;
    // The required attributes each record has, whatever their values.
    std::vector<std::vector<std::string>> present;
    // Manifests are parsed once every name is known, so that their messages can name the matte.
    std::vector<std::pair<size_t, std::string>> manifests;
    for (const auto& attribute : cryptomatteAttributes(spec))
    {
        // It names no cryptomatte: the others of the header are read all the same.
        if (attribute.parts.size() != 3)
        {
            Logger::getInstance().log(LogLevel::Warning, kModule,
                                      "Invalid Cryptomatte header attribute '{}' in file '{}', expected the format "
                                      "'cryptomatte/<hash>/<attribute>', it is ignored",
                                      attribute.name, file.string());
            continue;
        }
        const std::string& key = attribute.parts[1];
        // A linear search by key keeps records in order of first appearance; present grows
        // alongside records, so one index reaches both.
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const Cryptomatte& record) { return record.header_key == key; });
        if (it == records.end())
        {
            records.emplace_back();
            records.back().header_key = key;
            records.back().file = file;
            present.emplace_back();
            // it is taken again after emplace_back, because the growth may invalidate the earlier
            // iterator.
            it = std::prev(records.end());
        }
        Cryptomatte& record = *it;
        std::vector<std::string>& has = present[static_cast<size_t>(it - records.begin())];
        // A non-string value reads as empty here, so such an attribute is marked present and then
        // reported as empty.
        const std::string value = stringValue(*attribute.param);
        // Each test looks for its word anywhere in the full attribute name, independently of the
        // other tests.
        if (contains(attribute.name, "name"))
        {
            record.name = value;
            has.emplace_back("name");
        }
        if (contains(attribute.name, "hash"))
        {
            record.hash = value;
            has.emplace_back("hash");
        }
        if (contains(attribute.name, "conversion"))
        {
            record.conversion = value;
            has.emplace_back("conversion");
        }
        // When a key has several manifest attributes, each one is parsed in turn, and the last
        // parse decides the record's manifest.
        if (contains(attribute.name, "manifest"))
            manifests.emplace_back(static_cast<size_t>(it - records.begin()), value);
        // The sidecar path is stored but not read in this code, and the warning repeats for each
        // such attribute.
        if (contains(attribute.name, "manif_file"))
        {
            Logger::getInstance().log(LogLevel::Warning, kModule,
                                      "Found Cryptomatte sidecar manifest which is currently unsupported");
            record.manif_file = value;
        }
    }

    for (const auto& [index, text] : manifests)
        parseManifest(records[index], text, file);

    for (auto& record : records)
    {
        if (record.name.empty())
            continue; // an empty name names no channel
        for (const auto& channel : spec.channelnames)
        {
            // A channel goes to every record whose name it contains as a substring, so one channel
            // may be listed under more than one record.
            if (!contains(channel, record.name))
                continue;
            // The exact-length test means that, with the name "M", "M.r" is a preview while
            // "M00.r" is rank or coverage.
            const bool preview = std::any_of(kPreviewSuffixes.begin(), kPreviewSuffixes.end(), [&](std::string_view s) {
                return channel.size() == record.name.size() + s.size() && channel.starts_with(record.name) &&
                       channel.ends_with(s);
            });
            (preview ? record.preview_channels : record.rank_coverage_channels).push_back(channel);
        }
    }

    // A cryptomatte without its name, hash or conversion costs only itself; its channels, when
    // its name tells them, go into no pass.
    std::vector<Cryptomatte> whole;
    for (size_t i = 0; i < records.size(); ++i)
    {
        Cryptomatte& record = records[i];
        const std::string missing = missingAttributes(record, present[i]);
        // Pairing is checked only for records with complete attributes, so each left-out record is
        // logged with a single reason.
        const std::vector<std::string> unpaired = missing.empty() ? missingPartners(record.rank_coverage_channels)
                                                                  : std::vector<std::string>{};
        if (missing.empty() && unpaired.empty())
        {
            whole.push_back(std::move(record));
            continue;
        }
        if (!missing.empty())
            Logger::getInstance().log(LogLevel::Warning, kModule,
                                      "Cryptomatte {}of file '{}' is left out: header key '{}' has {}",
                                      record.name.empty() ? std::string() : fmt::format("'{}' ", record.name),
                                      file.string(), record.header_key, missing);
        else
            Logger::getInstance().log(LogLevel::Warning, kModule,
                                      "Cryptomatte '{}' of file '{}' is left out: it lacks its {} {}, rank and "
                                      "coverage channels come in pairs",
                                      record.name, file.string(), unpaired.size() == 1 ? "channel" : "channels",
                                      quotedList(unpaired));
        // A left-out record with an empty name adds no channels, because none were assigned to it.
        if (leftOutChannels)
        {
            leftOutChannels->insert(leftOutChannels->end(), record.preview_channels.begin(),
                                    record.preview_channels.end());
            leftOutChannels->insert(leftOutChannels->end(), record.rank_coverage_channels.begin(),
                                    record.rank_coverage_channels.end());
        }
    }
    return whole;
}

// A wrong length is logged, but the text is still converted; std::stoul throws
// std::invalid_argument when nothing can be converted and std::out_of_range when the value exceeds
// unsigned long.
uint32_t hex_to_uint32(const std::string& text)
{
    if (text.size() != 8)
        Logger::getInstance().log(LogLevel::Error, kModule, "Unable to convert hex string '{}' to int as it isn't of size 8",
                                  text);
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

// Copies the entries at positions [begin, end) of the manifest's iteration order, which is the
// container's own order.
Cryptomatte::Manifest manifest_chunk(const Cryptomatte::Manifest& manifest, uint64_t begin, uint64_t end)
{
    // begin must lie inside the manifest, so an empty manifest always throws. begin equal to end
    // gives an empty chunk: [3, 3) of 10 entries is empty, but [10, 10) throws.
    if (end < begin || begin >= manifest.size() || end > manifest.size())
        throw std::out_of_range("Invalid range for manifest chunk.");
    Cryptomatte::Manifest chunk;
    chunk.reserve(end - begin);
    auto it = manifest.begin();
    // Reaching begin walks the container one entry at a time.
    std::advance(it, static_cast<std::ptrdiff_t>(begin));
    for (uint64_t position = begin; position < end && it != manifest.end(); ++position, ++it)
        chunk.insert(*it);
    return chunk;
}
