// A polyline builder that thins points sharing one pixel column, shared by
// the dive charts that stroke tens of thousands of samples.
#pragma once

#include <QPainterPath>
#include <QPointF>

#include <cmath>
#include <utility>

namespace kb::ui {

/// Builds a polyline that keeps, of the points falling into one pixel column,
/// only the highest and the lowest in their order (and the first and last
/// where a line starts). A long dive puts dozens of samples into each column;
/// the line through these covers the same pixels within a fraction of one,
/// and stroking two thousand points instead of twenty thousand keeps a full
/// repaint within a few frames.
class ColumnDecimatedPath {
public:
    explicit ColumnDecimatedPath(bool decimate = true)
        : m_decimate(decimate)
    {
    }

    void moveTo(QPointF p)
    {
        flush();
        m_newSubpath = true;
        add(p);
    }
    /// Continues the open sub-path (starts one when none is open).
    void lineTo(QPointF p) { add(p); }

    [[nodiscard]] QPainterPath take()
    {
        flush();
        return std::move(m_path);
    }

private:
    void add(QPointF p)
    {
        if (!m_decimate) {
            emitPoint(p);
            return;
        }
        const double column = std::floor(p.x());
        if (m_count > 0 && column != m_column)
            flush();
        if (m_count == 0) {
            m_column = column;
            m_first = m_min = m_max = m_last = p;
            m_minAt = m_maxAt = m_lastAt = 0;
            m_count = 1;
            return;
        }
        const int at = m_count++;
        if (p.y() < m_min.y()) {
            m_min = p;
            m_minAt = at;
        }
        if (p.y() > m_max.y()) {
            m_max = p;
            m_maxAt = at;
        }
        m_last = p;
        m_lastAt = at;
    }

    void flush()
    {
        if (m_count == 0)
            return;
        if (m_count > 2 && !m_newSubpath) {
            // A crowded column inside a line: its span from the highest to
            // the lowest point is what shows; the neighbouring columns'
            // extremes join it within a pixel of where first and last were.
            emitPoint(m_minAt <= m_maxAt ? m_min : m_max);
            emitPoint(m_minAt <= m_maxAt ? m_max : m_min);
            m_count = 0;
            return;
        }
        emitPoint(m_first);
        // The extremes between the first and the last point, in their order.
        const bool minFirst = m_minAt <= m_maxAt;
        const int a = minFirst ? m_minAt : m_maxAt;
        const int b = minFirst ? m_maxAt : m_minAt;
        const QPointF& pa = minFirst ? m_min : m_max;
        const QPointF& pb = minFirst ? m_max : m_min;
        if (a > 0 && a < m_lastAt)
            emitPoint(pa);
        if (b > 0 && b < m_lastAt && b != a)
            emitPoint(pb);
        if (m_lastAt > 0)
            emitPoint(m_last);
        m_count = 0;
    }

    void emitPoint(QPointF p)
    {
        if (m_newSubpath) {
            m_path.moveTo(p);
            m_newSubpath = false;
        } else {
            m_path.lineTo(p);
        }
    }

    bool m_decimate;
    QPainterPath m_path;
    bool m_newSubpath = true;
    int m_count = 0;
    double m_column = 0;
    QPointF m_first, m_min, m_max, m_last;
    int m_minAt = 0, m_maxAt = 0, m_lastAt = 0;
};

} // namespace kb::ui
