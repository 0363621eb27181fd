/*
 * Shows one dive in tabs, either alone with an app bar, tab bar and keys, or bare as a page of the
 * pager. The constructor puts up a loading placeholder and queues start(), which reads annotations
 * and samples; the notifier's signal then leads through onDetailChanged to buildTabs, which makes
 * the details tab and leaves the others to showTab. m_annotations points to a holder that is
 * either owned or lent, and loading, discarding and asking before leaving apply to an owned one
 * alone.
 */
#include "ui/dive_detail/dive_detail_screen.h"

#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <map>

#include "analysis/stats/sample_series_stats.h"
#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "platform/settings/settings_notifier.h"
#include "ui/dive_detail/attachment_opener.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/dive_detail/dive_bailout_carry_section.h"
#include "ui/dive_detail/dive_cylinders_section.h"
#include "ui/components/page_key.h"
#include "ui/dive_detail/dive_detail_chrome.h"
#include "ui/dive_detail/dive_detail_notifier.h"
#include "ui/dive_detail/dive_details_tab.h"
#include "ui/dive_detail/dive_equipment_section.h"
#include "ui/dive_detail/dive_information_section.h"
#include "ui/dive_detail/dive_media_tab.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/dive_detail/file_picker.h"
#include "ui/dive_detail/save_message.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"
#include "ui/watermark/watermark_suppression.h"
#include "util/error_text.h"
#include "util/json.h"

namespace kb::ui {
namespace {

// The scroll area takes ownership of the content. It fits the content to its own width, so with
// the horizontal bar off the content has to wrap.
QScrollArea* scrolling(QWidget* content, const QString& objectName)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

// Starts at the parent, so `from` itself is not considered; null when no ancestor is a navigator.
NavStack* nearestNavigator(QWidget* from)
{
    for (QWidget* w = from ? from->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* stack = qobject_cast<NavStack*>(w))
            return stack;
    return nullptr;
}

} // namespace

// The id and the decoded lists are read from m_options and m_dive, because the parameters have
// been moved from by then. Members are initialised in the order the class declares them, so those
// two must stay declared first.
DiveDetailScreen::DiveDetailScreen(db::Dive dive, DiveDetailStores stores, DiveDetailOptions options,
                                   QWidget* parent)
    : QWidget(parent)
    , m_dive(std::move(dive))
    , m_stores(stores)
    , m_options(std::move(options))
    , m_annotationDiveId(m_options.annotationDiveId.value_or(m_dive.id))
    , m_gases(decodeGasMixes(m_dive))
    , m_tanks(decodeTanks(m_dive))
{
    setObjectName(m_options.pagerMode ? QStringLiteral("detail-page") : QStringLiteral("detail-screen"));
    m_detail = std::make_unique<DiveDetailNotifier>(m_stores.dives, m_dive, m_stores.equipment,
                                                    m_options.preloadedSamples);
    connect(m_detail.get(), &DiveDetailNotifier::changed, this, &DiveDetailScreen::onDetailChanged);
    // A lent holder comes loaded from its owner. One made here stays empty until start() loads it
    // under m_annotationDiveId.
    if (m_options.annotations) {
        m_annotations = m_options.annotations;
    } else {
        m_ownAnnotations = std::make_unique<DiveAnnotationsNotifier>(m_stores.annotations, m_stores.equipment);
        m_annotations = m_ownAnnotations.get();
    }
    connect(m_annotations, &DiveAnnotationsNotifier::changed, this, &DiveDetailScreen::onAnnotationsChanged);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // In pager mode the pager connects the same notices itself; connecting them here too would
    // show each one twice.
    if (!m_options.pagerMode) {
        m_appBar = new DiveDetailAppBar(QStringLiteral("detail"), this);
        connect(m_appBar, &DiveDetailAppBar::backRequested, this, &DiveDetailScreen::backRequested);
        connect(m_appBar, &DiveDetailAppBar::previousRequested, this, [this] {
            if (m_options.onPrevious)
                runLogged("Previous dive", m_options.onPrevious);
        });
        connect(m_appBar, &DiveDetailAppBar::nextRequested, this, [this] {
            if (m_options.onNext)
                runLogged("Next dive", m_options.onNext);
        });
        connect(m_appBar, &DiveDetailAppBar::saveRequested, this, [this] {
            if (const std::optional<QString> message = m_annotations->trySaveMessage())
                showSaveMessage(this, *m_annotations, *message);
        });
        // Its keys answer wherever the focus is in the window while the
        // screen shows (the shell's header and bottom bar stay above a dive
        // opened on the Dives tab), as its app bar's buttons do.
        addPageKey(this, QKeySequence::Save, QStringLiteral("detail-save-key"), [this] {
            // Goes through the app bar's signal, so key and button share the save handler above.
            if (m_annotations->isDirty())
                Q_EMIT m_appBar->saveRequested();
        });
        // These keys raise the signal even where there is no previous or next dive, as on a
        // stand-alone screen. The handlers above therefore test the callbacks, since calling an
        // empty std::function throws.
        addPageKey(this, QKeySequence(Qt::ALT | Qt::Key_Left), QStringLiteral("detail-previous-key"),
                   [this] { Q_EMIT m_appBar->previousRequested(); });
        addPageKey(this, QKeySequence(Qt::ALT | Qt::Key_Right), QStringLiteral("detail-next-key"),
                   [this] { Q_EMIT m_appBar->nextRequested(); });
        // Another writer's change under unsaved edits: a notice the diver
        // reads in full, not replaced by the next message.
        connect(m_annotations, &DiveAnnotationsNotifier::noticeRaised, this,
                [this](const QString& text) { MessageBar::showNotice(this, text, 0, m_annotations->noticeKey()); });
        connect(m_annotations, &DiveAnnotationsNotifier::noticeDropped, this,
                [this] { MessageBar::withdrawNotice(this, m_annotations->noticeKey()); });
        layout->addWidget(m_appBar);
        refreshAppBar();
    }
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("detail-body"));
    // The placeholder has to stay at index 0, which showsProgress() takes to mean that the dive is
    // still loading.
    m_body->addWidget(makeLoadingPlaceholder(32, m_body));
    layout->addWidget(m_body, 1);

    // Loads are started, not awaited: the screen shows first.
    QTimer::singleShot(0, this, &DiveDetailScreen::start);
}

DiveDetailScreen::~DiveDetailScreen()
{
    // The views go before the holders they listen to; a lent holder stays
    // alive for its owner.
    disconnect(m_annotations, nullptr, this, nullptr);
    // Deleted by hand: left to QWidget's destructor, the views would go after this class's
    // members, among them m_detail and an owned holder.
    delete m_body;
    m_body = nullptr;
    m_detailsTab = nullptr;
}

// The two loads are run apart, so that annotations that cannot be read do not keep the profile
// from showing.
void DiveDetailScreen::start()
{
    if (m_ownAnnotations)
        runLogged("load", [this] { m_ownAnnotations->load(m_annotationDiveId); });
    runLogged("loadSamples", [this] { m_detail->loadSamples(); });
}

std::int64_t DiveDetailScreen::diveNumber() const { return diveNumberOf(m_dive, m_options.sequenceNumber); }

bool DiveDetailScreen::showsProgress() const { return m_body && m_body->currentIndex() == 0; }

void DiveDetailScreen::onDetailChanged()
{
    // The notifier also signals when a load begins and at each crosshair move, so m_tabs guards
    // against building twice. Testing loaded() lets a dive without stored samples show its tabs;
    // testing samples() lets them appear as soon as there is something to draw.
    if (!m_tabs && (m_detail->loaded() || m_detail->samples()))
        buildTabs();
}

void DiveDetailScreen::onAnnotationsChanged()
{
    if (m_appBar)
        refreshAppBar();
}

// Needs m_appBar, which is null in pager mode; callers check first.
void DiveDetailScreen::refreshAppBar()
{
    m_appBar->setTitle(QStringLiteral("Dive #%1").arg(diveNumber()), diveSubtitle(m_dive, m_annotations->annotation()));
    m_appBar->setNavigation(static_cast<bool>(m_options.onPrevious), static_cast<bool>(m_options.onNext));
    m_appBar->setDirty(m_annotations->isDirty());
}

// Runs once per screen. The stack's indexes must match the values of DetailTab, so the details tab
// goes in first and an empty widget holds the place of each other tab.
void DiveDetailScreen::buildTabs()
{
    auto* content = new QWidget(m_body);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!m_options.pagerMode) {
        m_tabBar = new DiveDetailTabBar(content);
        // The tab may have been chosen while the samples were still loading; bar and stack both
        // start from that choice.
        m_tabBar->setCurrent(m_tab);
        connect(m_tabBar, &DiveDetailTabBar::currentChanged, this, &DiveDetailScreen::setCurrentTab);
        column->addWidget(m_tabBar);
    }
    m_tabs = new QStackedWidget(content);
    m_tabs->setObjectName(QStringLiteral("detail-tabs"));
    DetailsTabDive tabDive{m_dive, m_gases, m_tanks, m_annotationDiveId, diveNumber()};
    // Built inside the stack it lives in: a finished tab moved under a new
    // parent would have every one of its widgets styled a second time.
    m_detailsTab = new DiveDetailsTab(std::move(tabDive), *m_detail, *m_annotations, m_stores.annotations,
                                      m_stores.equipment, m_stores.settings, m_engine, m_tabs);
    m_tabs->addWidget(m_detailsTab);
    // The other three are built when first shown: most dives are opened for
    // their profile, and a page the pager keeps beside the current one may
    // never show another tab.
    for (int i = 1; i < kDetailTabCount; ++i)
        m_tabs->addWidget(new QWidget);
    // Before the content replaces the placeholder, so a chosen tab other than details is already
    // built when it appears.
    showTab(m_tab);
    column->addWidget(m_tabs, 1);
    m_body->addWidget(content);
    m_body->setCurrentWidget(content);
}

// The mean is worked out once, when the tab is built. It stays unset both without samples and when
// the temperature series yields no statistics.
QWidget* DiveDetailScreen::buildInformationTab()
{
    std::optional<double> meanTemperature;
    if (const auto& s = m_detail->samples())
        if (const auto stats = analysis::minAvgMax(s->temperature, s->sampleCount))
            meanTemperature = stats->avg;
    auto* section = new DiveInformationSection(*m_annotations, m_dive, meanTemperature);
    return scrolling(section, QStringLiteral("detail-information-tab"));
}

QWidget* DiveDetailScreen::buildMediaTab()
{
    QWidget* inner = nullptr;
    if (!m_options.attachments) {
        auto* text = new QLabel(QStringLiteral("Attachments unavailable on this screen."));
        text->setObjectName(QStringLiteral("detail-media-unavailable"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setContentsMargins(32, 32, 32, 32);
        inner = text;
    } else {
        // Static, because the tab may call the picker long after this function has returned.
        static DialogFilePicker picker;
        QPointer<DiveDetailScreen> self(this);
        DiveMediaTab::PickFiles pick = [](QWidget* context) { return pickAttachments(context, picker); };
        // The screen is checked when the task begins. Nothing after the co_await touches it, as it
        // may be gone by the time the task resumes.
        DiveMediaTab::OpenAttachment open = [self](model::DiveAttachment attachment) -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto task = self->opener().openAttachment(std::move(attachment));
            co_await std::move(task);
        };
        AttachmentFileLoader load;
        // Without a downloader the tab receives an empty loader. With one, a screen that has gone
        // is reported by throwing, as there is no path to return.
        if (m_options.downloader) {
            load = [self](std::string key) -> QCoro::Task<std::filesystem::path> {
                if (!self)
                    throw std::logic_error("attachmentDownloader not wired");
                auto task = self->opener().loadAttachmentFile(std::move(key));
                std::filesystem::path loaded = co_await std::move(task);
                co_return loaded;
            };
        }
        auto* tab = new DiveMediaTab(*m_options.attachments, std::move(pick), std::move(open), std::move(load),
                                     m_options.favicons);
        inner = scrolling(tab, QStringLiteral("detail-media-scroll"));
    }
    // Wraps either content, so the tab has the same object name with and without attachments.
    auto* wrapped = new SuppressWatermark(inner);
    wrapped->setObjectName(QStringLiteral("detail-media-tab"));
    return wrapped;
}

QWidget* DiveDetailScreen::buildEquipmentTab()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(8);
    // Seconds by gas mix index; empty without samples, and the cylinders are then listed without
    // times from the profile.
    std::map<std::int64_t, std::int64_t> activeSeconds;
    if (const auto& s = m_detail->samples())
        for (const auto& [index, seconds] : analysis::activeSecondsPerMix(s->gasMixIdx, s->sampleCount,
                                                                          s->sampleIntervalMs))
            activeSeconds[index] = seconds;
    column->addWidget(new DiveCylindersSection(*m_annotations, m_gases, std::move(activeSeconds), m_stores.equipment));
    // Takes the annotation id, which for a merged dive can differ from the id of the dive shown.
    column->addWidget(new DiveBailoutCarrySection(m_annotationDiveId, m_stores.equipment));
    column->addWidget(new DiveEquipmentSection(*m_annotations, m_stores.annotations));
    // Takes up spare height, so the sections stay together at the top.
    column->addStretch(1);
    return scrolling(content, QStringLiteral("detail-equipment-tab"));
}

// Made on first use and not in the constructor, because the search for the navigator climbs the
// parents, and a screen made without one has none until it is pushed. As a child of the screen it
// is deleted with it.
AttachmentOpener& DiveDetailScreen::opener()
{
    if (!m_opener) {
        static DesktopUrlLauncher launcher;
        m_opener = new AttachmentOpener(this, nearestNavigator(this), m_options.attachments, m_options.downloader,
                                        m_options.share, launcher, this);
    }
    return *m_opener;
}

// May be called before the tabs exist: the choice is kept in m_tab, and buildTabs picks it up.
void DiveDetailScreen::setCurrentTab(DetailTab tab)
{
    m_tab = tab;
    if (m_tabs)
        showTab(tab);
    if (m_tabBar)
        m_tabBar->setCurrent(tab);
}

// Needs m_tabs. A tab is built the first time it is shown and kept from then on.
void DiveDetailScreen::showTab(DetailTab tab)
{
    const int index = static_cast<int>(tab);
    if (!m_tabBuilt[static_cast<std::size_t>(index)]) {
        // A tab that fails to build stays blank and is tried again when next
        // shown; the failure is logged, as in any slot.
        runLogged("Build tab", [this, tab, index] {
            QWidget* built = nullptr;
            switch (tab) {
            case DetailTab::information:
                built = buildInformationTab();
                break;
            case DetailTab::media:
                built = buildMediaTab();
                break;
            case DetailTab::equipment:
                built = buildEquipmentTab();
                break;
            // buildTabs has already put this one in place, so there is nothing to swap.
            case DetailTab::details:
                break;
            }
            if (!built)
                return;
            QWidget* placeholder = m_tabs->widget(index);
            // Inserting at 2 in a stack of four moves the placeholder to 3 and the last tab to 4;
            // removing the placeholder brings the last one back to 3, so the indexes match
            // DetailTab again. removeWidget does not delete, hence the delete that follows.
            m_tabs->insertWidget(index, built);
            m_tabs->removeWidget(placeholder);
            delete placeholder;
            // Set last, so a build that throws leaves both the flag and the placeholder as they
            // were.
            m_tabBuilt[static_cast<std::size_t>(index)] = true;
        });
    }
    m_tabs->setCurrentIndex(index);
}

// With a lent holder the answer is yes, because the pager's own guard asks for all its dives at
// once.
bool DiveDetailScreen::mayLeave()
{
    if (!m_ownAnnotations || !m_ownAnnotations->isDirty())
        return true;
    if (!askDiscardEdits(this))
        return false;
    // Dropped now, so a screen kept behind another tab holds nothing unsaved.
    runLogged("discard", [this] { m_ownAnnotations->discard(); });
    return true;
}

// Called while the members are being initialised, where an exception would keep the screen from
// opening at all; unreadable text is logged and gives no mixes instead.
std::vector<model::DiveGasMixPtr> DiveDetailScreen::decodeGasMixes(const db::Dive& dive)
{
    try {
        return model::gasMixesFromJsonText(dive.gasMixesJson);
    } catch (const std::exception&) {
        util::logFailure("Gas mixes of dive", std::current_exception());
        return {};
    }
}

// No text, or JSON that is not an array, gives an empty list without a log entry. One entry that
// cannot be read drops the whole list: if the third of four fails, the result is empty and does
// not hold the first two.
std::vector<model::DiveTank> DiveDetailScreen::decodeTanks(const db::Dive& dive)
{
    std::vector<model::DiveTank> tanks;
    if (!dive.tanksJson)
        return tanks;
    try {
        const util::Json list = util::parseJson(*dive.tanksJson);
        if (!list.is_array())
            return tanks;
        for (const util::Json& item : list)
            tanks.push_back(model::DiveTank::fromJson(item));
    } catch (const std::exception&) {
        util::logFailure("Tanks of dive", std::current_exception());
        return {};
    }
    return tanks;
}

} // namespace kb::ui
