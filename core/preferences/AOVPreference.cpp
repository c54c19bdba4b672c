/*
 * Reads and writes two preference sections as JSON: the AOV definitions, an insertion-ordered map
 * from definition name to type, blend mode, colour-management flag and match strings, and the
 * layer template, a tree of LayerPreference entries that may each be bound to one definition
 * through an AOVKey of type and name. Lookups by type take the first definition in the map's
 * iteration order, findExact compares whole match strings, and layerFor searches the tree parent
 * before children. Every LayerPreference points at its parent, so each copy, move and growth of a
 * Children vector re-points the direct children at their new owner. Writing the layer tree takes
 * the definitions only to check and log the bindings.
 */
#include "core/preferences/AOVPreference.h"

#include "core/foundation/Logger.h"

namespace
{
// Every message of this file goes through this one shared logger under the module names given at
// each call.
Logger& logger()
{
    return Logger::getInstance();
}
} // namespace

// On either unknown name the early return hands back a default AOVPreference (LrNone, BlNormal,
// ColorManage true, empty Match), not a partly filled one. `match` is taken by value so the
// caller's vector can be moved straight into the result.
AOVPreference makeAOVPreference(const std::string& typeName, const std::string& blendName, bool colorManage,
                                std::vector<std::string> match, const std::string& aovName)
{
    AOVPreference preference;
    const auto type = kAOVTypeByName.find(typeName);
    if (type == kAOVTypeByName.end())
    {
        logger().log(LogLevel::Error, "Preferences", "Unable to match AOVType '{}' for key '{}'", typeName, aovName);
        return preference;
    }
    const auto blend = kBlendModeByName.find(blendName);
    if (blend == kBlendModeByName.end())
    {
        logger().log(LogLevel::Error, "Preferences", "Unable to match BlendMode '{}' for key '{}'", blendName, aovName);
        return preference;
    }
    // Fields are set only once both names have resolved, so no mix of parsed and default values is
    // ever returned.
    preference.Type = type->second;
    preference.Blend = blend->second;
    preference.ColorManage = colorManage;
    preference.Match = std::move(match);
    return preference;
}

// `json.at` fails for an absent key before any type is compared. Example: the value 3 parses as
// number_unsigned; checked against number_float it still counts as the same kind, so no message is
// logged.
void checkJsonType(const Json& json, std::string_view key, Json::value_t typeId, std::string_view typeName)
{
    const Json& value = json.at(std::string(key));
    // Every kind of number counts as "number".
    const bool sameKind = value.type() == typeId ||
                          (value.is_number() && (typeId == Json::value_t::number_integer ||
                                                 typeId == Json::value_t::number_unsigned ||
                                                 typeId == Json::value_t::number_float));
    if (!sameKind)
        logger().log(LogLevel::Error, "Preferences", "Incorrect type for '{}' key, expected '{}' but got '{}'", key,
                     typeName, value.type_name());
}

// ---------------------------------------------------------------------------------------------
// AOV definitions

void AOVsPreference::fromJson(const Json& json)
{
    if (!json.is_object())
        logger().log(LogLevel::Error, "Preferences", "AOV section must be of type 'object' not '{}'", json.type_name());

    // Set from the raw "Type" string before it is resolved, so a definition of type LrDifference
    // under any name suppresses the built-in one below.
    bool differenceSeen = false;
    for (const auto& [aovName, entry] : json.items())
    {
        if (!entry.is_object() || !entry.contains("Type") || !entry.contains("Blend") || !entry.contains("ColorManage") ||
            !entry.contains("Match"))
            logger().log(LogLevel::Error, "Preferences",
                         "Not all keys for AOV '{}' were defined, required keys are: 'Type', 'Blend', "
                         "'ColorManage', 'Match'",
                         aovName);
        if (!entry.at("Type").is_string())
            logger().log(LogLevel::Error, "Preferences", "AOV '{}': 'Type' key must be of type 'string', not '{}'",
                         aovName, entry.at("Type").type_name());
        if (!entry.at("Blend").is_string())
            logger().log(LogLevel::Error, "Preferences", "AOV '{}': 'Blend' key must be of type 'string', not '{}'",
                         aovName, entry.at("Blend").type_name());
        if (!entry.at("ColorManage").is_boolean())
            logger().log(LogLevel::Error, "Preferences",
                         "AOV '{}': 'ColorManage' key must be of type 'boolean', not '{}'", aovName,
                         entry.at("ColorManage").type_name());
        if (!entry.at("Match").is_array())
            logger().log(LogLevel::Error, "Preferences", "AOV '{}': 'Match' key must be of type 'array', not '{}'",
                         aovName, entry.at("Match").type_name());

        // Values are read only after the checks above have had their chance to log a wrong shape.
        const auto typeName = entry.at("Type").get<std::string>();
        if (typeName == "LrDifference")
            differenceSeen = true;
        auto match = entry.at("Match").get<std::vector<std::string>>();
        const bool colorManage = entry.at("ColorManage").get<bool>();
        const auto blendName = entry.at("Blend").get<std::string>();
        // A definition of a name already present replaces it rather than adding a second one.
        insert_or_assign(aovName, makeAOVPreference(typeName, blendName, colorManage, std::move(match), aovName));
    }

    // The difference optimisation needs a definition of its own type.
    if (!differenceSeen)
        insert_or_assign("Difference", makeAOVPreference("LrDifference", "BlNormal", false, {}, "Difference"));
}

// The "Difference" definition that fromJson adds when none is given is written out like any other,
// so a load followed by a save puts it into the file.
Json AOVsPreference::toJson() const
{
    Json json; // null when there are no definitions
    // Definitions are written in the map's iteration order, so a round trip keeps the file's
    // order.
    for (const auto& [aovName, preference] : *this)
    {
        Json entry = Json::object();
        entry["Type"] = kAOVTypeToName.at(preference.Type);
        entry["Blend"] = kBlendModeToName.at(preference.Blend);
        entry["ColorManage"] = preference.ColorManage;
        entry["Match"] = preference.Match;
        json[aovName] = std::move(entry);
    }
    return json;
}

// Linear scan; the first match in iteration order wins. Example: definitions "Beauty" then
// "Beauty2", both LrBeauty, give the key {LrBeauty, "Beauty"}.
std::optional<AOVKey> AOVsPreference::findKey(Enum::AOVType type) const
{
    for (const auto& [aovName, preference] : *this)
        if (preference.Type == type)
            return AOVKey{type, aovName};
    return std::nullopt;
}

// Returns the empty string after the error message when no definition has this type.
std::string AOVsPreference::nameOf(Enum::AOVType type) const
{
    if (const std::optional<AOVKey> key = findKey(type))
        return key->AOVName;
    logger().log(LogLevel::Error, "Preferences", "Unable to find aov definition associated with AOVType '{}'",
                 kAOVTypeToName.at(type));
    return {};
}

// The key is built even when nameOf finds nothing, in which case its AOVName is empty.
AOVKey AOVsPreference::keyOf(Enum::AOVType type) const
{
    return AOVKey{type, nameOf(type)};
}

// Same first-match rule as findKey; `label` only names the pass in the warning.
bool AOVsPreference::isColorManaged(Enum::AOVType type, std::string_view label) const
{
    for (const auto& entry : *this)
        if (entry.second.Type == type)
            return entry.second.ColorManage;
    logger().log(LogLevel::Warning, "Preferences",
                 "Unable to retrieve color management information for AOV '{}', reverting to not color managing "
                 "this aov",
                 label);
    return false;
}

// Definitions are scanned in order and, within each, its Match list in order; comparison is exact
// and case-sensitive, so "diffuse" does not match a "Diffuse" entry.
std::optional<AOVKey> AOVsPreference::findExact(std::string_view name) const
{
    for (const auto& [aovName, preference] : *this)
        for (const auto& match : preference.Match)
            if (match == name)
                return AOVKey{preference.Type, aovName};
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Layer template

LayerPreference::LayerPreference(const LayerPreference& other)
    : name(other.name), BlendMode(other.BlendMode), Visible(other.Visible), AOVName(other.AOVName),
      AOVType(other.AOVType), Children(other.Children), parent(other.parent)
{
    // The copied children still point at `other`'s entries; deeper levels were already re-pointed
    // by each child's own copy. `parent` is copied as is, so the copy names the same parent
    // without being among its children.
    adoptChildren();
}

LayerPreference::LayerPreference(LayerPreference&& other) noexcept
    : name(std::move(other.name)), BlendMode(other.BlendMode), Visible(other.Visible),
      AOVName(std::move(other.AOVName)), AOVType(other.AOVType), Children(std::move(other.Children)),
      parent(other.parent)
{
    // Moving the vector keeps the child objects in place, but their `parent` still names `other`,
    // the moved-from object.
    adoptChildren();
}

LayerPreference& LayerPreference::operator=(const LayerPreference& other)
{
    if (this != &other)
    {
        // Copy-then-move: the full copy is built first, with its own links fixed, and the move
        // assignment re-points the direct children again at `this`.
        LayerPreference copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LayerPreference& LayerPreference::operator=(LayerPreference&& other) noexcept
{
    if (this != &other)
    {
        name = std::move(other.name);
        BlendMode = other.BlendMode;
        Visible = other.Visible;
        AOVName = std::move(other.AOVName);
        AOVType = other.AOVType;
        Children = std::move(other.Children);
        parent = other.parent;
        // Needed after every move assignment, since the moved-in children still point at `other`.
        adoptChildren();
    }
    return *this;
}

// Touches only the direct children; each deeper level is re-pointed by its own copy or move.
void LayerPreference::adoptChildren()
{
    for (auto& child : Children)
        child.parent = this;
}

// Comparing Children recurses through this operator for every entry of the subtree.
bool LayerPreference::operator==(const LayerPreference& other) const
{
    return name == other.name && BlendMode == other.BlendMode && Visible == other.Visible &&
           AOVName == other.AOVName && AOVType == other.AOVType && Children == other.Children;
}

LayerPreference& LayerPreference::addChild(std::string childName)
{
    Children.emplace_back(std::move(childName));
    // A reallocation moved the earlier children; their moves re-pointed their own children.
    adoptChildren();
    return Children.back();
}

void LayerPreference::fromJson(const Json& json, LayerPreference* parentEntry)
{
    // A non-object entry counts as missing every key.
    auto missing = [&](const char* key) { return !json.is_object() || !json.contains(key); };
    if (missing("Visible"))
        logger().log(LogLevel::Error, "Preferences",
                     "Missing key 'Visible' from the 'Layers' dict while parsing layer: {}", name);
    if (missing("BlendMode"))
        logger().log(LogLevel::Error, "Preferences",
                     "Missing key 'BlendMode' from the 'Layers' dict while parsing layer: {}", name);
    if (missing("Children"))
        logger().log(LogLevel::Error, "Preferences",
                     "Missing key 'Children' from the 'Layers' dict while parsing layer: {}", name);
    const bool hasName = json.contains("AOVName");
    const bool hasType = json.contains("AOVType");
    // Exactly one of the two given is an error; with neither given, the entry is an unbound layer.
    if (hasName != hasType)
        logger().log(LogLevel::Error, "Preferences",
                     "Both 'AOVName' and 'AOVType' must be defined in the 'Layers' dict while parsing layer: {}", name);
    const bool bound = hasName && hasType;

    checkJsonType(json, "Visible", Json::value_t::boolean, "boolean");
    checkJsonType(json, "BlendMode", Json::value_t::string, "string");
    const Json& children = json.at("Children");
    if (!children.is_object() && !children.is_null())
        logger().log(LogLevel::Error, "Preferences",
                     "Incorrect type for 'Children' key, expected 'object' or 'null' but got '{}'",
                     children.type_name());
    if (bound)
    {
        checkJsonType(json, "AOVName", Json::value_t::string, "string");
        checkJsonType(json, "AOVType", Json::value_t::string, "string");
    }

    Visible = json.at("Visible").get<bool>();
    // Unlike the AOV definitions, an unknown blend name here is not logged; the `.at` lookup fails
    // instead.
    BlendMode = kBlendModeByName.at(json.at("BlendMode").get<std::string>());
    parent = parentEntry;
    // An unbound entry leaves AOVName and AOVType as they are, empty for a freshly appended entry.
    if (bound)
    {
        AOVName = json.at("AOVName").get<std::string>();
        AOVType = kAOVTypeByName.at(json.at("AOVType").get<std::string>());
    }

    // A null "Children" marks a leaf, which toJson writes back the same way.
    if (children.is_null())
        return;
    for (const auto& [childName, childJson] : children.items())
    {
        Children.emplace_back(childName);
        adoptChildren();
        // Each child is parsed in place at its slot in Children; when a later append reallocates,
        // the move constructor re-points that child's own children.
        Children.back().fromJson(childJson, this);
    }
}

Json LayerPreference::toJson(const AOVsPreference& aovs) const
{
    Json json = Json::object();
    json["Visible"] = Visible;
    json["BlendMode"] = kBlendModeToName.at(BlendMode);
    // The type and the name are checked separately, so a binding to {LrBeauty, "Diffuse"} passes
    // both checks when "Diffuse" is defined with type LrDiffuse and some other definition has type
    // LrBeauty.
    if (hasAOV())
    {
        bool typeDefined = false;
        for (const auto& entry : aovs)
            typeDefined = typeDefined || entry.second.Type == *AOVType;
        if (!typeDefined)
            logger().log(LogLevel::Error, "Preferences",
                         "Undefined AOVType {} encountered in Layer '{}'. The AOVType was most likely not defined in "
                         "the 'AOVs' tab",
                         kAOVTypeToName.at(*AOVType), name);
        if (!aovs.contains(*AOVName))
            logger().log(LogLevel::Error, "Preferences",
                         "Undefined AOVName {} encountered in Layer '{}'. The AOVName was most likely not defined in "
                         "the 'AOVs' tab",
                         *AOVName, name);
        json["AOVName"] = *AOVName;
        json["AOVType"] = kAOVTypeToName.at(*AOVType);
    }
    Json children; // null when there are none
    for (const auto& child : Children)
    {
        // Children are keyed by name: a second one of a name would silently replace the first.
        if (children.contains(child.name))
            logger().log(LogLevel::Error, "Preferences", "Layer '{}' appears twice in '{}', sibling layers need distinct names",
                         child.name, name);
        // Indexing a null Json by name turns it into an object on the first child.
        children[child.name] = child.toJson(aovs);
    }
    // A leaf writes "Children": null, the form fromJson accepts for a leaf.
    json["Children"] = std::move(children);
    return json;
}

void LayersPreference::fromJson(const Json& json)
{
    // A null section means no layers at all.
    if (json.is_null())
        return;
    // Only an object names its entries; anything else would invent names or fail later.
    if (!json.is_object())
        logger().log(LogLevel::Error, "Preferences", "Layers section must be of type 'object' not '{}'",
                     json.type_name());
    for (const auto& [entryName, entryJson] : json.items())
    {
        emplace_back(entryName);
        // Top-level entries get a null parent; each is parsed in place after being appended, as
        // children are.
        back().fromJson(entryJson, nullptr);
    }
}

Json LayersPreference::toJson(const AOVsPreference& aovs) const
{
    Json json; // null when there are no entries
    for (const auto& entry : *this)
    {
        if (json.contains(entry.name))
            logger().log(LogLevel::Error, "Preferences", "Layer '{}' appears twice at the top level, sibling layers need distinct names",
                         entry.name);
        // Entries are written in vector order, so a round trip keeps their order.
        json[entry.name] = entry.toJson(aovs);
    }
    return json;
}

namespace
{
// Pre-order: the entry comes before its children, and children in vector order. The pointers are
// valid only while the tree is unchanged.
void collectBound(const LayerPreference& entry, const AOVKey& key, std::vector<const LayerPreference*>& out)
{
    if (entry.hasAOV() && *entry.AOVName == key.AOVName && *entry.AOVType == key.type)
        out.push_back(&entry);
    for (const auto& child : entry.Children)
        collectBound(child, key, out);
}
} // namespace

bool LayersPreference::hasLayerFor(const AOVKey& key) const
{
    std::vector<const LayerPreference*> candidates;
    for (const auto& entry : *this)
        collectBound(entry, key, candidates);
    return !candidates.empty();
}

// Returns a copy, which keeps the `parent` pointer of the entry it was copied from; with no match
// it returns a default entry with an empty name and no binding. Example: top-level "A" (unbound)
// with bound child "B", then bound top-level "C": the visit order is A, B, C, so B is chosen and
// the warning names it.
LayerPreference LayersPreference::layerFor(const AOVKey& key) const
{
    std::vector<const LayerPreference*> candidates;
    for (const auto& entry : *this)
        collectBound(entry, key, candidates);
    if (candidates.empty())
    {
        logger().log(LogLevel::Error, "Preferences", "Unable to find layer associated with aov definition '{}' : '{}'",
                     key.AOVName, kAOVTypeToName.at(key.type));
        return {};
    }
    if (candidates.size() > 1)
        logger().log(LogLevel::Warning, "Preferences",
                     "More than one layer associated with aov definition '{}' : '{}' found. Choosing layer: '{}'",
                     key.AOVName, kAOVTypeToName.at(key.type), candidates.front()->name);
    return *candidates.front();
}
