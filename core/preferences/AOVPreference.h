#pragma once

#include "core/preferences/Enums.h"
#include "core/preferences/OrderedMap.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Json = nlohmann::ordered_json;

// The key under which passes, layers and groups are filed.
struct AOVKey
{
    Enum::AOVType type = Enum::AOVType::LrNone;
    std::string AOVName;

    bool operator==(const AOVKey&) const = default;
};

// One AOV definition.
struct AOVPreference
{
    Enum::AOVType Type = Enum::AOVType::LrNone;
    Enum::BlendMode Blend = Enum::BlendMode::BlNormal;
    bool ColorManage = true;
    std::vector<std::string> Match;

    bool operator==(const AOVPreference&) const = default;
};

// Raises (module "Preferences") on an unknown type or blend name; aovName is for the message.
AOVPreference makeAOVPreference(const std::string& typeName, const std::string& blendName, bool colorManage,
                                std::vector<std::string> match, const std::string& aovName);

// Raises "Incorrect type for '{}' key, ..." when json[key] is not of kind typeId.
void checkJsonType(const Json& json, std::string_view key, Json::value_t typeId, std::string_view typeName);

// The AOV definitions, name to definition, in insertion (file) order.
class AOVsPreference : public InsertionOrderedMap<std::string, AOVPreference>
{
public:
    void fromJson(const Json& json);
    Json toJson() const;

    // Name of the first definition of `type`; raises when there is none.
    std::string nameOf(Enum::AOVType type) const;
    AOVKey keyOf(Enum::AOVType type) const;
    // The key of the first definition of `type`, or nothing; logs nothing.
    std::optional<AOVKey> findKey(Enum::AOVType type) const;
    // ColorManage of the first definition of `type`; false with a warning when there is none.
    bool isColorManaged(Enum::AOVType type, std::string_view label) const;
    // First definition one of whose match strings equals `name` exactly.
    std::optional<AOVKey> findExact(std::string_view name) const;
};

// One entry of the layer template.
struct LayerPreference
{
    LayerPreference() = default;
    explicit LayerPreference(std::string entryName) : name(std::move(entryName)) {}
    // Copies and moves re-point the children's `parent` at the new owner.
    LayerPreference(const LayerPreference& other);
    LayerPreference(LayerPreference&& other) noexcept;
    LayerPreference& operator=(const LayerPreference& other);
    LayerPreference& operator=(LayerPreference&& other) noexcept;

    std::string name;
    Enum::BlendMode BlendMode = Enum::BlendMode::BlNormal;
    bool Visible = true;
    std::optional<std::string> AOVName;
    std::optional<Enum::AOVType> AOVType;
    std::vector<LayerPreference> Children;
    LayerPreference* parent = nullptr; // non-owning; empty for a top-level entry

    // Appends a default child; the reference stays valid until the next child is added here.
    LayerPreference& addChild(std::string childName);
    bool hasAOV() const { return AOVName.has_value() && AOVType.has_value(); }
    // Raises std::bad_optional_access on an unbound entry.
    AOVKey aov() const { return AOVKey{AOVType.value(), AOVName.value()}; }

    // Compares the entry and its subtree; `parent` is not compared.
    bool operator==(const LayerPreference& other) const;

    void fromJson(const Json& json, LayerPreference* parentEntry);
    Json toJson(const AOVsPreference& aovs) const;

private:
    void adoptChildren();
};

// The layer template: its top-level entries in order.
class LayersPreference : public std::vector<LayerPreference>
{
public:
    void fromJson(const Json& json);
    Json toJson(const AOVsPreference& aovs) const;

    // Copy of the first entry (pre-order) bound to `key`; raises when there is none.
    LayerPreference layerFor(const AOVKey& key) const;
    // Whether an entry is bound to `key`; logs nothing.
    bool hasLayerFor(const AOVKey& key) const;
};
