// One pattern for the observable list holders of the registers (cylinders,
// oxygen cells, dive computers, scrubber packs, sites, buddies): the rows in
// the order the data access object gives them, reloaded whenever the
// register's table changes, with one change notification per new state.
//
// A save made through the holder runs without echo (its own commit does not
// reload the list) and the holder takes the row it wrote in place; another
// writer's change still reloads it.
//
// The data access objects answer synchronously on the UI thread, so a load
// can never interleave with another load or with dispose: the last load to
// start is the last to finish, and a disposed holder never sees a result.
#pragma once

#include <QObject>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/db/sync/sync_watch.h"

namespace kb::ui {

/// The signal half of every list holder (templates cannot carry signals).
class ListHolderBase : public QObject {
    Q_OBJECT
public:
    ~ListHolderBase() override;

    [[nodiscard]] bool isDisposed() const { return m_disposed; }
    /// Only holders with a loading flag ever set it: true from the start of a
    /// load until one completes (a failed load leaves it set).
    [[nodiscard]] bool loading() const { return m_loading; }

    /// Stops reloading and drops the subscription; later loads do nothing.
    void dispose();
    /// Loads as a change of the table would, but passes its failure on.
    void reload();

    /// Runs `write` (a write of this thread through the register's
    /// database) so that its own commit does not reload the list: whoever
    /// saves through the holder hands it what was written (see
    /// ListHolder::takeRow, or load() where a save changes rows it cannot
    /// name). Another writer's change still reloads, whenever it came.
    /// Passes on what `write` gives or throws.
    template <typename Write>
    decltype(auto) saveWithoutEcho(Write&& write)
    {
        return db::writeWithoutEcho(m_watch.get(), std::forward<Write>(write));
    }

Q_SIGNALS:
    void changed();

protected:
    ListHolderBase(std::unique_ptr<db::SyncWatch> watch, bool hasLoadingFlag, QObject* parent);

    /// Runs one load in the shape of the holder: a holder with a loading
    /// flag announces the flag first, then the new list and the cleared
    /// flag in one notification. `take` runs the list operation and stores
    /// its result; its failure leaves the list as it was and is passed on.
    void runLoad(const std::function<void()>& take);
    /// What a change of the table runs (the derived holder's load).
    void setReload(std::function<void()> reload) { m_reload = std::move(reload); }
    /// One notification of a list changed in place (not loaded).
    void announce();
    /// The register's watch (null when made without one).
    [[nodiscard]] db::SyncWatch* watch() const { return m_watch.get(); }

private:
    void onTableChanged();

    std::function<void()> m_reload;
    std::unique_ptr<db::SyncWatch> m_watch;
    bool m_hasLoadingFlag;
    bool m_loading = false;
    bool m_disposed = false;
};

template <typename Row>
class ListHolder : public ListHolderBase {
public:
    using ListOperation = std::function<std::vector<Row>()>;

    /// What a holder needs to take a written row in place: the row's id,
    /// whether the list operation would give it (a deleted row it would
    /// not), the list operation's order (true: `a` comes before `b`), and
    /// the read of one row by id, deleted or not (none: no such row).
    struct RowRules {
        std::function<std::string(const Row&)> idOf;
        std::function<bool(const Row&)> listed;
        std::function<bool(const Row&, const Row&)> before;
        std::function<std::optional<Row>(const std::string& id)> fetch;
    };

    /// Subscribes to `watch` (which may be null); loads nothing by itself.
    ListHolder(ListOperation list, std::unique_ptr<db::SyncWatch> watch, bool hasLoadingFlag = false,
               QObject* parent = nullptr)
        : ListHolderBase(std::move(watch), hasLoadingFlag, parent)
        , m_list(std::move(list))
    {
        setReload([this] { load(); });
    }

    /// Takes the current rows; throws the list operation's failure, keeping
    /// the previous rows. Nothing once disposed.
    void load()
    {
        runLoad([this] { m_rows = m_list(); });
    }

    /// A copy: later loads never show through it.
    [[nodiscard]] std::vector<Row> rows() const { return m_rows; }
    [[nodiscard]] std::size_t size() const { return m_rows.size(); }

    /// The rules takeRow keeps the list by; without them takeRow loads.
    void setRowRules(RowRules rules) { m_rules = std::move(rules); }

    /// Takes the row `id` as a save through this holder left it (`written`
    /// read back after the write; none: gone): it replaces the row of that
    /// id, or goes in at the place the list operation would give it, or
    /// leaves the list when the list would not show it. Notifies once and
    /// reads nothing else. Nothing once disposed.
    void takeRow(const std::string& id, const std::optional<Row>& written)
    {
        if (isDisposed())
            return;
        if (!m_rules.idOf || !m_rules.before) {
            load();
            return;
        }
        std::vector<Row> next;
        next.reserve(m_rows.size() + 1);
        for (const Row& row : m_rows)
            if (m_rules.idOf(row) != id)
                next.push_back(row);
        if (written && (!m_rules.listed || m_rules.listed(*written))) {
            // After every row that comes before it, as the list operation's
            // stable order puts rows that tie.
            const auto place = std::upper_bound(next.begin(), next.end(), *written, m_rules.before);
            next.insert(place, *written);
        }
        m_rows = std::move(next);
        announce();
    }

    /// A save through the holder of the row `id`: `write` runs without echo,
    /// then the row is read back by id and taken in place (takeRow). Gives
    /// what `write` gives; its failure reaches the caller, taking nothing.
    template <typename Write>
    auto saveRow(const std::string& id, Write&& write) -> std::invoke_result_t<Write&>
    {
        return db::writeWithoutEcho(watch(), write, [&] { takeSaved(id); });
    }
    /// saveRow for a write that adds a row and gives its new id.
    template <typename Write>
    std::string addRow(Write&& write)
    {
        std::string id = saveWithoutEcho(write);
        takeSaved(id);
        return id;
    }

private:
    void takeSaved(const std::string& id)
    {
        if (isDisposed())
            return;
        if (!m_rules.fetch) {
            load();
            return;
        }
        std::optional<Row> written;
        try {
            written = m_rules.fetch(id);
        } catch (...) {
            // The write stands; the list is read whole rather than left
            // without it.
            load();
            return;
        }
        takeRow(id, written);
    }

    ListOperation m_list;
    std::vector<Row> m_rows;
    RowRules m_rules;
};

/// A save of the row `id` through `holder` when a list holds that register
/// (see ListHolder::saveRow), else `write` alone.
template <typename Row, typename Write>
auto saveRowThrough(ListHolder<Row>* holder, const std::string& id, Write&& write) -> std::invoke_result_t<Write&>
{
    if (holder)
        return holder->saveRow(id, write);
    return write();
}

/// addRow through `holder` when there is one, else `write` alone.
template <typename Row, typename Write>
std::string addRowThrough(ListHolder<Row>* holder, Write&& write)
{
    if (holder)
        return holder->addRow(write);
    return write();
}

} // namespace kb::ui
