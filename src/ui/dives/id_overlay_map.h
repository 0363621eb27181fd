// A map from dive id to a value that is cheap to copy and to change a little:
// a shared map of every entry as read, and a small map of the changes made
// since, itself shared between copies until one of them changes it. A list
// patched with one changed entry copies the few changes, not the log's
// entries; once the changes reach an eighth of the shared map they are folded
// into a new one, so a look-up stays two probes and folding costs a few
// entries per change.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace kb::ui {

template <typename Value>
class IdOverlayMap {
public:
    using Map = std::unordered_map<std::string, Value>;
    /// Fewer changes than this are never folded.
    static constexpr std::size_t kFoldAtLeast = 256;

    IdOverlayMap() = default;
    explicit IdOverlayMap(Map all)
        : m_size(all.size())
        , m_base(std::make_shared<const Map>(std::move(all)))
    {
    }

    /// The entry of the id, or null.
    [[nodiscard]] const Value* lookUp(const std::string& id) const
    {
        if (m_changes) {
            if (const auto changed = m_changes->find(id); changed != m_changes->end())
                return changed->second ? &*changed->second : nullptr;
        }
        if (m_base) {
            if (const auto found = m_base->find(id); found != m_base->end())
                return &found->second;
        }
        return nullptr;
    }
    [[nodiscard]] bool contains(const std::string& id) const { return lookUp(id) != nullptr; }

    /// Gives the id this entry; none takes its entry away.
    void put(const std::string& id, std::optional<Value> value)
    {
        const bool had = contains(id);
        if (!had && !value)
            return;
        m_size = m_size - (had ? 1 : 0) + (value ? 1 : 0);
        if (!m_changes)
            m_changes = std::make_shared<Changes>();
        else if (m_changes.use_count() > 1)
            m_changes = std::make_shared<Changes>(*m_changes);
        if (!value && !(m_base && m_base->contains(id)))
            m_changes->erase(id);
        else
            m_changes->insert_or_assign(id, std::move(value));
        if (m_changes->size() >= kFoldAtLeast && m_changes->size() * 8 >= (m_base ? m_base->size() : 0))
            fold();
    }
    void remove(const std::string& id) { put(id, std::nullopt); }

    /// How many ids have an entry.
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    /// How many changes wait for the fold (tests see it happen).
    [[nodiscard]] std::size_t unfolded() const { return m_changes ? m_changes->size() : 0; }

    /// Calls `visit(id, value)` for every entry, in no order.
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        if (m_base)
            for (const auto& [id, value] : *m_base)
                if (!m_changes || !m_changes->contains(id))
                    visit(id, value);
        if (m_changes)
            for (const auto& [id, value] : *m_changes)
                if (value)
                    visit(id, *value);
    }

    /// Every entry as one plain map.
    [[nodiscard]] Map toMap() const
    {
        Map all;
        all.reserve(m_size);
        forEach([&](const std::string& id, const Value& value) { all.emplace(id, value); });
        return all;
    }

private:
    using Changes = std::unordered_map<std::string, std::optional<Value>>;

    void fold()
    {
        Map all = m_base ? *m_base : Map{};
        for (auto& [id, value] : *m_changes) {
            if (value)
                all.insert_or_assign(id, *value);
            else
                all.erase(id);
        }
        m_base = std::make_shared<const Map>(std::move(all));
        m_changes.reset();
    }

    std::size_t m_size = 0;
    std::shared_ptr<const Map> m_base;
    /// Shared with the copies made since the last change here: written only
    /// when this value holds it alone.
    std::shared_ptr<Changes> m_changes;
};

} // namespace kb::ui
