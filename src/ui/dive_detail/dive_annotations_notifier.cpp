#include "ui/dive_detail/dive_annotations_notifier.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/synced_row_rules.h"
#include "data/db/sync/sync_watch.h"
#include "ui/components/number_check.h"
#include "ui/dive_detail/dive_save_notices.h"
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

using HeldCylinderMap = std::map<std::int64_t, std::optional<std::string>>;

std::optional<std::optional<std::string>> heldCylinderEntry(const HeldCylinderMap& map, std::int64_t index)
{
    const auto it = map.find(index);
    if (it == map.end())
        return std::nullopt;
    return it->second;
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

DiveAnnotationsNotifier::~DiveAnnotationsNotifier() = default;

void DiveAnnotationsNotifier::load(const std::string& diveId)
{
    m_diveId = diveId;
    // The annotation and the cylinder choices of one moment: read apart, a
    // save landing between them would make a record nobody wrote.
    auto [annotation, storedCylinders] = m_annotations.getRecord(diveId);
    const bool live = annotation.has_value();
    if (!annotation) {
        const model::EpochMillis now = m_now();
        annotation.emplace(diveId, now, now);
        annotation->version = 1;
        annotation->syncStatus = model::SyncStatus::pending;
    }
    std::vector<MixCylinder> assignments;
    HeldCylinderMap savedCylinders;
    for (const auto& [index, cylinderId] : storedCylinders) {
        putEntry(assignments, index, cylinderId);
        savedCylinders.insert_or_assign(index, cylinderId);
    }
    // Nothing is replaced until both reads succeeded.
    m_annotation = std::move(annotation);
    m_cylinderForMix = std::move(assignments);
    m_saved = m_annotation;
    m_savedCylinders = std::move(savedCylinders);
    m_savedLive = live;
    m_dirty = false;
    m_notice.clear();
    m_warnedOver.clear();
    watchStore();
    Q_EMIT changed();
}

void DiveAnnotationsNotifier::watchStore()
{
    // The old watch goes first, so nothing of the dive before reaches this one.
    m_watch.reset();
    const std::string_view tables[] = {"dive_annotations", "dive_cylinders"};
    m_watch = db::watchChanges(m_annotations.database(), tables);
    const std::string watched = *m_diveId;
    connect(m_watch.get(), &db::SyncWatch::changed, this, [this, watched] {
        if (m_diveId != watched)
            return;
        try {
            followStore();
        } catch (const std::exception& e) {
            util::debugLog(std::string("following the store failed: ") + e.what());
        } catch (...) {
            util::debugLog("following the store failed: unknown error");
        }
    });
}

HeldCylinderMap DiveAnnotationsNotifier::assignmentMap() const
{
    HeldCylinderMap out;
    for (const auto& [index, cylinderId] : m_cylinderForMix)
        out.insert_or_assign(index, cylinderId);
    return out;
}

void DiveAnnotationsNotifier::setNotice(QString text)
{
    m_notice = std::move(text);
    if (!m_notice.isEmpty())
        Q_EMIT noticeRaised(m_notice);
}

void DiveAnnotationsNotifier::save()
{
    if (!m_annotation || !m_diveId || !m_saved)
        return;
    if (holdsInputBack())
        throw InputHeldBack();
    const model::DiveAnnotation before = *m_annotation;
    const HeldCylinderMap cylindersBefore = assignmentMap();
    const auto write = [&] {
        return m_annotations.saveEdit({*m_saved, m_savedCylinders, m_savedLive}, {before, cylindersBefore, true});
    };
    // The save holds the record as stored after its write (read inside its
    // transaction, other writers' earlier changes included): its own commit
    // needs no tick to read it back. Another writer's change still ticks.
    const db::DiveAnnotationSave result = db::writeWithoutEcho(m_watch.get(), write);
    if (result.recordGone) {
        // Nothing written: the diver's values stay on the page, unsaved.
        m_notice = QStringLiteral("The details of this dive were deleted meanwhile (on another device); your "
                                  "changes were not saved and are still on the page");
        Q_EMIT changed();
        return;
    }
    m_annotation = result.stored.annotation;
    m_savedLive = result.stored.live;
    m_saved = m_annotation;
    m_savedCylinders = result.stored.cylinderForMix;
    std::vector<MixCylinder> assignments;
    for (const auto& [index, cylinderId] : m_savedCylinders)
        putEntry(assignments, index, cylinderId);
    m_cylinderForMix = std::move(assignments);
    m_dirty = false;
    const std::vector<std::string> overwritten = savedOver(result);
    m_warnedOver.clear();
    // What another writer changed inside the watch's throttle, merged in by
    // the save and not yet heard: the forms filled from the holder show it
    // now, or the diver's next edit of that field would write it back.
    std::vector<std::string> taken = db::differingFields(before, *m_annotation, db::DiveAnnotationsDao::editedFields());
    if (m_savedCylinders != cylindersBefore)
        taken.emplace_back(db::DiveAnnotationsDao::kCylinderAssignmentField);
    // Said by whoever saved (trySaveMessage), in place of any warning of
    // this dive's still waiting to be read; none waits on after a save.
    m_notice = savedNotice(overwritten, result.found, taken);
    if (m_notice.isEmpty())
        Q_EMIT noticeDropped();
    if (!taken.empty()) {
        QStringList fields;
        for (const std::string& field : taken)
            fields << QString::fromStdString(field);
        Q_EMIT takenFromStore(fields);
    }
    Q_EMIT changed();
}

std::vector<std::string> DiveAnnotationsNotifier::savedOver(const db::DiveAnnotationSave& result) const
{
    std::vector<std::string> out = result.overwritten;
    // A field the page warned would be saved over went by the holder's
    // following of the store: to the save it was no change of another
    // writer's, yet the diver's value replaced theirs unless the diver
    // came round to it.
    const auto fields = db::DiveAnnotationsDao::editedFields();
    for (const std::string& name : m_warnedOver) {
        if (std::find(out.begin(), out.end(), name) != out.end())
            continue;
        bool replaced = false;
        if (name == db::DiveAnnotationsDao::kCylinderAssignmentField) {
            replaced = m_warnedCylinders != m_savedCylinders;
        } else if (result.found) {
            const auto field =
                std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == name; });
            replaced = field != fields.end() && !field->same(*result.found, *m_annotation);
        }
        if (replaced)
            out.push_back(name);
    }
    return out;
}

void DiveAnnotationsNotifier::discard()
{
    if (!m_diveId)
        return;
    // Refused text goes with the edits; every form fills again from the
    // dive as stored.
    m_heldBack.clear();
    load(*m_diveId);
    Q_EMIT noticeDropped();
    QStringList fields;
    for (const auto& field : db::DiveAnnotationsDao::editedFields())
        fields << QString::fromStdString(field.name);
    Q_EMIT takenFromStore(fields);
}

void DiveAnnotationsNotifier::followStore()
{
    if (!m_diveId || !m_annotation || !m_saved)
        return;
    auto [stored, storedCylinders] = m_annotations.getRecord(*m_diveId);
    // A dive whose annotation is not stored (not yet, or deleted meanwhile)
    // keeps what the holder has.
    const bool live = stored.has_value();
    const model::DiveAnnotation fresh = stored ? std::move(*stored) : *m_saved;
    const auto fields = db::DiveAnnotationsDao::editedFields();
    const std::vector<std::string> elsewhere = db::differingFields(*m_saved, fresh, fields);

    // Cylinders: a mix the diver has not touched follows the store.
    const HeldCylinderMap held = assignmentMap();
    bool cylindersElsewhere = false;
    bool cylindersBoth = false;
    std::vector<MixCylinder> assignments = m_cylinderForMix;
    HeldCylinderMap indexes = storedCylinders;
    for (const auto& [index, id] : m_savedCylinders)
        indexes.emplace(index, id);
    for (const auto& [index, unused] : indexes) {
        const auto before = heldCylinderEntry(m_savedCylinders, index);
        const auto now = heldCylinderEntry(storedCylinders, index);
        if (now == before)
            continue;
        cylindersElsewhere = true;
        if (heldCylinderEntry(held, index) != before) {
            cylindersBoth = cylindersBoth || heldCylinderEntry(held, index) != now;
            continue;
        }
        if (now) {
            putEntry(assignments, index, *now);
        } else {
            assignments.erase(std::remove_if(assignments.begin(), assignments.end(),
                                             [index = index](const MixCylinder& e) { return e.first == index; }),
                              assignments.end());
        }
    }
    if (elsewhere.empty() && !cylindersElsewhere)
        return;

    db::MergedEdit<model::DiveAnnotation> merged = db::mergeEdit(*m_saved, *m_annotation, fresh, fields);
    QStringList taken;
    for (const std::string& field : elsewhere)
        if (std::find(merged.changed.begin(), merged.changed.end(), field) == merged.changed.end())
            taken << QString::fromStdString(field);
    const bool editing = m_dirty && (!merged.changed.empty() || held != m_savedCylinders);
    // A list merged name by name holds more than the diver's own list: the
    // forms show it (and a later edit of the list starts from it).
    for (const std::string& field : db::differingFields(*m_annotation, merged.record, fields))
        if (!taken.contains(QString::fromStdString(field)))
            taken << QString::fromStdString(field);
    m_annotation = std::move(merged.record);
    m_saved = fresh;
    if (live)
        m_savedLive = true;
    m_cylinderForMix = std::move(assignments);
    m_savedCylinders = std::move(storedCylinders);
    if (!editing) {
        m_dirty = false;
        m_warnedOver.clear();
    } else {
        // The diver's edits stay; say what else moved underneath them.
        std::vector<std::string> names = elsewhere;
        if (cylindersElsewhere)
            names.emplace_back(db::DiveAnnotationsDao::kCylinderAssignmentField);
        std::vector<std::string> both = merged.overwritten;
        if (cylindersBoth) {
            both.emplace_back(db::DiveAnnotationsDao::kCylinderAssignmentField);
            m_warnedCylinders = m_savedCylinders;
        }
        // Remembered for the save, which says what it wrote over.
        for (const std::string& field : both)
            if (std::find(m_warnedOver.begin(), m_warnedOver.end(), field) == m_warnedOver.end())
                m_warnedOver.push_back(field);
        setNotice(unsavedEditsNotice(names, both));
    }
    if (!taken.isEmpty())
        Q_EMIT takenFromStore(taken);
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
    if (!m_notice.isEmpty())
        return m_notice;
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
