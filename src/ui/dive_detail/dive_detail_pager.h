// The dives of the dive list, one detail page each, paged with a horizontal
// drag, the app bar's arrows or Alt+Left / Alt+Right. Only the page on screen
// and its neighbours exist; the annotation and attachment holders of every
// dive shown are kept until the pager goes, so edits survive paging away and
// back. Leaving a dive with unsaved edits says so, and leaving the pager with
// any asks first (Stay / Discard / Save).
#pragma once

#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db/rows/dive_row.h"
#include "ui/dive_detail/dive_detail_tab.h"
#include "ui/dives/dive_list_items.h"

class QVariantAnimation;

namespace kb {
class SettingsNotifier;
}
namespace kb::db {
class DiveAnnotationsDao;
class DiveAttachmentsDao;
class DiveDao;
class EquipmentDao;
} // namespace kb::db
namespace kb::attachments {
class AttachmentDownloader;
class AttachmentUploader;
} // namespace kb::attachments
namespace kb::repair {
class ShareService;
}

namespace kb::ui {

class DiveAnnotationsNotifier;
class DiveAttachmentsNotifier;
class DiveDetailAppBar;
class FaviconLoader;
class DiveDetailScreen;
class DiveDetailTabBar;

/// What the pager and its pages read and write through; all outlive it.
struct DiveDetailPagerStores {
    db::DiveDao& dives;
    db::DiveAnnotationsDao& annotations;
    db::EquipmentDao& equipment;
    db::DiveAttachmentsDao& attachments;
    SettingsNotifier& settings;
    attachments::AttachmentUploader* uploader = nullptr;
    attachments::AttachmentDownloader* downloader = nullptr;
    /// The viewers' "Save a copy…"; none: the viewers offer no copy.
    repair::ShareService* share = nullptr;
    /// The link tiles' site icons; none: links keep the link icon.
    FaviconLoader* favicons = nullptr;
};

class DiveDetailPager : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSlideMs = 220;
    /// How far (px) a press must move sideways before it pages.
    static constexpr int kDragSlop = 24;

    /// `dives` must not be empty; `initialIndex` is clamped to it.
    DiveDetailPager(std::vector<db::Dive> dives, int initialIndex, DiveDetailPagerStores stores,
                    DiveNumbers sequenceByDiveId, QWidget* parent = nullptr);
    ~DiveDetailPager() override;

    [[nodiscard]] int currentIndex() const { return m_current; }
    [[nodiscard]] int count() const { return static_cast<int>(m_dives.size()); }
    [[nodiscard]] const std::vector<db::Dive>& dives() const { return m_dives; }
    /// The page of dive `index`, null while it is not built.
    [[nodiscard]] DiveDetailScreen* page(int index) const;
    [[nodiscard]] DiveDetailScreen* currentPage() const { return page(m_current); }
    /// Indexes of the pages that exist now.
    [[nodiscard]] std::vector<int> builtPages() const;
    [[nodiscard]] DiveDetailAppBar* appBar() const { return m_appBar; }
    [[nodiscard]] DiveDetailTabBar* tabBar() const { return m_tabBar; }
    [[nodiscard]] bool animating() const;

    /// The running number of a dive, else its dive computer number.
    [[nodiscard]] std::int64_t diveNumber(const db::Dive& dive) const;

    /// The dive's holders, made and loaded on first use.
    DiveAnnotationsNotifier& annotationsFor(const db::Dive& dive);
    DiveAttachmentsNotifier& attachmentsFor(const db::Dive& dive);
    [[nodiscard]] DiveAnnotationsNotifier* cachedAnnotations(const std::string& diveId) const;

    /// The dives (in list order) whose holder has unsaved edits.
    struct DirtyPage {
        const db::Dive* dive;
        DiveAnnotationsNotifier* holder;
    };
    [[nodiscard]] std::vector<DirtyPage> dirtyPages() const;

    void goNext();
    void goPrev();
    /// The page on screen changed (at the end of a slide).
    void onPageChanged(int index);

    /// The leave guard: true when the pager may close now. With unsaved
    /// edits it asks; "Save" saves each dirty dive in list order and stays
    /// (with "Could not save: <error>") when one fails.
    [[nodiscard]] bool mayLeave();

Q_SIGNALS:
    /// The app bar's back button; the opener pops the page (its guard asks).
    void backRequested();
    void currentChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncPages();
    void layoutPages();
    void slideTo(int target);
    void refreshAppBar();
    void showUnsavedBar(const db::Dive& dive, DiveAnnotationsNotifier& holder);
    void setTab(DetailTab tab);
    [[nodiscard]] bool isInViewport(QObject* object) const;

    std::vector<db::Dive> m_dives;
    DiveDetailPagerStores m_stores;
    DiveNumbers m_sequence;
    int m_current = 0;
    DetailTab m_tab = DetailTab::details;

    std::map<std::string, std::unique_ptr<DiveAnnotationsNotifier>> m_annotationsByDiveId;
    std::map<std::string, std::unique_ptr<DiveAttachmentsNotifier>> m_attachmentsByDiveId;
    std::map<int, DiveDetailScreen*> m_pages;

    DiveDetailAppBar* m_appBar = nullptr;
    DiveDetailTabBar* m_tabBar = nullptr;
    QWidget* m_viewport = nullptr;
    QVariantAnimation* m_slide = nullptr;
    int m_slideTarget = 0;
    double m_offset = 0;

    // A horizontal drag over the pages.
    std::optional<QPointF> m_press;
    bool m_dragging = false;
};

} // namespace kb::ui
