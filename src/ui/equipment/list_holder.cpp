#include "ui/equipment/list_holder.h"

#include "data/db/sync/sync_watch.h"
#include "util/error_text.h"

namespace kb::ui {

ListHolderBase::ListHolderBase(std::unique_ptr<db::SyncWatch> watch, bool hasLoadingFlag, QObject* parent)
    : QObject(parent)
    , m_watch(std::move(watch))
    , m_hasLoadingFlag(hasLoadingFlag)
{
    if (!m_watch)
        return;
    connect(m_watch.get(), &db::SyncWatch::changed, this, &ListHolderBase::onTableChanged);
}

void ListHolderBase::onTableChanged()
{
    if (m_disposed || !m_reload)
        return;
    // A reload nobody asked for has nobody to tell about its failure: the
    // list stays as it was and the next change tries again.
    try {
        m_reload();
    } catch (...) {
        util::logFailure("load", std::current_exception());
    }
}

ListHolderBase::~ListHolderBase() = default;

void ListHolderBase::dispose()
{
    m_disposed = true;
    m_watch.reset();
    disconnect(this, &ListHolderBase::changed, nullptr, nullptr);
}

void ListHolderBase::reload()
{
    if (!m_disposed && m_reload)
        m_reload();
}

void ListHolderBase::announce()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void ListHolderBase::runLoad(const std::function<void()>& take)
{
    if (m_disposed)
        return;
    if (m_hasLoadingFlag) {
        m_loading = true;
        Q_EMIT changed();
    }
    take();
    if (m_disposed)
        return;
    m_loading = false;
    Q_EMIT changed();
}

} // namespace kb::ui
