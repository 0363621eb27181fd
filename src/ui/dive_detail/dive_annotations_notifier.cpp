#include "ui/dive_detail/dive_annotations_notifier.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "ui/components/number_check.h"
#include "util/debug_log.h"

namespace kb::ui {

namespace {

constexpr const char* kDefaultDecoAlgorithm = "zhl16c";

template <class T>
util::Wrapped<T> wrap(const std::optional<T>& value)
{
    return util::Wrapped<T>{value};
}

void putEntry(std::vector<DiveAnnotationsNotifier::MixCylinder>& entries, std::int64_t index,
              const std::optional<std::string>& cylinderId)
{
    // A map in insertion order: a known index keeps its place.
    auto found = std::find_if(entries.begin(), entries.end(), [index](const auto& e) { return e.first == index; });
    if (found != entries.end())
        found->second = cylinderId;
    else
        entries.emplace_back(index, cylinderId);
}

} // namespace

DiveAnnotationsNotifier::DiveAnnotationsNotifier(db::DiveAnnotationsDao& annotations, db::EquipmentDao& equipment,
                                                 Clock now, QObject* parent)
    : QObject(parent)
    , m_annotations(annotations)
    , m_equipment(equipment)
    , m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); };
}

void DiveAnnotationsNotifier::load(const std::string& diveId)
{
    m_diveId = diveId;
    std::optional<model::DiveAnnotation> annotation = m_annotations.get(diveId);
    if (!annotation) {
        const model::EpochMillis now = m_now();
        annotation.emplace(diveId, now, now);
        annotation->version = 1;
        annotation->syncStatus = model::SyncStatus::pending;
    }
    std::vector<MixCylinder> assignments;
    for (const db::DiveCylinder& row : m_equipment.listCylindersForDive(diveId))
        putEntry(assignments, row.gasMixIndex, row.cylinderId);
    // Nothing is replaced until both reads succeeded.
    m_annotation = std::move(annotation);
    m_cylinderForMix = std::move(assignments);
    m_saved = m_annotation;
    m_dirty = false;
    Q_EMIT changed();
}

void DiveAnnotationsNotifier::save()
{
    if (!m_annotation || !m_diveId)
        return;
    if (holdsInputBack())
        throw InputHeldBack();
    m_annotations.upsert(*m_annotation);
    std::vector<db::DiveCylinderAssignment> records;
    records.reserve(m_cylinderForMix.size());
    for (const auto& [index, cylinderId] : m_cylinderForMix)
        records.push_back(db::DiveCylinderAssignment{cylinderId, index});
    m_equipment.setDiveCylinders(m_annotation->diveId, records);
    m_saved = m_annotation;
    m_dirty = false;
    Q_EMIT changed();
}

std::optional<QString> DiveAnnotationsNotifier::trySave()
{
    try {
        save();
        return std::nullopt;
    } catch (const std::exception& e) {
        util::debugLog(std::string("save failed: ") + e.what());
        return QString::fromStdString(e.what());
    } catch (...) {
        util::debugLog("save failed: unknown error");
        return QStringLiteral("unknown error");
    }
}

std::optional<QString> DiveAnnotationsNotifier::trySaveMessage()
{
    if (holdsInputBack())
        return refusedSaveText();
    if (const std::optional<QString> error = trySave())
        return QStringLiteral("Could not save: ") + *error;
    return std::nullopt;
}

void DiveAnnotationsNotifier::holdBack(const QString& field, bool heldBack)
{
    if (m_heldBack.contains(field) == heldBack)
        return;
    if (heldBack)
        m_heldBack.append(field);
    else
        m_heldBack.removeAll(field);
    Q_EMIT changed();
}

void DiveAnnotationsNotifier::releaseHeldBack(const QString& field) { m_heldBack.removeAll(field); }

void DiveAnnotationsNotifier::refuseField(const QString& field,
                                          const std::function<void(const model::DiveAnnotation& saved)>& restore)
{
    // Marked first: whoever listens to the restoring edit already sees the
    // holder refuse to save.
    holdBack(field, true);
    if (m_saved)
        restore(*m_saved);
}

std::optional<std::string> DiveAnnotationsNotifier::cylinderFor(std::int64_t gasMixIndex) const
{
    for (const auto& [index, cylinderId] : m_cylinderForMix) {
        if (index == gasMixIndex)
            return cylinderId;
    }
    return std::nullopt;
}

std::string DiveAnnotationsNotifier::displayDecoAlgorithm() const
{
    if (m_annotation && m_annotation->displayDecoAlgorithm)
        return *m_annotation->displayDecoAlgorithm;
    return kDefaultDecoAlgorithm;
}

void DiveAnnotationsNotifier::edit(const model::DiveAnnotationChanges& changes)
{
    if (m_annotation)
        m_annotation = m_annotation->copyWith(changes);
    markDirty();
}

void DiveAnnotationsNotifier::markDirty()
{
    m_dirty = true;
    Q_EMIT changed();
}

void DiveAnnotationsNotifier::setSiteName(const std::optional<std::string>& value)
{
    edit({.siteName = wrap(value)});
}

void DiveAnnotationsNotifier::setLatLon(std::optional<double> latitude, std::optional<double> longitude)
{
    edit({.siteLatitude = wrap(latitude), .siteLongitude = wrap(longitude)});
}

void DiveAnnotationsNotifier::setNotes(const std::optional<std::string>& value) { edit({.notes = wrap(value)}); }

void DiveAnnotationsNotifier::setDivemaster(const std::optional<std::string>& value)
{
    edit({.divemaster = wrap(value)});
}

void DiveAnnotationsNotifier::setBuddies(const std::vector<std::string>& value) { edit({.buddies = value}); }

void DiveAnnotationsNotifier::setTags(const std::vector<std::string>& value) { edit({.tags = value}); }

void DiveAnnotationsNotifier::setRating(std::optional<std::int64_t> value) { edit({.rating = wrap(value)}); }

void DiveAnnotationsNotifier::setVisibility(std::optional<std::int64_t> value)
{
    edit({.visibility = wrap(value)});
}

void DiveAnnotationsNotifier::setWavesize(std::optional<std::int64_t> value) { edit({.wavesize = wrap(value)}); }

void DiveAnnotationsNotifier::setCurrent(std::optional<std::int64_t> value) { edit({.current = wrap(value)}); }

void DiveAnnotationsNotifier::setSurge(std::optional<std::int64_t> value) { edit({.surge = wrap(value)}); }

void DiveAnnotationsNotifier::setChill(std::optional<std::int64_t> value) { edit({.chill = wrap(value)}); }

void DiveAnnotationsNotifier::setAirTempC(std::optional<double> value) { edit({.airTempC = wrap(value)}); }

void DiveAnnotationsNotifier::setWaterTempC(std::optional<double> value) { edit({.waterTempC = wrap(value)}); }

void DiveAnnotationsNotifier::setSuit(const std::optional<std::string>& value) { edit({.suit = wrap(value)}); }

void DiveAnnotationsNotifier::setUndersuit(const std::optional<std::string>& value)
{
    edit({.undersuit = wrap(value)});
}

void DiveAnnotationsNotifier::setDpv(const std::optional<std::string>& value) { edit({.dpv = wrap(value)}); }

void DiveAnnotationsNotifier::setCamera(const std::optional<std::string>& value) { edit({.camera = wrap(value)}); }

void DiveAnnotationsNotifier::setWeights(const std::vector<model::Weight>& value) { edit({.weights = value}); }

void DiveAnnotationsNotifier::setDisplayDecoAlgorithm(const std::string& value)
{
    if (displayDecoAlgorithm() == value)
        return;
    edit({.displayDecoAlgorithm = util::Wrapped<std::string>{value}});
}

void DiveAnnotationsNotifier::setCylinderForMix(std::int64_t gasMixIndex, const std::optional<std::string>& cylinderId)
{
    std::vector<MixCylinder> next = m_cylinderForMix;
    putEntry(next, gasMixIndex, cylinderId);
    m_cylinderForMix = std::move(next);
    markDirty();
}

} // namespace kb::ui
