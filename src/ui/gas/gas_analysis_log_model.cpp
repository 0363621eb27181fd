/*
 * Lays a list of gas analyses out as flat log rows, with a day header before each run of analyses
 * that share a local date, and formats the texts of each tile. setAnalyses rebuilds the rows, the
 * id lookup and the text cache inside one model reset, because the rows point into the analyses by
 * position and are worthless without them. Tile texts are made when first asked for and kept until
 * the next load or a change of the cylinder setting. Swipe and print state sit beside the rows and
 * reach the view through dataChanged.
 */
#include "ui/gas/gas_analysis_log_model.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

#include "analysis/gas/gas_naming.h"
#include "ui/gas/gas_status_colors.h"

namespace kb::ui {

namespace {

QDateTime localTime(model::EpochMillis at)
{
    return QDateTime::fromMSecsSinceEpoch(at.time_since_epoch().count()).toLocalTime();
}

// A NaN or infinite value becomes a dash; 32.44 becomes "32.4" and 0 becomes "0.0".
QString oneDecimal(double v) { return std::isfinite(v) ? QString::number(v, 'f', 1) : QStringLiteral("–"); }

QString optionalText(const std::optional<std::string>& text)
{
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace

AnalysisTileText analysisTileText(const model::GasAnalysis& analysis, bool showCylinder)
{
    AnalysisTileText text;
    // Every role other than diluent gets the "BO" tag.
    text.role = analysis.gasRole == model::GasRole::diluent ? QStringLiteral("DIL") : QStringLiteral("BO");
    text.gasName = QString::fromStdString(analysis::gasMixName(analysis.o2Percent, analysis.hePercent));
    text.needsSignoff = analysis.needsSignoff;
    // Notes of nothing but spaces count as no notes, so no icon is drawn for them. Real notes are
    // kept untrimmed.
    if (analysis.notes && !QString::fromStdString(*analysis.notes).trimmed().isEmpty())
        text.notes = QString::fromStdString(*analysis.notes);
    text.time = localTime(analysis.analysedAt).toString(QStringLiteral("HH:mm"));

    QStringList parts;
    parts << oneDecimal(analysis.o2Percent) + QStringLiteral(" / ") + oneDecimal(analysis.hePercent);
    // llround has no defined result for NaN or infinity, hence the finite test first. 199.6 shows
    // as "200 bar".
    if (analysis.fillPressureBar && std::isfinite(*analysis.fillPressureBar))
        parts << QString::number(std::llround(*analysis.fillPressureBar)) + QStringLiteral(" bar");
    // A missing name and a blank one both end as "no name".
    const QString by = optionalText(analysis.analysedBy).trimmed();
    parts << (by.isEmpty() ? QStringLiteral("no name") : by);
    if (showCylinder && analysis.cylinderId) {
        if (const auto cylinder = analysis.cylinderDisplay())
            parts << QString::fromStdString(*cylinder);
    }
    if (analysis.analysedFor && !analysis.analysedFor->empty())
        parts << QStringLiteral("for ") + QString::fromStdString(*analysis.analysedFor);
    text.details = parts.join(QStringLiteral(" · "));

    // The grade needs a wanted mix and two finite readings; without them the tile carries no grade
    // remark.
    if (const auto wanted = analysis.desiredMix();
        wanted && std::isfinite(analysis.o2Percent) && std::isfinite(analysis.hePercent)) {
        if (const auto grade = analysis.match())
            text.remarks.push_back({QString::fromStdString(analysis::mixMatchText(*grade, wanted->name())),
                                    gas_colors::gradeColor(grade->level)});
    }
    if (!analysis.stable)
        text.remarks.push_back({QStringLiteral("Saved before stable"), QColor::fromRgba(gas_colors::kOrange)});
    return text;
}

QString analysisDayLabel(const QDate& day, const QDate& today)
{
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    // The locale is fixed to English, so month names don't follow the system language.
    return QLocale(QLocale::English).toString(day, QStringLiteral("d MMM yyyy"));
}

GasAnalysisLogModel::GasAnalysisLogModel(Today today, QObject* parent)
    : QAbstractListModel(parent)
    , m_today(std::move(today))
{
}

QDate GasAnalysisLogModel::today() const { return m_today ? m_today() : QDate::currentDate(); }

void GasAnalysisLogModel::setAnalyses(std::vector<model::GasAnalysis> analyses)
{
    beginResetModel();
    m_analyses = std::move(analyses);
    m_rows.clear();
    m_rowById.clear();
    m_texts.clear();
    // The 64 is spare room for day headers; more of them merely make the vector grow.
    m_rows.reserve(m_analyses.size() + 64);
    m_rowById.reserve(m_analyses.size());
    // The swipe is held by row number, which means nothing once the rows are replaced.
    m_swipeRow = -1;
    m_swipeOffset = 0;
    QDate previous;
    for (std::size_t i = 0; i < m_analyses.size(); ++i) {
        const QDate day = localTime(m_analyses[i].analysedAt).date();
        // Only the previous analysis is compared, so the list must come ordered by time or a day
        // gets several headers. The test on i gives the first row a header even if its date equals
        // the default one.
        if (i == 0 || day != previous)
            m_rows.push_back({RowKind::day, day, -1});
        previous = day;
        // The size before the push is the row the tile is about to take: the first analysis, after
        // its header at 0, gets row 1.
        m_rowById.emplace(m_analyses[i].id, static_cast<int>(m_rows.size()));
        m_rows.push_back({RowKind::analysis, day, static_cast<int>(i)});
    }
    m_texts.resize(m_analyses.size());
    endResetModel();
}

int GasAnalysisLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

const model::GasAnalysis* GasAnalysisLogModel::analysisAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    return r.kind == RowKind::analysis ? &m_analyses[static_cast<std::size_t>(r.analysis)] : nullptr;
}

const AnalysisTileText& GasAnalysisLogModel::tileText(int row) const
{
    const Row& r = m_rows.at(static_cast<std::size_t>(row));
    // A day header has position -1, which the cast makes huge, so at() throws. Call this for
    // analysis rows only.
    std::optional<AnalysisTileText>& cached = m_texts.at(static_cast<std::size_t>(r.analysis));
    if (!cached)
        cached = analysisTileText(m_analyses[static_cast<std::size_t>(r.analysis)], m_showCylinder);
    return *cached;
}

QString GasAnalysisLogModel::dayHeaderText(int row) const
{
    // Today is read when the header is drawn, so a log left open past
    // midnight says "Yesterday" the next morning.
    return analysisDayLabel(rowAt(row).day, today()).toUpper();
}

QVariant GasAnalysisLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& r = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return r.kind == RowKind::day ? dayHeaderText(index.row()) : tileText(index.row()).gasName;
    case KindRole:
        return static_cast<int>(r.kind);
    case KeyRole:
        if (r.kind == RowKind::day)
            return QStringLiteral("analysis-day-") + r.day.toString(QStringLiteral("yyyy-MM-dd"));
        return QStringLiteral("analysis-") + QString::fromStdString(analysisAt(index.row())->id);
    case IdRole:
        return r.kind == RowKind::analysis ? QVariant(QString::fromStdString(analysisAt(index.row())->id)) : QVariant();
    default:
        return {};
    }
}

std::optional<int> GasAnalysisLogModel::rowOfId(const std::string& id) const
{
    const auto it = m_rowById.find(id);
    return it == m_rowById.end() ? std::nullopt : std::optional(it->second);
}

std::optional<int> GasAnalysisLogModel::rowOfDay(const QDate& day) const
{
    for (int row = 0; row < rowCount(); ++row)
        if (m_rows[static_cast<std::size_t>(row)].kind == RowKind::day && m_rows[static_cast<std::size_t>(row)].day == day)
            return row;
    return std::nullopt;
}

void GasAnalysisLogModel::setShowCylinder(bool show)
{
    if (show == m_showCylinder)
        return;
    m_showCylinder = show;
    // The details line may hold the cylinder name, so every cached text is stale.
    for (auto& text : m_texts)
        text.reset();
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

void GasAnalysisLogModel::setPrinting(std::set<std::string> ids)
{
    m_printing = std::move(ids);
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

void GasAnalysisLogModel::setSwipe(int row, int offset)
{
    const int old = m_swipeRow;
    // Offset 0 ends the swipe. The old row is repainted too, so it slides back when the swipe
    // moves to another row.
    m_swipeRow = offset == 0 ? -1 : row;
    m_swipeOffset = offset;
    if (old >= 0 && old < rowCount())
        Q_EMIT dataChanged(index(old), index(old));
    if (row >= 0 && row < rowCount())
        Q_EMIT dataChanged(index(row), index(row));
}

} // namespace kb::ui
