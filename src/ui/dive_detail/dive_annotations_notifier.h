// The user's annotation of one open dive, held in memory while the detail
// screen edits it, with the cylinder chosen for each of the dive's gas mixes.
// Every edit replaces the held annotation with a changed copy, marks the
// holder dirty and notifies; nothing reaches the database until save().
//
// Other writers share these rows (the cloud's pull of another device's
// edits, the Subsurface sync's take, the sites and buddies screens), so the
// holder follows the store while a dive is loaded: a change that lands
// shows at once, and unsaved edits are kept over it. A save writes only
// what the diver changed since the load, never the rest of the copy back.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/models/dive_annotation.h"

namespace kb::db {
struct DiveAnnotationSave;
class DiveAnnotationsDao;
class EquipmentDao;
class SyncWatch;
} // namespace kb::db

namespace kb::ui {

class DiveAnnotationsNotifier : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<model::EpochMillis()>;
    /// A gas-mix index and the cylinder chosen for it (none: no cylinder).
    using MixCylinder = std::pair<std::int64_t, std::optional<std::string>>;

    /// Without a clock, new annotations are stamped with the system clock.
    DiveAnnotationsNotifier(db::DiveAnnotationsDao& annotations, db::EquipmentDao& equipment, Clock now = {},
                            QObject* parent = nullptr);
    ~DiveAnnotationsNotifier() override;

    /// Reads the dive's annotation (a new one, held in memory only, when it
    /// has none) and its cylinder assignments, clears the dirty flag and
    /// notifies once. A read failure reaches the caller: the dive id is set
    /// already, the earlier annotation and assignments stay, nothing notifies.
    /// From then on the holder follows the store (see followStore).
    void load(const std::string& diveId);

    /// Writes, in one transaction, what the diver changed since the load
    /// over the record as stored now (DiveAnnotationsDao::saveEdit), holds
    /// the record as stored afterwards, clears the dirty flag and notifies.
    /// Where another writer had changed a field the diver changed too, the
    /// diver's value is written and notice() names it. Fields the save took
    /// in from another writer (landed too late for the holder to hear them
    /// first) are given to the forms as takenFromStore gives them, and
    /// notice() names them. An annotation
    /// deleted meanwhile (on another device) is not brought back: nothing
    /// is written, the diver's edits stay, the holder stays dirty and
    /// notice() says so. Does nothing before load. A failed write reaches
    /// the caller, writes nothing and leaves the holder dirty. While a form holds input back (see holdBack), nothing
    /// is written and `InputHeldBack` is thrown.
    void save();
    /// Drops the unsaved edits and refused input: the dive is read again as
    /// stored and every form is told to fill again (takenFromStore).
    void discard();
    /// Takes what the store holds now. Without unsaved edits the holder
    /// shows the stored record; with them, the fields the diver has not
    /// touched follow the store, the diver's edits stay, and notice() names
    /// the fields another writer changed meanwhile. Runs on every change of
    /// the annotations or dive cylinders once loaded; a read failure leaves
    /// the holder as it was.
    void followStore();
    /// save() for callers in slots and event handlers: a failure is written
    /// as the debug line "save failed: <error>" and its text returned.
    std::optional<QString> trySave();
    /// trySave() worded for the message bar: "Not saved: correct the marked
    /// fields" while input is held back, "Could not save: <error>" for a
    /// failed write; once saved, the notice of the fields it wrote over
    /// another writer's change, or none.
    std::optional<QString> trySaveMessage();

    /// What the page says of another writer's changes: after a save, each
    /// field the diver's value replaced ("The rating on this dive was
    /// changed meanwhile to 2; your rating was saved over it", also where
    /// the page had warned of it before the save) and the fields the save
    /// took in from the store; while edits are unsaved, the fields another
    /// writer changed meanwhile. Empty when there is nothing to say;
    /// cleared by load, discard and a clean save.
    [[nodiscard]] const QString& notice() const { return m_notice; }
    /// What the page shows its notices under: a save's notice takes the
    /// place of a warning of the same dive still waiting to be read.
    [[nodiscard]] QString noticeKey() const
    {
        return QStringLiteral("dive-annotations:") + QString::fromStdString(m_diveId.value_or(std::string()));
    }

    /// A form marks a field whose typed text cannot be stored (a coordinate
    /// that is not a number, half a position). While any field is marked the
    /// holder has unsaved changes and refuses to save, so the text on screen
    /// is never silently dropped. Notifies when the marking changes.
    void holdBack(const QString& field, bool heldBack);
    /// Forgets a field's mark without notifying: for a form going away,
    /// whose text goes with it.
    void releaseHeldBack(const QString& field);
    [[nodiscard]] bool holdsInputBack() const { return !m_heldBack.isEmpty(); }
    [[nodiscard]] bool holdsBack(const QString& field) const { return m_heldBack.contains(field); }
    /// A form's field whose typed text was refused: it is held back (see
    /// holdBack), and `restore` is handed the annotation as last loaded or
    /// saved to put that field's value back through the editing operations.
    /// So the stored value stays in the holder, and nothing met on the way
    /// ("9" while "95" is typed) can be saved once the form is gone.
    void refuseField(const QString& field, const std::function<void(const model::DiveAnnotation& saved)>& restore);
    /// A form's field whose text was taken: its mark is lifted.
    void acceptField(const QString& field) { holdBack(field, false); }
    /// The annotation as last loaded or saved; none before load.
    [[nodiscard]] const std::optional<model::DiveAnnotation>& saved() const { return m_saved; }
    /// The site position as last loaded or saved: what a form puts back
    /// while it holds a typed position back, so no half-typed value can be
    /// saved once that form is gone.
    [[nodiscard]] std::pair<std::optional<double>, std::optional<double>> savedPosition() const
    {
        if (!m_saved)
            return {};
        return {m_saved->siteLatitude, m_saved->siteLongitude};
    }

    [[nodiscard]] const std::optional<std::string>& diveId() const { return m_diveId; }
    [[nodiscard]] const std::optional<model::DiveAnnotation>& annotation() const { return m_annotation; }
    /// Edits not yet saved, or typed input held back.
    [[nodiscard]] bool isDirty() const { return m_dirty || holdsInputBack(); }
    /// The assignments in the order they were first made (loaded ones by
    /// ascending mix index).
    [[nodiscard]] const std::vector<MixCylinder>& cylinderForMix() const { return m_cylinderForMix; }
    /// The cylinder of a mix; none both without an entry and for an entry
    /// with no cylinder.
    [[nodiscard]] std::optional<std::string> cylinderFor(std::int64_t gasMixIndex) const;
    /// "zhl16c" when nothing else is held.
    [[nodiscard]] std::string displayDecoAlgorithm() const;

    // The editing operations: each stores exactly what it is given (the
    // editors trim and parse), also a value equal to the held one.
    void setSiteName(const std::optional<std::string>& value);
    void setLatLon(std::optional<double> latitude, std::optional<double> longitude);
    void setNotes(const std::optional<std::string>& value);
    void setDivemaster(const std::optional<std::string>& value);
    void setBuddies(const std::vector<std::string>& value);
    void setTags(const std::vector<std::string>& value);
    void setRating(std::optional<std::int64_t> value);
    void setVisibility(std::optional<std::int64_t> value);
    void setWavesize(std::optional<std::int64_t> value);
    void setCurrent(std::optional<std::int64_t> value);
    void setSurge(std::optional<std::int64_t> value);
    void setChill(std::optional<std::int64_t> value);
    void setAirTempC(std::optional<double> value);
    void setWaterTempC(std::optional<double> value);
    void setSuit(const std::optional<std::string>& value);
    void setUndersuit(const std::optional<std::string>& value);
    void setDpv(const std::optional<std::string>& value);
    void setCamera(const std::optional<std::string>& value);
    void setWeights(const std::vector<model::Weight>& value);
    /// Unlike the others, an unchanged value (unset counting as "zhl16c")
    /// changes nothing and does not notify.
    void setDisplayDecoAlgorithm(const std::string& value);
    /// Keeps an entry for the mix even when no cylinder is given, so the next
    /// save writes that mix as having none.
    void setCylinderForMix(std::int64_t gasMixIndex, const std::optional<std::string>& cylinderId);

Q_SIGNALS:
    void changed();
    /// Another writer's change landed in these fields (named as the store
    /// names them, "notes", "site name") and the holder now shows it:
    /// forms filled once from the holder fill those fields again.
    void takenFromStore(const QStringList& fields);
    /// notice() changed to a text worth showing.
    void noticeRaised(const QString& text);
    /// A warning raised while edits were unsaved no longer holds (they were
    /// saved with nothing to say, or dropped): a page withdraws it if it is
    /// still waiting to be read.
    void noticeDropped();

private:
    void edit(const model::DiveAnnotationChanges& changes);
    void markDirty();
    void watchStore();
    void setNotice(QString text);
    /// The fields a save wrote over another writer's value.
    [[nodiscard]] std::vector<std::string> savedOver(const db::DiveAnnotationSave& result) const;
    [[nodiscard]] std::map<std::int64_t, std::optional<std::string>> assignmentMap() const;

    db::DiveAnnotationsDao& m_annotations;
    db::EquipmentDao& m_equipment;
    Clock m_now;
    std::optional<std::string> m_diveId;
    std::optional<model::DiveAnnotation> m_annotation;
    std::vector<MixCylinder> m_cylinderForMix;
    bool m_dirty = false;
    QStringList m_heldBack;
    std::optional<model::DiveAnnotation> m_saved;
    /// The assignments as last loaded, saved or taken from the store: what a
    /// save tells the diver's changes by.
    std::map<std::int64_t, std::optional<std::string>> m_savedCylinders;
    /// m_saved was stored and live when read (false: begun here).
    bool m_savedLive = false;
    std::unique_ptr<db::SyncWatch> m_watch;
    QString m_notice;
    /// Fields the page warned (while edits were unsaved) that the save would
    /// write over, and the cylinder choices as the other writer left them.
    std::vector<std::string> m_warnedOver;
    std::map<std::int64_t, std::optional<std::string>> m_warnedCylinders;
};

/// Thrown by save() while a form holds input back.
class InputHeldBack : public std::runtime_error {
public:
    InputHeldBack()
        : std::runtime_error("correct the marked fields")
    {
    }
};

} // namespace kb::ui
