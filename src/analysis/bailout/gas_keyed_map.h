// An insertion-ordered map keyed by gas identity. Two mixes with the same
// numbers are two gases (two carried cylinders of EAN50 are two entries), so
// lookups compare the shared entries, never their percentages.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "data/models/dive.h"

namespace kb::analysis {

template <typename T>
class GasKeyedMap {
public:
    using Entry = std::pair<model::DiveGasMixPtr, T>;

    GasKeyedMap() = default;
    GasKeyedMap(std::initializer_list<Entry> entries)
    {
        for (const Entry& e : entries) {
            set(e.first, e.second);
        }
    }

    [[nodiscard]] const T* find(const model::DiveGasMix* gas) const
    {
        for (const Entry& e : m_entries) {
            if (e.first.get() == gas) {
                return &e.second;
            }
        }
        return nullptr;
    }
    [[nodiscard]] const T* find(const model::DiveGasMixPtr& gas) const { return find(gas.get()); }
    [[nodiscard]] bool contains(const model::DiveGasMixPtr& gas) const { return find(gas) != nullptr; }

    /// The value of `gas`, appended with `initial` at the end when absent.
    T& valueFor(const model::DiveGasMixPtr& gas, const T& initial = T{})
    {
        for (Entry& e : m_entries) {
            if (e.first == gas) {
                return e.second;
            }
        }
        m_entries.emplace_back(gas, initial);
        return m_entries.back().second;
    }

    /// Replaces the value of `gas` in place, or appends it.
    void set(const model::DiveGasMixPtr& gas, const T& value) { valueFor(gas) = value; }

    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }
    [[nodiscard]] auto begin() const { return m_entries.begin(); }
    [[nodiscard]] auto end() const { return m_entries.end(); }
    [[nodiscard]] const Entry& operator[](std::size_t index) const { return m_entries.at(index); }

private:
    std::vector<Entry> m_entries;
};

} // namespace kb::analysis
