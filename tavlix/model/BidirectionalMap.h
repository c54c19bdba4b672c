#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace Tavlix
{
// A constant one-to-one table, looked up from either side. Tables are small
// (at most a few dozen entries), so a linear search serves.
template <typename TKey, typename TValue, std::size_t N>
struct BidirectionalMap
{
    std::array<std::pair<TKey, TValue>, N> entries;

    constexpr std::optional<TValue> findValue(const TKey& key) const
    {
        for (const auto& [k, v] : entries)
            if (k == key)
                return v;
        return std::nullopt;
    }

    constexpr std::optional<TKey> findKey(const TValue& value) const
    {
        for (const auto& [k, v] : entries)
            if (v == value)
                return k;
        return std::nullopt;
    }

    constexpr bool isOneToOne() const
    {
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = i + 1; j < N; ++j)
                if (entries[i].first == entries[j].first || entries[i].second == entries[j].second)
                    return false;
        return true;
    }

    static constexpr std::size_t size() { return N; }
};
} // namespace Tavlix
