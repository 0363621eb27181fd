// A small map that forgets its least recently used entry beyond a capacity.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace kb::ui {

template <typename Key, typename Value>
class LruCache {
public:
    explicit LruCache(std::size_t capacity)
        : m_capacity(capacity)
    {
    }

    /// The value, which becomes the most recent entry; none on a miss.
    std::optional<Value> get(const Key& key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return std::nullopt;
        m_order.splice(m_order.end(), m_order, found->second);
        return found->second->second;
    }

    /// Stores the value as the most recent entry, then drops the oldest
    /// entries beyond the capacity.
    void put(const Key& key, Value value)
    {
        if (const auto found = m_index.find(key); found != m_index.end()) {
            m_order.erase(found->second);
            m_index.erase(found);
        }
        m_order.emplace_back(key, std::move(value));
        m_index[key] = std::prev(m_order.end());
        while (m_order.size() > m_capacity) {
            m_index.erase(m_order.front().first);
            m_order.pop_front();
        }
    }

    [[nodiscard]] bool contains(const Key& key) const { return m_index.count(key) > 0; }
    [[nodiscard]] std::size_t size() const { return m_order.size(); }
    [[nodiscard]] std::size_t capacity() const { return m_capacity; }

private:
    using Entries = std::list<std::pair<Key, Value>>;
    std::size_t m_capacity;
    Entries m_order; ///< oldest first
    std::unordered_map<Key, typename Entries::iterator> m_index;
};

} // namespace kb::ui
