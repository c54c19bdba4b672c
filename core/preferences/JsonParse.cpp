/*
 * Parses JSON text or a stream into an insertion-ordered Json, with OrderedBuilder turning each
 * parser event into a write on the tree. The builder keeps a stack of open containers. A value
 * lands at the root when nothing is open, at the end of an open array, or in the slot that the
 * latest key event chose in an open object. Each value, key and opening event first checks the
 * nesting depth.
 */
#include "core/preferences/JsonParse.h"

#include <fmt/format.h>

#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
// Builds the document from the parser's events as the library's own builder does, but finds the
// keys of an open object in a hash index instead of walking the object: a manifest holds hundreds
// of thousands of keys. A repeated key keeps its first place and takes the last value.
class OrderedBuilder
{
public:
    // The builder writes straight into `root`, and parseWithBuilder returns that same object once
    // parsing ends.
    explicit OrderedBuilder(Json& root) : m_Root(root) {}

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(Json::number_integer_t value) { return place(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return place(value); }
    bool string(Json::string_t& value) { return place(std::move(value)); }
    bool binary(Json::binary_t& value) { return place(std::move(value)); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name)
    {
        refuseDeeperThan(m_Open.size());
        Open& object = m_Open.back();
        // The set stores only entry indices, and its hash and equality reach the names through the
        // object's own entry vector, so the new entry must be appended before its index can be
        // offered to the set.
        Entries& entries = *object.keys.hash_function().entries;
        entries.emplace_back(std::move(name), nullptr);
        const auto [at, added] = object.keys.insert(entries.size() - 1);
        // When an equal name is already indexed, the appended copy is removed and `at` names the
        // earlier entry, whose value the next event overwrites.
        if (!added)
            entries.pop_back();
        // The pointer stays valid while the value is built, because nothing is appended to this
        // object until a later key event.
        m_Slot = &entries[*at].second;
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        // Rethrowing the library's own exception hands syntax errors to the caller unchanged, and
        // no partial tree is returned.
        throw error;
    }

private:
    using Entries = std::vector<std::pair<const Json::string_t, Json>>;
    static_assert(std::is_base_of_v<Entries, Json::object_t>, "the object keeps its entries in a vector");

    // The places of an object's entries, hashed and compared by their names.
    struct NameHash
    {
        Entries* entries = nullptr;
        size_t operator()(size_t place) const { return std::hash<std::string>()((*entries)[place].first); }
    };
    struct SameName
    {
        Entries* entries = nullptr;
        bool operator()(size_t a, size_t b) const { return (*entries)[a].first == (*entries)[b].first; }
    };

    struct Open
    {
        Json* value = nullptr;
        std::unordered_set<size_t, NameHash, SameName> keys;
    };

    // Depth as the parse callback counts it: the containers open around the event.
    static void refuseDeeperThan(size_t depth)
    {
        // With 512 containers open an event still passes; a value inside a 513th open container
        // counts 513 and raises.
        if (depth > static_cast<size_t>(kMaxJsonDepth))
            throw std::invalid_argument(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
    }

    template <typename Value>
    Json* put(Value&& value)
    {
        if (m_Open.empty())
        {
            m_Root = Json(std::forward<Value>(value));
            return &m_Root;
        }
        Json& container = *m_Open.back().value;
        if (container.is_array())
        {
            auto& array = container.get_ref<Json::array_t&>();
            array.emplace_back(std::forward<Value>(value));
            return &array.back();
        }
        *m_Slot = Json(std::forward<Value>(value));
        return m_Slot;
    }

    template <typename Value>
    bool place(Value&& value)
    {
        refuseDeeperThan(m_Open.size());
        put(std::forward<Value>(value));
        return true;
    }

    bool open(Json::value_t type)
    {
        refuseDeeperThan(m_Open.size());
        // Constructing from the type gives an empty object or array, whose address becomes the
        // parent for the events inside it.
        Json* value = put(type);
        // An array gets an index with null pointers that is never consulted, since key events only
        // arrive inside objects.
        Entries* entries =
            value->is_object() ? &static_cast<Entries&>(value->get_ref<Json::object_t&>()) : nullptr;
        m_Open.push_back(Open{value, std::unordered_set<size_t, NameHash, SameName>(0, NameHash{entries},
                                                                                     SameName{entries})});
        return true;
    }

    bool close()
    {
        m_Open.pop_back();
        return true;
    }

    Json& m_Root;
    std::vector<Open> m_Open;
    Json* m_Slot = nullptr;
};

template <typename Input>
Json parseWithBuilder(Input&& input)
{
    Json root;
    OrderedBuilder builder(root);
    // The two flags require the whole input to be consumed and leave comments as syntax errors.
    Json::sax_parse(std::forward<Input>(input), &builder, nlohmann::detail::input_format_t::json, true, false);
    return root;
}
} // namespace

Json parseJson(std::istream& stream)
{
    return parseWithBuilder(stream);
}

Json parseJson(const std::string& text)
{
    return parseWithBuilder(text);
}
