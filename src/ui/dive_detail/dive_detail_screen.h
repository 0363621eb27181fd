// One stored dive on four tabs: Details, Information, Media and Equipment.
// In the pager it is one page and shows the tab views only (the pager draws
// the app bar and the tab bar and lends the annotation and attachment
// holders); stand-alone it has its own app bar and tab bar, and its own
// annotation holder unless one is lent, and asks before unsaved annotation
// edits of its own holder are left behind.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/deco/deco_replay_engine.h"
#include "data/db/rows/dive_row.h"
#include "data/models/dive.h"
#include "data/models/sample_set.h"
#include "ui/dive_detail/dive_detail_tab.h"

class QStackedWidget;

namespace kb {
class SettingsNotifier;
}
namespace kb::db {
class DiveAnnotationsDao;
class DiveDao;
class EquipmentDao;
} // namespace kb::db
namespace kb::attachments {
class AttachmentDownloader;
}
namespace kb::repair {
class ShareService;
}

namespace kb::ui {

class AttachmentOpener;
class DiveAnnotationsNotifier;
class DiveAttachmentsNotifier;
class DiveDetailAppBar;
class DiveDetailNotifier;
class DiveDetailTabBar;
class DiveDetailsTab;
class FaviconLoader;

/// The stores every detail screen reads (they outlive the screens).
struct DiveDetailStores {
    db::DiveDao& dives;
    db::DiveAnnotationsDao& annotations;
    db::EquipmentDao& equipment;
    SettingsNotifier& settings;
};

struct DiveDetailOptions {
    /// The app bar's arrows; none disables the arrow.
    std::function<void()> onPrevious;
    std::function<void()> onNext;
    /// Lent by the caller and never disposed here; none: the screen makes
    /// and owns one.
    DiveAnnotationsNotifier* annotations = nullptr;
    /// None: the Media tab says attachments are unavailable.
    DiveAttachmentsNotifier* attachments = nullptr;
    attachments::AttachmentDownloader* downloader = nullptr;
    /// The viewers' "Save a copy…"; none: not offered.
    repair::ShareService* share = nullptr;
    /// Site icons of link tiles; none: links keep the link icon.
    FaviconLoader* favicons = nullptr;
    std::optional<std::int64_t> sequenceNumber;
    bool pagerMode = false;
    /// Samples in hand (a merged dive's), used instead of a read.
    std::shared_ptr<const model::SampleSet> preloadedSamples;
    /// Where annotations and carried bailout cylinders are read and written;
    /// none: the dive's own id.
    std::optional<std::string> annotationDiveId;
};

class DiveDetailScreen : public QWidget {
    Q_OBJECT

public:
    DiveDetailScreen(db::Dive dive, DiveDetailStores stores, DiveDetailOptions options = {},
                     QWidget* parent = nullptr);
    ~DiveDetailScreen() override;

    [[nodiscard]] const db::Dive& dive() const { return m_dive; }
    [[nodiscard]] DiveDetailNotifier& detail() const { return *m_detail; }
    [[nodiscard]] DiveAnnotationsNotifier& annotations() const { return *m_annotations; }
    [[nodiscard]] bool ownsAnnotations() const { return m_ownAnnotations != nullptr; }
    [[nodiscard]] const std::string& annotationDiveId() const { return m_annotationDiveId; }
    [[nodiscard]] analysis::DecoReplayEngine& replayEngine() { return m_engine; }
    [[nodiscard]] const std::vector<model::DiveGasMixPtr>& gasMixes() const { return m_gases; }
    [[nodiscard]] std::int64_t diveNumber() const;
    /// True while the progress indicator stands for the whole body.
    [[nodiscard]] bool showsProgress() const;
    /// Null until the samples are loaded.
    [[nodiscard]] DiveDetailsTab* detailsTab() const { return m_detailsTab; }
    [[nodiscard]] DiveDetailAppBar* appBar() const { return m_appBar; }
    [[nodiscard]] DiveDetailTabBar* tabBar() const { return m_tabBar; }
    [[nodiscard]] DetailTab currentTab() const { return m_tab; }
    void setCurrentTab(DetailTab tab);

    /// The stand-alone close guard: true when the page may close now; a
    /// dirty holder of its own asks first ("Stay" / "Discard").
    [[nodiscard]] bool mayLeave();

    /// Decoded from the stored texts; empty when a text does not read.
    [[nodiscard]] static std::vector<model::DiveGasMixPtr> decodeGasMixes(const db::Dive& dive);
    [[nodiscard]] static std::vector<model::DiveTank> decodeTanks(const db::Dive& dive);

Q_SIGNALS:
    /// The stand-alone back button; the opener pops the page (its guard asks).
    void backRequested();

private:
    void start();
    void onDetailChanged();
    void onAnnotationsChanged();
    void buildTabs();
    /// Shows the tab, building it on its first showing.
    void showTab(DetailTab tab);
    [[nodiscard]] QWidget* buildInformationTab();
    [[nodiscard]] QWidget* buildMediaTab();
    [[nodiscard]] QWidget* buildEquipmentTab();
    void refreshAppBar();
    AttachmentOpener& opener();

    db::Dive m_dive;
    DiveDetailStores m_stores;
    DiveDetailOptions m_options;
    std::string m_annotationDiveId;
    std::vector<model::DiveGasMixPtr> m_gases;
    std::vector<model::DiveTank> m_tanks;
    analysis::DecoReplayEngine m_engine;
    std::unique_ptr<DiveDetailNotifier> m_detail;
    std::unique_ptr<DiveAnnotationsNotifier> m_ownAnnotations;
    DiveAnnotationsNotifier* m_annotations = nullptr;
    AttachmentOpener* m_opener = nullptr;

    DiveDetailAppBar* m_appBar = nullptr;
    DiveDetailTabBar* m_tabBar = nullptr;
    QStackedWidget* m_body = nullptr;
    QStackedWidget* m_tabs = nullptr;
    DiveDetailsTab* m_detailsTab = nullptr;
    /// Which of the stack's pages hold their tab rather than a stand-in.
    std::array<bool, kDetailTabCount> m_tabBuilt{true, false, false, false};
    DetailTab m_tab = DetailTab::details;
};

} // namespace kb::ui
