/*
 * Keeps key/value pairs in one vector in the order the keys first arrive, so iteration, equality
 * and every lookup walk that vector. operator[] is the only path that adds an entry: it appends a
 * default value once no equal key is found, so keys stay unique.
 */
#pragma once

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

// A small map that iterates in insertion order; assigning to an existing key keeps its place.
// Lookups are linear: the maps of the preferences hold tens of entries.
template <typename Key, typename Value>
class InsertionOrderedMap
{
public:
    using value_type = std::pair<Key, Value>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return m_Entries.begin(); }
    iterator end() { return m_Entries.end(); }
    const_iterator begin() const { return m_Entries.begin(); }
    const_iterator end() const { return m_Entries.end(); }

    size_t size() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }
    void clear() { m_Entries.clear(); }

    // A linear scan comparing with ==, so any type comparable to Key (a string_view against string
    // keys) looks up without building a Key.
    template <typename K>
    iterator find(const K& key)
    {
        return std::find_if(m_Entries.begin(), m_Entries.end(), [&](const value_type& e) { return e.first == key; });
    }
    template <typename K>
    const_iterator find(const K& key) const
    {
        return std::find_if(m_Entries.begin(), m_Entries.end(), [&](const value_type& e) { return e.first == key; });
    }
    template <typename K>
    bool contains(const K& key) const
    {
        return find(key) != end();
    }

    template <typename K>
    Value& at(const K& key)
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("InsertionOrderedMap::at: key not found");
        return it->second;
    }
    template <typename K>
    const Value& at(const K& key) const
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("InsertionOrderedMap::at: key not found");
        return it->second;
    }

    // Appending can reallocate the vector, invalidating references and iterators taken earlier
    // from this map.
    Value& operator[](const Key& key)
    {
        auto it = find(key);
        if (it != end())
            return it->second;
        m_Entries.emplace_back(key, Value{});
        return m_Entries.back().second;
    }

    // Replaces the value of an existing key in place, else appends.
    void insert_or_assign(const Key& key, Value value) { (*this)[key] = std::move(value); }

    template <typename K>
    bool erase(const K& key)
    {
        auto it = find(key);
        if (it == end())
            return false;
        // Erasing shifts the later entries down one place and keeps their relative order.
        m_Entries.erase(it);
        return true;
    }

    // Compares the vectors element by element, so two maps holding the same entries in a different
    // order are unequal.
    bool operator==(const InsertionOrderedMap&) const = default;

private:
    std::vector<value_type> m_Entries;
};
