// One pattern for the observable list holders of the registers (cylinders,
// oxygen cells, dive computers, scrubber packs, sites, buddies): the rows in
// the order the data access object gives them, reloaded whenever the
// register's table changes, with one change notification per new state.
//
// The data access objects answer synchronously on the UI thread, so a load
// can never interleave with another load or with dispose: the last load to
// start is the last to finish, and a disposed holder never sees a result.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace kb::db {
class SyncWatch;
}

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

private:
    ListOperation m_list;
    std::vector<Row> m_rows;
};

} // namespace kb::ui
