// How close each of the sixteen tissue compartments came to its limit over a
// logged dive: one band per compartment (the fastest on top), time from left
// to right, coloured by percent of the compartment's M-value, with the
// compartment labels on the left, a time axis and a colour legend below.
// The view computes no tissue loading: it draws a replay result.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "analysis/deco/deco_replay_result.h"

namespace kb::ui {

/// The colour of a saturation in percent of the M-value: the stop table
/// blended channel by channel between neighbouring stops; 1E3A8A at 0 and
/// below, DC2626 at 115 and above and for NaN. Always opaque.
[[nodiscard]] QRgb tissueSaturationColour(double percent);

class TissueSaturationHeatmap : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 320;
    static constexpr int kLabelWidth = 56;
    static constexpr int kAxisHeight = 14;
    static constexpr int kLegendHeight = 36;
    /// The vertex grid the heat is blended over, whatever the dive's length.
    static constexpr int kVertexRows = 18;
    static constexpr int kVertexColumns = 240;

    explicit TissueSaturationHeatmap(QWidget* parent = nullptr);

    /// The replay to draw (null draws an empty heat area) and the dive's
    /// duration, used in whole seconds by the time axis.
    void setReplay(std::shared_ptr<const analysis::DecoReplayResult> replay, std::chrono::seconds duration);
    [[nodiscard]] const std::shared_ptr<const analysis::DecoReplayResult>& replay() const { return m_replay; }

    /// Where the heat is drawn, in widget coordinates.
    [[nodiscard]] QRect heatRect() const;
    /// How often the heat was rasterised: a repaint of the same replay at the
    /// same size only blits the kept image.
    [[nodiscard]] int rasterCount() const { return m_rasterCount; }
    /// The five time axis texts of the current duration.
    [[nodiscard]] std::array<QString, 5> timeLabels() const { return timeLabelsFor(m_duration); }

    /// "3: 13′": the compartment's number and its nitrogen half-time in whole
    /// minutes (halves up). `compartment` counts from 1.
    [[nodiscard]] static QString compartmentLabel(int compartment);
    /// The texts at 0, ¼, ½, ¾ and all of the duration: "45m", "1h52m", "4h".
    [[nodiscard]] static std::array<QString, 5> timeLabelsFor(std::chrono::seconds duration);
    /// The heat of a replay as an opaque image of `pixels`: every pixel
    /// coloured by linear blending over the triangles of the vertex grid,
    /// sampled at pixel centres. A null image when the replay has no
    /// saturation values or the size is empty.
    [[nodiscard]] static QImage rasterise(const analysis::DecoReplayResult* replay, QSize pixels);
    /// The colour (ARGB) of vertex (row, column) of a replay's grid; a NaN
    /// saturation, and a value missing from a short column, count as 0.
    [[nodiscard]] static QRgb vertexColour(const analysis::DecoReplayResult& replay, int row, int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintLabels(QPainter& p) const;
    void paintTimeAxis(QPainter& p) const;
    void paintLegend(QPainter& p) const;

    std::shared_ptr<const analysis::DecoReplayResult> m_replay;
    std::chrono::seconds m_duration{0};
    QImage m_raster;
    /// The replay the kept image shows, held so its address stays its own.
    std::shared_ptr<const analysis::DecoReplayResult> m_rasterReplay;
    int m_rasterCount = 0;
};

} // namespace kb::ui
