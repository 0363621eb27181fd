// The scrubber packs: each fill of absorbent collects the dive time logged
// from its start until it is closed. The list starts a pack with one tap;
// the detail shows its time, edits media type and notes, closes and deletes.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/equipment/equipment_notifiers.h"
#include "ui/equipment/equipment_page.h"

class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace kb::ui {

class PaintedLabel;

class ScrubberSessionsListScreen : public EquipmentListPage {
    Q_OBJECT
public:
    using Now = std::function<model::EpochMillis()>;

    ScrubberSessionsListScreen(db::EquipmentDao& dao, NavStack& navigator, Now now = {}, QWidget* parent = nullptr);

    [[nodiscard]] ScrubberSessionsNotifier& notifier() const { return *m_notifier; }
    /// "New pack": an open pack starting now.
    void addPack();

private:
    void rebuild() override;

    db::EquipmentDao& m_dao;
    Now m_now;
    ScrubberSessionsNotifier* m_notifier;
};

class ScrubberSessionDetailScreen : public EquipmentPage {
    Q_OBJECT
public:
    ScrubberSessionDetailScreen(db::EquipmentDao& dao, NavStack& navigator, std::string packId,
                                ScrubberSessionsListScreen::Now now = {}, QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<db::ScrubberSession>& pack() const { return m_pack; }
    [[nodiscard]] std::int64_t accumulatedMinutes() const { return m_minutes; }

    /// Saves through the list that opened the page: it takes each written
    /// pack in place instead of reading the register again.
    void saveThrough(ScrubberSessionsNotifier* list) { m_list = list; }

    void save();
    void closePack();
    void remove();

private:
    void load();

    db::EquipmentDao& m_dao;
    QPointer<ScrubberSessionsNotifier> m_list;
    std::string m_id;
    ScrubberSessionsListScreen::Now m_now;
    std::optional<db::ScrubberSession> m_pack;
    std::int64_t m_minutes = 0;
    QStackedWidget* m_stack = nullptr;
    QToolButton* m_closeAction = nullptr;
    PaintedLabel* m_started = nullptr;
    PaintedLabel* m_accumulated = nullptr;
    QLineEdit* m_media = nullptr;
    QPlainTextEdit* m_notes = nullptr;
};

} // namespace kb::ui
