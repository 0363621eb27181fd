// What the dive pager and the stand-alone dive screen share around the
// tabs: the app bar (back, "Dive #n" over site and date, previous, next,
// save), the four-tab bar (labels from 480 px), the icons they draw, and the
// questions asked before unsaved annotation edits are left behind.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "data/db/rows/dive_row.h"
#include "data/models/dive_annotation.h"
#include "ui/dive_detail/dive_detail_tab.h"

class QKeySequence;
class QToolButton;

namespace kb::ui {

class DiveAnnotationsNotifier;
class MessageBar;
class PaintedLabel;

/// Icons of the detail screens that the shared icon set lacks, drawn here.
enum class DetailIcon { details, information, media, equipment, save, saveFilled, expandMore, expandLess, place };
[[nodiscard]] QIcon detailIcon(DetailIcon icon, const QColor& colour, int size);

/// "Dive #" and the running number, else the dive computer's number.
[[nodiscard]] std::int64_t diveNumberOf(const db::Dive& dive, std::optional<std::int64_t> sequenceNumber);
/// The site name when the annotation has a non-empty one, then the start
/// time, joined with " · ".
[[nodiscard]] QString diveSubtitle(const db::Dive& dive, const std::optional<model::DiveAnnotation>& annotation);

class DiveDetailAppBar : public QWidget {
    Q_OBJECT

public:
    /// Object names: "<prefix>-back", "<prefix>-title", "<prefix>-subtitle",
    /// "<prefix>-prev", "<prefix>-next", "<prefix>-save".
    explicit DiveDetailAppBar(const QString& objectPrefix, QWidget* parent = nullptr);

    void setTitle(const QString& title, const QString& subtitle);
    void setNavigation(bool previous, bool next);
    /// Filled save icon in the accent, "Save (unsaved changes)", enabled;
    /// else outlined, "Save", disabled.
    void setDirty(bool dirty);

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QToolButton* previousButton() const { return m_prev; }
    [[nodiscard]] QToolButton* nextButton() const { return m_next; }
    [[nodiscard]] QToolButton* saveButton() const { return m_save; }

Q_SIGNALS:
    void backRequested();
    void previousRequested();
    void nextRequested();
    void saveRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void tint();

    QToolButton* m_back = nullptr;
    PaintedLabel* m_title = nullptr;
    PaintedLabel* m_subtitle = nullptr;
    QToolButton* m_prev = nullptr;
    QToolButton* m_next = nullptr;
    QToolButton* m_save = nullptr;
    bool m_dirty = false;
};

/// Details, Information, Media, Equipment: icons always, labels only when the
/// bar is at least 480 px wide. Object names "detail-tab-details", ….
class DiveDetailTabBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLabelMinWidth = 480;

    explicit DiveDetailTabBar(QWidget* parent = nullptr);

    [[nodiscard]] DetailTab current() const { return m_current; }
    void setCurrent(DetailTab tab);
    [[nodiscard]] bool showsLabels() const { return m_labels; }
    [[nodiscard]] QToolButton* button(DetailTab tab) const;

Q_SIGNALS:
    void currentChanged(kb::ui::DetailTab tab);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    std::vector<QToolButton*> m_buttons;
    DetailTab m_current = DetailTab::details;
    bool m_labels = true;
};

/// The pager's leave question for the dirty dives' labels ("#12"): its title
/// and text.
[[nodiscard]] QString dirtyPagesTitle(int count);
[[nodiscard]] QString dirtyPagesText(const QStringList& labels);

enum class LeaveAnswer { stay, discard, save };
/// "Stay", "Discard" and the filled "Save" (object names "leave-stay",
/// "leave-discard", "leave-save"); closing the dialog stays.
[[nodiscard]] LeaveAnswer askLeaveWithDirtyPages(QWidget* parent, const QStringList& labels);
/// The stand-alone screen's question: "Stay" or "Discard"; true to discard.
[[nodiscard]] bool askDiscardEdits(QWidget* parent);

/// Shows a bar over `host`'s window that speaks of `holder`'s unsaved edits
/// ("Unsaved annotations on dive #12", another writer's change kept under
/// them), with `actionText` and `action`, staying until used or dismissed.
/// It goes by itself as soon as nothing is pending any more, whichever way
/// that came: saved by its own action, the app bar's Save, Ctrl+S or the
/// leave question, discarded, or gone with the holder. Null when no bar
/// was shown.
MessageBar* showPendingEditsBar(QWidget* host, DiveAnnotationsNotifier& holder, const QString& text,
                                const QString& actionText, std::function<void()> action);

} // namespace kb::ui
