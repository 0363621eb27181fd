// The order in which a window's notices are shown: messages the diver must
// read (a save that replaced another writer's value, a record deleted
// meanwhile, a sync's result). One shows at a time, in a place of its own
// over the window; a later one never replaces it before it has been shown
// its reading time, but waits, in the order they came. Once read, the next
// waiting one takes its place; with none waiting it stays its full time.
// A notice that tells anew what another told (the next sync's result after
// the last one's) takes that one's place at once, shown or waiting: they
// share a key.
//
// Plain logic with no timer or widget: the message bar tells it when a
// notice has had its reading time and when it went, and shows what it
// answers.
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <optional>

namespace kb::ui {

class NoticeQueue : public QObject {
    Q_OBJECT
public:
    struct Notice {
        QString text;
        /// How long it stays with nothing waiting (ms), its reading time at
        /// the least.
        int shownMs = 0;
        /// How long it is shown before another may take its place (ms).
        int readingMs = 0;
        /// What it tells of, where a newer notice of the same makes it
        /// stale (the sync's result); empty for a notice of its own.
        QString key;

        bool operator==(const Notice&) const = default;
    };

    explicit NoticeQueue(QObject* parent = nullptr);

    /// A new notice: what to show now in place of whatever shows, or none
    /// when it waits (in the place of a waiting one of its key, if any), or
    /// is the very text shown or waiting already, which the diver reads
    /// once. One of the key of the shown notice shows now.
    [[nodiscard]] std::optional<Notice> offer(const Notice& notice);
    /// The shown notice has had its reading time: the next waiting one, to
    /// show now in its place, or none (it stays).
    [[nodiscard]] std::optional<Notice> readingDone();
    /// A waiting notice of `key` no longer holds (a warning of what a save
    /// would do, once the save ran): it is dropped unread. The shown one
    /// stays; the diver is reading it.
    void withdraw(const QString& key);
    /// The shown notice went (its time ran out, or the diver closed it):
    /// the next waiting one to show now, or none.
    [[nodiscard]] std::optional<Notice> gone();

    [[nodiscard]] const std::optional<Notice>& shown() const { return m_shown; }
    /// Whether the shown notice has had its reading time.
    [[nodiscard]] bool shownRead() const { return m_read; }
    [[nodiscard]] const std::deque<Notice>& waiting() const { return m_waiting; }

Q_SIGNALS:
    void changed();

private:
    std::optional<Notice> showNext();

    std::optional<Notice> m_shown;
    bool m_read = false;
    std::deque<Notice> m_waiting;
};

} // namespace kb::ui
