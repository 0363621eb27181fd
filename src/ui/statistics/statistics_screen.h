// The diver's season at a glance: totals and record dives for all time, one
// year or one month, dives per kind of diving, and dives per year or month.
// The figures come from a StatisticsNotifier the screen creates, loads once
// when it opens and disposes when it closes.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/statistics/statistics_notifier.h"

class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace kb::db {
class DiveDao;
class DiveAnnotationsDao;
class DiveDerivedStatsDao;
} // namespace kb::db

namespace kb::ui {

class PaintedLabel;

class StatisticsScreen : public QWidget {
    Q_OBJECT
public:
    /// Starts loading at once; the stores must outlive the screen.
    StatisticsScreen(db::DiveDao& dives, db::DiveAnnotationsDao& annotations, db::DiveDerivedStatsDao& derivedStats,
                     QWidget* parent = nullptr);
    ~StatisticsScreen() override;

    [[nodiscard]] StatisticsNotifier& notifier() const { return *m_notifier; }
    /// The period the content shows.
    [[nodiscard]] StatsScope scope() const;
    [[nodiscard]] StatsScopeKind kind() const { return m_kind; }
    /// Whether the newest year and its newest month have been picked (once,
    /// after the first load that found dives).
    [[nodiscard]] bool periodPicked() const { return m_picked; }

    /// The "(record) · Month Year" line under a record card.
    [[nodiscard]] static QString recordSubLine(const analysis::RecordStat& record);
    /// Deco seconds as whole minutes, halves away from zero.
    [[nodiscard]] static std::int64_t decoMinutes(std::int64_t seconds);

Q_SIGNALS:
    /// The app bar's back button.
    void backRequested();

private:
    void onChanged();
    void rebuild();
    [[nodiscard]] QWidget* buildContent();
    void selectKind(StatsScopeKind kind);
    void selectPeriod(int year, int month);

    std::unique_ptr<StatisticsNotifier> m_notifier;
    StatsScopeKind m_kind = StatsScopeKind::year;
    int m_year = 0;
    int m_month = 1;
    bool m_picked = false;

    QStackedWidget* m_body = nullptr;
    QWidget* m_progress = nullptr;
    PaintedLabel* m_progressText = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_empty = nullptr;
};

} // namespace kb::ui
