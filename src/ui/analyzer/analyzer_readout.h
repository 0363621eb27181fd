// The live signal on the analyzer page: the read-out band (name of the
// measured mix, the stability verdict, O2, He and the nitrogen balance) and
// the collapsible trend row with its sparkline and full chart. Every view is
// updated in place from the analyzer controller on each reading.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "analyzer/protocol/analyzer_reading.h"
#include "analyzer/protocol/reading_stability.h"
#include "analyzer/transport/analyzer_history_point.h"
#include "ui/components/component_style.h"

namespace kb::analyzer {
class AnalyzerController;
}

namespace kb::ui {

class AnalyzerLiveChart;
class HeroStat;

/// "--.-" without a value, "***.*" for stars (not finite), else one decimal.
[[nodiscard]] QString fmtAnalyzerPercent(std::optional<double> value);

/// The band's texts for a reading (or none).
struct ReadoutTexts {
    QString mix; ///< the mix name, "—" unless O2 and He are both finite
    QString o2;
    QString he;
    QString n2; ///< 100 − O2 − He (He as read) for a valid mix
    bool operator==(const ReadoutTexts&) const = default;
};
[[nodiscard]] ReadoutTexts readoutTexts(const std::optional<analyzer::AnalyzerReading>& reading);

enum class PillIcon { dash, emptyCircle, filledCircle, errorOutline };

struct StabilityPillStyle {
    QString text;
    PillIcon icon;
    ColorRef colour;
};
[[nodiscard]] StabilityPillStyle stabilityPillStyle(analyzer::ReadingStability stability);
/// The pill of a reading kept after the link went down: "LAST READING" in
/// the muted colour, never a live verdict such as STABLE.
[[nodiscard]] StabilityPillStyle heldReadingPillStyle();

/// A fully rounded pill: icon and bold, letter-spaced text in the verdict's
/// colour on that colour at 15 % opacity.
class StabilityPill : public QWidget {
    Q_OBJECT
public:
    explicit StabilityPill(analyzer::ReadingStability stability = analyzer::ReadingStability::noData,
                           QWidget* parent = nullptr);
    void setStability(analyzer::ReadingStability stability);
    /// The reading shown is the last one of a link that is no longer up.
    void setHeld(bool held);
    [[nodiscard]] bool held() const { return m_held; }
    [[nodiscard]] analyzer::ReadingStability stability() const { return m_stability; }
    [[nodiscard]] StabilityPillStyle pillStyle() const
    {
        return m_held ? heldReadingPillStyle() : stabilityPillStyle(m_stability);
    }
    [[nodiscard]] QString text() const { return pillStyle().text; }
    [[nodiscard]] QColor currentColor() const { return pillStyle().colour.resolve(this); }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    analyzer::ReadingStability m_stability;
    bool m_held = false;
};

/// One line of text that shrinks to fit its width instead of wrapping.
class FitTextLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    FitTextLabel(double pixelSize, int weight, QWidget* parent = nullptr);
    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    void setPixelSize(double pixelSize);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    double m_pixelSize;
    int m_weight;
};

class ReadoutBand : public QWidget {
    Q_OBJECT
public:
    ReadoutBand(const std::optional<analyzer::AnalyzerReading>& reading, analyzer::ReadingStability stability,
                bool wide, QWidget* parent = nullptr);

    /// `live`: the analyzer is connected; a reading kept from an earlier
    /// connection is marked as the last reading instead of a live verdict.
    void setReading(const std::optional<analyzer::AnalyzerReading>& reading, analyzer::ReadingStability stability,
                    bool live = true);
    void setWide(bool wide);
    [[nodiscard]] const StabilityPill* pill() const { return m_pill; }
    [[nodiscard]] const ReadoutTexts& texts() const { return m_texts; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    ReadoutTexts m_texts;
    bool m_wide = false;
    FitTextLabel* m_mix = nullptr;
    StabilityPill* m_pill = nullptr;
    HeroStat* m_o2 = nullptr;
    HeroStat* m_he = nullptr;
    HeroStat* m_n2 = nullptr;
};

/// The trend row's header: arrow, "Trend, last 2 minutes", then the
/// sparkline (collapsed) or the legend (expanded). A click toggles.
class TrendHeader : public QAbstractButton {
    Q_OBJECT
public:
    explicit TrendHeader(QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    void setHistory(std::vector<analyzer::AnalyzerHistoryPoint> history, double latest);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    /// Where the 64 × 16 sparkline is drawn.
    [[nodiscard]] QRect sparklineRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool m_expanded = false;
    std::vector<analyzer::AnalyzerHistoryPoint> m_history;
    double m_latest = 0;
};

class TrendRow : public QWidget {
    Q_OBJECT
public:
    explicit TrendRow(analyzer::AnalyzerController& controller, QWidget* parent = nullptr);

    /// Reads the controller's history and latest time again.
    void refresh();
    [[nodiscard]] bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    [[nodiscard]] AnalyzerLiveChart* chart() const { return m_chart; }
    [[nodiscard]] TrendHeader* header() const { return m_header; }

protected:
    void changeEvent(QEvent* event) override;

private:
    analyzer::AnalyzerController& m_controller;
    bool m_expanded = false;
    TrendHeader* m_header = nullptr;
    AnalyzerLiveChart* m_chart = nullptr;
};

} // namespace kb::ui
