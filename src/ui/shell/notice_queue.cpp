/*
 * Decides which notice shows and which wait, and hands the caller the one to show now, or none.
 * Notices wait in arrival order, and between calls none waits while nothing shows or the shown one
 * has been read. A change of state is signalled once it is made, so listeners see the new one.
 */
#include "ui/shell/notice_queue.h"

#include <algorithm>

namespace kb::ui {

NoticeQueue::NoticeQueue(QObject* parent)
    : QObject(parent)
{
}

std::optional<NoticeQueue::Notice> NoticeQueue::offer(const Notice& notice)
{
    const auto sameKey = [&notice](const Notice& n) { return !notice.key.isEmpty() && n.key == notice.key; };
    // The key is compared before the text, so a repeat under the shown key starts a new reading
    // time even with the same words.
    if (m_shown && sameKey(*m_shown)) {
        m_shown = notice;
        m_read = false;
        Q_EMIT changed();
        return m_shown;
    }
    if (const auto stale = std::find_if(m_waiting.begin(), m_waiting.end(), sameKey); stale != m_waiting.end()) {
        *stale = notice;
        Q_EMIT changed();
        return std::nullopt;
    }
    const auto sameText = [&notice](const Notice& n) { return n.text == notice.text; };
    if ((m_shown && sameText(*m_shown)) || std::any_of(m_waiting.begin(), m_waiting.end(), sameText))
        return std::nullopt;
    m_waiting.push_back(notice);
    // Nothing shown, or what shows has been read: the new one shows now.
    if (!m_shown || m_read)
        return showNext();
    Q_EMIT changed();
    return std::nullopt;
}

std::optional<NoticeQueue::Notice> NoticeQueue::readingDone()
{
    if (!m_shown)
        return std::nullopt;
    m_read = true;
    if (!m_waiting.empty())
        return showNext();
    Q_EMIT changed();
    return std::nullopt;
}

void NoticeQueue::withdraw(const QString& key)
{
    // An empty key would otherwise match each waiting notice that has none.
    if (key.isEmpty())
        return;
    const auto before = m_waiting.size();
    std::erase_if(m_waiting, [&key](const Notice& n) { return n.key == key; });
    if (m_waiting.size() != before)
        Q_EMIT changed();
}

std::optional<NoticeQueue::Notice> NoticeQueue::gone()
{
    m_shown.reset();
    m_read = false;
    if (!m_waiting.empty())
        return showNext();
    Q_EMIT changed();
    return std::nullopt;
}

std::optional<NoticeQueue::Notice> NoticeQueue::showNext()
{
    // Callers make sure that a notice waits: the front of an empty deque is undefined.
    m_shown = m_waiting.front();
    m_waiting.pop_front();
    m_read = false;
    Q_EMIT changed();
    return m_shown;
}

} // namespace kb::ui
