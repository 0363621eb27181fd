// Stroking a long trace as a run of short ones. Qt's antialiasing rasterizer
// walks a stroke's whole outline again for every band of scan lines its
// small cell pool can hold, so the time for one stroke grows with the square
// of its length: a noisy ppO2 trace of two thousand points takes tens of
// milliseconds as one stroke and a few as eighty short ones.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kb::ui {

/// Line segments per piece: short enough that the rasterizer never splits
/// its bands, long enough that the per-stroke set-up stays small.
inline constexpr int kStrokePieceSegments = 24;

/// Strokes `path` with `pen` as `painter.strokePath` does, as a run of
/// vertical strips. Each strip is clipped to its own whole columns of device
/// pixels and strokes every segment that can reach them (caps, joins and
/// miters included), so each pixel is painted once, by a stroke that holds
/// all the geometry around it: the picture is the one stroke's. Strips
/// follow the path's order and hold about `segmentsPerPiece` segments each,
/// which keeps a trace whose x grows along the path fast; any other path is
/// still drawn right. Paths with curves or closed sub-paths, short ones,
/// lines at most a device pixel wide (the engine's thin-line path costs only
/// their length), pens that are not solid and painters that rotate or shear are stroked in one go.
inline void strokeInPieces(QPainter& painter, const QPainterPath& path, const QPen& pen,
                           int segmentsPerPiece = kStrokePieceSegments)
{
    const int elements = path.elementCount();
    const QTransform device = painter.deviceTransform();
    const double scale = pen.isCosmetic() ? 1.0 : std::sqrt(std::abs(device.determinant()));
    const bool thin = pen.widthF() * scale <= 1.0;
    // A dash pattern would start again at every strip.
    if (thin || pen.isCosmetic() || pen.style() != Qt::SolidLine || device.type() > QTransform::TxScale ||
        segmentsPerPiece < 1 ||
        elements <= 2 * segmentsPerPiece) {
        painter.strokePath(path, pen);
        return;
    }
    struct Segment {
        QPointF a;
        QPointF b;
        bool joined; // continues the previous segment's line
    };
    std::vector<Segment> segments;
    segments.reserve(static_cast<std::size_t>(elements));
    QPointF current;
    QPointF subpathStart;
    bool joined = false;
    for (int e = 0; e < elements; ++e) {
        const QPainterPath::Element el = path.elementAt(e);
        // A curve, or a sub-path that closes on itself (the stroker joins
        // its ends), is left to the one stroke.
        const bool closes = joined && (e + 1 == elements || path.elementAt(e + 1).isMoveTo()) &&
            QPointF(el.x, el.y) == subpathStart;
        if (el.isCurveTo() || closes) {
            painter.strokePath(path, pen);
            return;
        }
        const QPointF point(el.x, el.y);
        if (el.isMoveTo()) {
            joined = false;
            subpathStart = point;
        } else {
            segments.push_back({current, point, joined});
            joined = true;
        }
        current = point;
    }
    // How far past a segment its stroke can reach: half the pen, a square
    // cap's corner or a miter's tip, and a pixel for the antialiased edge.
    const double half = pen.widthF() / 2;
    double reach = half * std::sqrt(2.0);
    if (pen.joinStyle() == Qt::MiterJoin || pen.joinStyle() == Qt::SvgMiterJoin)
        reach = std::max(reach, half * std::max(1.0, pen.miterLimit()));
    const double margin = reach + 1 / std::max(scale, 1e-9);

    // Strip edges where every segmentsPerPiece segments have been walked.
    const QRectF bounds = path.controlPointRect().adjusted(-margin, -margin, margin, margin);
    std::vector<double> edges = {bounds.left()};
    double reached = bounds.left();
    for (std::size_t k = 0; k < segments.size(); ++k) {
        reached = std::max({reached, segments[k].a.x(), segments[k].b.x()});
        if ((k + 1) % static_cast<std::size_t>(segmentsPerPiece) == 0 && reached > edges.back() &&
            reached < bounds.right())
            edges.push_back(reached);
    }
    edges.push_back(bounds.right());

    for (std::size_t strip = 0; strip + 1 < edges.size(); ++strip) {
        const double lo = edges[strip] - margin;
        const double hi = edges[strip + 1] + margin;
        QPainterPath piece;
        bool open = false;
        for (const Segment& s : segments) {
            const bool reaches = std::max(s.a.x(), s.b.x()) >= lo && std::min(s.a.x(), s.b.x()) <= hi;
            if (!reaches) {
                open = false;
                continue;
            }
            if (!open || !s.joined)
                piece.moveTo(s.a);
            piece.lineTo(s.b);
            open = true;
        }
        if (piece.isEmpty())
            continue;
        painter.save();
        painter.setClipRect(QRectF(edges[strip], bounds.top(), edges[strip + 1] - edges[strip], bounds.height()),
                            Qt::IntersectClip);
        painter.strokePath(piece, pen);
        painter.restore();
    }
}

} // namespace kb::ui
