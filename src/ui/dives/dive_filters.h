// Narrowing the dive list: the free-text match, the filter by mode, sites,
// buddies and tags, and the values the filter sheet offers.
#pragma once

#include <QString>
#include <QStringMatcher>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/db/rows/dive_row.h"
#include "data/models/dive_annotation.h"
#include "ui/dives/id_overlay_map.h"

namespace kb::ui {

/// A list's annotations by dive id (see IdOverlayMap): a list patched with
/// one changed annotation copies the few changes, not every annotation.
class AnnotationsById : public IdOverlayMap<std::shared_ptr<const model::DiveAnnotation>> {
public:
    using IdOverlayMap::IdOverlayMap;
    /// The dive's annotation, or null.
    [[nodiscard]] const model::DiveAnnotation* find(const std::string& diveId) const
    {
        const auto* found = lookUp(diveId);
        return found ? found->get() : nullptr;
    }
    /// Gives the dive this annotation; null takes its annotation away.
    void set(const std::string& diveId, std::shared_ptr<const model::DiveAnnotation> annotation)
    {
        if (annotation)
            put(diveId, std::move(annotation));
        else
            remove(diveId);
    }
};

/// What the list is narrowed to. Sets keep their values sorted, which is the
/// order the chips show them in.
struct DiveFilterSelection {
    std::optional<std::int64_t> mode; ///< a stored dive-mode code; none: any
    std::set<std::string> sites;
    std::set<std::string> buddies;
    std::set<std::string> tags;

    [[nodiscard]] bool isEmpty() const { return !mode && sites.empty() && buddies.empty() && tags.empty(); }
    /// Given sets replace the old ones; the mode is kept unless `clearMode`.
    [[nodiscard]] DiveFilterSelection copyWith(std::optional<std::set<std::string>> newSites = std::nullopt,
                                               std::optional<std::set<std::string>> newBuddies = std::nullopt,
                                               std::optional<std::set<std::string>> newTags = std::nullopt,
                                               bool clearMode = false) const;

    bool operator==(const DiveFilterSelection&) const = default;
};

/// The choices the filter sheet offers, gathered from all loaded dives.
struct DiveFilterFacets {
    std::vector<std::int64_t> modes; ///< in the order of distinctModesIn
    std::vector<std::string> sites; ///< sorted by code unit
    std::vector<std::string> buddies;
    std::vector<std::string> tags;
};

/// The codes without repeats in the order cc, ocTec, gauge, ppo2, sc, cc2,
/// ocRec, freedive, avelo; other codes are dropped.
[[nodiscard]] std::vector<std::int64_t> distinctModesIn(std::span<const std::int64_t> codes);

/// The lower-cased text a query is looked for in: "#" and the dive
/// computer's number, "#" and the running number, the formatted start, and
/// the annotation's site, notes, buddies and tags, joined by single spaces.
[[nodiscard]] QString diveSearchText(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                     std::optional<std::int64_t> runningNumber);
/// diveSearchText after its numbers and the space that follows them: the
/// formatted start and the annotation's texts, lower-cased. What a list
/// keeps per dive for its searches: a renumbering, which moves the running
/// number of every later dive, leaves it as it is.
[[nodiscard]] QString diveSearchTail(const db::Dive& dive, const model::DiveAnnotation* annotation);
/// Whether a needle (as queryNeedle gives it) can be held where the numbers
/// stand: only one that starts with '#', '-' or a digit. Any other is held
/// by the whole text exactly when its tail holds it.
[[nodiscard]] bool needleReachesNumbers(QStringView needle);
/// Whether the needle starts within the numbers of diveSearchText: the
/// numbers and as much of `tail` as a hit starting there can reach. With
/// a hit in the tail itself, this is the whole text's answer.
[[nodiscard]] bool numbersHoldNeedle(std::int64_t diveNumber, std::optional<std::int64_t> runningNumber,
                                     QStringView tail, QStringView needle);

/// The search texts of a list in one buffer, each after the one before and
/// a line break: a needle is looked for in one scan of the buffer rather
/// than once per dive. A hit that runs from one text into the next is no
/// hit (the scan goes on in the next text).
class DiveSearchIndex {
public:
    DiveSearchIndex() = default;
    explicit DiveSearchIndex(std::span<const QString> texts);

    /// Calls `hit(position)` with the position of each text that holds the
    /// needle, ascending; an empty needle is held by every text.
    template <typename Hit>
    void forEachHolding(const QString& needle, Hit&& hit) const
    {
        const std::size_t count = textCount();
        if (needle.isEmpty()) {
            for (std::size_t i = 0; i < count; ++i)
                hit(i);
            return;
        }
        scan(needle, [&](std::size_t i) { hit(i); });
    }
    /// The positions of the texts that hold the needle, ascending.
    [[nodiscard]] std::vector<std::size_t> find(const QString& needle) const;
    [[nodiscard]] std::size_t textCount() const { return m_starts.empty() ? 0 : m_starts.size() - 1; }
    /// The text at this position, without its line break.
    [[nodiscard]] QStringView text(std::size_t position) const
    {
        return QStringView(m_buffer).mid(m_starts[position], m_starts[position + 1] - m_starts[position] - 1);
    }

private:
    template <typename Hit>
    void scan(const QString& needle, Hit&& hit) const;

    QString m_buffer;
    /// Where each text starts, and one past the last text's line break.
    std::vector<qsizetype> m_starts;
};

/// The query trimmed and lower-cased; empty matches every dive.
[[nodiscard]] QString queryNeedle(const QString& query);

[[nodiscard]] bool diveMatchesQuery(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                    const QString& query, std::optional<std::int64_t> runningNumber);

[[nodiscard]] bool diveMatchesFilters(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                      std::optional<std::int64_t> mode, const std::set<std::string>& sites,
                                      const std::set<std::string>& buddies, const std::set<std::string>& tags);

[[nodiscard]] inline bool diveMatchesFilters(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                             const DiveFilterSelection& selection)
{
    return diveMatchesFilters(dive, annotation, selection.mode, selection.sites, selection.buddies, selection.tags);
}

[[nodiscard]] DiveFilterFacets buildFilterFacets(std::span<const std::shared_ptr<const db::Dive>> dives,
                                                const AnnotationsById& annotations);

template <typename Hit>
void DiveSearchIndex::scan(const QString& needle, Hit&& hit) const
{
    const QStringMatcher matcher(needle, Qt::CaseSensitive);
    const QStringView all(m_buffer);
    const qsizetype length = needle.size();
    std::size_t text = 0;
    qsizetype from = 0;
    const std::size_t count = textCount();
    while (text < count) {
        const qsizetype at = matcher.indexIn(all, from);
        if (at < 0)
            return;
        // The text the hit starts in: hits come in order, so from the last.
        while (text + 1 < count && m_starts[text + 1] <= at)
            ++text;
        const qsizetype end = m_starts[text + 1] - 1; // its line break
        if (at + length <= end)
            hit(text);
        // One hit per text; a hit past the text's end means none later in
        // it either (each would end later still).
        ++text;
        if (text >= count)
            return;
        from = m_starts[text];
    }
}

} // namespace kb::ui
