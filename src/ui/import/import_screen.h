// The Import tab: one view per state of the import flow (idle, scanning,
// connecting, manifest, downloading, done, error). It starts the scan, lists
// the dive computers found, lets the diver choose which new dives to
// download and shows the progress and the outcome; "View Dives" hands over to
// the shell. The flow's logic lives in ImportNotifier; the screen adds only
// the diver's choice of dives, which outlives resets and new scans.
#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/ble/ble_central.h"
#include "shearwater/ble/core/manifest.h"

class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace kb::shearwater {
class ImportNotifier;
}

namespace kb::ui {

class PaintedLabel;

class ImportScreen : public QWidget {
    Q_OBJECT
public:
    /// `viewDives` is the shell's "View Dives" (switch to the dive list and
    /// reload it). The notifier must outlive the screen.
    ImportScreen(shearwater::ImportNotifier& notifier, std::function<void()> viewDives, QWidget* parent = nullptr);

    /// The entries on offer that are ticked, in the order offered.
    [[nodiscard]] std::vector<shearwater::ManifestEntry> selectedEntries() const;
    [[nodiscard]] const std::set<int>& deselected() const { return m_deselected; }

    /// A manifest entry's date: its timestamp as UTC seconds, shown in local
    /// time as "yyyy-MM-dd HH:mm".
    [[nodiscard]] static QString entryDate(const shearwater::ManifestEntry& entry);

private:
    void rebuild();
    QWidget* idleView();
    QWidget* scanningView();
    QWidget* connectingView();
    QWidget* manifestView();
    QWidget* downloadingView();
    QWidget* doneView();
    QWidget* errorView();
    QCoro::Task<void> pickDevice(std::optional<platform::BleDevice> device);
    void cancelFlow();
    /// The list's count, All / None, ticks and import button after the
    /// selection changed, without building the view again.
    void refreshSelection();

    shearwater::ImportNotifier& m_notifier;
    std::function<void()> m_viewDives;
    std::set<int> m_deselected;
    /// The manifest read started by a device card is still running.
    bool m_readingList = false;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_view;
    // The manifest view's parts that follow the selection.
    QPointer<PaintedLabel> m_selectedCount;
    QPointer<QToolButton> m_selectAll;
    QPointer<QToolButton> m_selectNone;
    QPointer<QWidget> m_importButton;
    QHBoxLayout* m_importRow = nullptr;
};

} // namespace kb::ui
