// The row the keys act on in a list whose model is reset on every reload,
// or loses rows under it. Qt forgets the current row on a reset and hands
// it to the row above on a removal (a month's header, say), so the diver's
// place and the ring round it would go with every new list. Here it stays
// on the same item when the new list holds it, else moves to the item that
// took its place (the next one, the one before at the end), never to a
// row that is no item (a header), and to none when no item is left. And the
// keyboard arriving in the list with no item current lands on the first
// item: the list's first stop is a row, ringed, not the whole list.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAbstractItemModel;
class QAbstractItemView;

namespace kb::ui {

class CurrentRowKeeper : public QObject {
    Q_OBJECT
public:
    /// The key of the item a row shows, empty for a row that is no item
    /// (a header).
    using KeyOf = std::function<QString(int row)>;
    /// The row showing the item of a key, if any (a look-up the model
    /// keeps); without one every row's key is compared.
    using RowOf = std::function<std::optional<int>(const QString& key)>;

    /// Follows `model` in `view` for the life of the view. Made before the
    /// view is given the model: it must see the rows that leave before Qt
    /// moves the current row off them.
    CurrentRowKeeper(QAbstractItemView& view, QAbstractItemModel& model, KeyOf keyOf, RowOf rowOf = {});

    /// The row of this item becomes current, scrolled into view, as soon as
    /// a list shows it (an item brought back arrives with a later load).
    void makeCurrentWhenShown(const QString& key);
    /// Ends that wait: the item's row becomes current if it is shown now,
    /// else if the next list shows it (the list of the work just done may
    /// still be on its way); later lists no longer wait for it.
    void stopWaiting();
    /// The first item's row becomes current; none when there is none.
    void makeFirstItemCurrent();
    /// The key of the current row's item; empty on a header or none.
    [[nodiscard]] QString currentKey() const;

    /// A model that patches a new list in, run by run (rows taken out and
    /// put in), brackets the runs with these: an item taken out and put back
    /// elsewhere in one patch (a dive whose start moved) stays current,
    /// where on its own its removal would hand the row to the next item.
    void beginRowChange();
    void endRowChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void noteCurrent();
    void restoreCurrent();
    /// The awaited item's row becomes current if the list now shows it.
    bool takeAwaitedRow();
    void noteSuccessor(int first, int last);
    void afterRemoval();
    [[nodiscard]] std::optional<int> rowOf(const QString& key) const;
    /// The item row at `row`, else the nearest after it, else before it.
    [[nodiscard]] std::optional<int> itemRowNear(int row) const;
    /// `reveal` scrolls it into view.
    void setCurrentRow(std::optional<int> row, bool reveal);

    QPointer<QAbstractItemView> m_view;
    KeyOf m_keyOf;
    RowOf m_rowOf;
    QString m_keptKey;
    int m_keptRow = -1;
    QString m_awaited;
    /// Whether only the next list may still show m_awaited (see stopWaiting).
    bool m_lastWait = false;
    /// Where the current row goes when its rows leave: the successor's key,
    /// empty for none.
    std::optional<QString> m_successor;
    /// The current item's key as a patch began (null outside a patch).
    std::optional<QString> m_keyBeforeChange;
};

} // namespace kb::ui
