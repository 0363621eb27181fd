#include "ui/dive_detail/dive_annotations_section.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "data/db/dao/dive_annotations_dao.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/chip_input.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/shell/nav_stack.h"
#include "ui/sites/map_picker_screen.h"
#include "ui/sites/site_form_view.h"
#include "ui/sites/site_map_view.h"
#include "ui/sites/sites_map_screen.h"

namespace kb::ui {

namespace {

const QColor kBuddyChipColour = QColor::fromRgba(0xFF60A5FA);
constexpr int kSitePagesHeight = 280;

bool hasBothCoordinates(const model::DiveAnnotation& a) { return a.siteLatitude && a.siteLongitude; }

// The Form / Map tabs, able to say where their pages lie.
class SitePages : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

    /// The room around a page inside the tabs, as the style lays them out.
    QMargins pageMargins()
    {
        ensurePolished();
        tabBar()->ensurePolished();
        QStyleOptionTabWidgetFrame option;
        initStyleOption(&option);
        option.rect = QRect(QPoint(0, 0), QSize(std::max(width(), 200), kSitePagesHeight));
        const QRect page = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
        return {page.left(), page.top(), option.rect.right() - page.right(), option.rect.bottom() - page.bottom()};
    }
};

// Where the Form page will stand once the tabs come: the form alone keeps
// the tab bar's room above it, so neither it nor anything under the site
// moves when the tabs appear or go.
QMargins formPageMargins(QWidget* parent)
{
    SitePages probe(parent);
    probe.hide();
    probe.addTab(new QWidget(&probe), QStringLiteral("Form"));
    probe.addTab(new QWidget(&probe), QStringLiteral("Map"));
    return probe.pageMargins();
}

} // namespace

DiveAnnotationsSection::DiveAnnotationsSection(DiveAnnotationsNotifier& notifier, db::DiveAnnotationsDao& annotations,
                                               SettingsNotifier& settings, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
    , m_annotations(annotations)
    , m_settings(settings)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_loading = makeLoadingPlaceholder(24, this);
    layout->addWidget(m_loading);
    connect(&m_notifier, &DiveAnnotationsNotifier::changed, this, &DiveAnnotationsSection::onNotifierChanged);
    // Filled once, but another writer's change to a field the diver left
    // alone shows as it lands.
    connect(&m_notifier, &DiveAnnotationsNotifier::takenFromStore, this, [this](const QStringList& fields) {
        const auto& annotation = m_notifier.annotation();
        if (!m_hydrated || !annotation)
            return;
        m_hydrating = true;
        if (fields.contains(QStringLiteral("notes")))
            m_notes->setPlainText(annotation->notes ? QString::fromStdString(*annotation->notes) : QString());
        if (fields.contains(QStringLiteral("divemaster")))
            m_divemaster->setText(annotation->divemaster ? QString::fromStdString(*annotation->divemaster) : QString());
        m_hydrating = false;
    });
    refresh();
    QTimer::singleShot(0, this, &DiveAnnotationsSection::bootstrap);
}

void DiveAnnotationsSection::bootstrap()
{
    m_bootstrapped = true;
    // A failed read leaves the suggestions empty; the section stays usable.
    runLogged("Buddy and tag suggestions", [this] {
        m_buddySuggestions = m_annotations.distinctBuddies();
        m_tagSuggestions = m_annotations.distinctTags();
    });
    if (m_buddies) {
        m_buddies->setSuggestions(m_buddySuggestions);
        m_tags->setSuggestions(m_tagSuggestions);
    }
    maybeHydrateControllers();
    refresh();
}

void DiveAnnotationsSection::onNotifierChanged()
{
    maybeHydrateControllers();
    refresh();
}

void DiveAnnotationsSection::maybeHydrateControllers()
{
    const auto& annotation = m_notifier.annotation();
    if (m_hydrated || !annotation)
        return;
    if (!m_content)
        buildContent();
    // Filled once, from the first annotation seen: the holder's later
    // notifications must not disturb what is being typed.
    m_hydrating = true;
    m_notes->setPlainText(annotation->notes ? QString::fromStdString(*annotation->notes) : QString());
    m_divemaster->setText(annotation->divemaster ? QString::fromStdString(*annotation->divemaster) : QString());
    m_hydrating = false;
    m_hydrated = true;
}

void DiveAnnotationsSection::refresh()
{
    const auto& annotation = m_notifier.annotation();
    if (!annotation || !m_content) {
        m_loading->setVisible(true);
        if (m_content)
            m_content->setVisible(false);
        return;
    }
    m_loading->setVisible(false);
    m_content->setVisible(true);
    m_buddies->setValues(annotation->buddies);
    m_tags->setValues(annotation->tags);
    updateSiteBlock();
}

void DiveAnnotationsSection::buildContent()
{
    ++m_contentBuilds;
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("annotations-content"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);

    // The site takes the same room with or without its tabs.
    m_siteBlock = new QWidget(m_content);
    m_siteBlock->setObjectName(QStringLiteral("annotations-site-block"));
    m_siteBlock->setFixedHeight(kSitePagesHeight);
    m_siteBox = new QVBoxLayout(m_siteBlock);
    m_siteBox->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_siteBlock);
    // The form scrolls in the room it has, alone as in its tab.
    m_siteFormPage = new QScrollArea(m_siteBlock);
    m_siteFormPage->setWidgetResizable(true);
    m_siteFormPage->setFrameShape(QFrame::NoFrame);
    m_siteFormPage->setObjectName(QStringLiteral("annotations-site-form-page"));
    m_siteFormPage->viewport()->setAutoFillBackground(false);
    m_siteFormPage->setStyleSheet(
        QStringLiteral("QScrollArea#annotations-site-form-page, QWidget#annotations-site-form { background: transparent; }"));
    m_siteForm = new SiteFormView(m_notifier, m_annotations, [this] { pickOnMap(); }, m_content);
    m_siteForm->setObjectName(QStringLiteral("annotations-site-form"));
    m_siteFormPage->setWidget(m_siteForm);

    column->addSpacing(10);
    column->addWidget(makeSmallTitle(QStringLiteral("Divemaster"), m_content));
    m_divemaster = new QLineEdit(m_content);
    m_divemaster->setObjectName(QStringLiteral("annotations-divemaster"));
    m_divemaster->setPlaceholderText(QStringLiteral("Divemaster name"));
    column->addWidget(m_divemaster);
    connect(m_divemaster, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_notifier.setDivemaster(trimmedOrNone(text)); });

    column->addSpacing(10);
    column->addWidget(makeSmallTitle(QStringLiteral("Buddies"), m_content));
    m_buddies = new ChipInput(
        {}, m_buddySuggestions, [this](const std::vector<std::string>& v) { m_notifier.setBuddies(v); },
        QStringLiteral("Add…"), kBuddyChipColour, m_content);
    m_buddies->setObjectName(QStringLiteral("annotations-buddies"));
    // The buddies of a dive travel to Subsurface as one text joined by
    // commas: a comma inside a name would come back as two buddies.
    m_buddies->splitOnComma(QStringLiteral("A comma separates buddies: each name was added on its own."));
    column->addWidget(m_buddies);
    column->addWidget(m_buddies->note());

    column->addSpacing(10);
    column->addWidget(makeSmallTitle(QStringLiteral("Tags"), m_content));
    m_tags = new ChipInput(
        {}, m_tagSuggestions, [this](const std::vector<std::string>& v) { m_notifier.setTags(v); },
        QStringLiteral("Add…"), &ThemePalette::accentPrimary, m_content);
    m_tags->setObjectName(QStringLiteral("annotations-tags"));
    column->addWidget(m_tags);

    column->addSpacing(10);
    column->addWidget(makeSmallTitle(QStringLiteral("Notes"), m_content));
    m_notes = new QPlainTextEdit(m_content);
    m_notes->setObjectName(QStringLiteral("annotations-notes"));
    const int lineHeight = m_notes->fontMetrics().lineSpacing();
    m_notes->setFixedHeight(lineHeight * 4 + 18);
    column->addWidget(m_notes);
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_hydrating)
            m_notifier.setNotes(trimmedOrNone(m_notes->toPlainText()));
    });
    column->addSpacing(16);
    column->addStretch(1);

    layout()->addWidget(m_content);
}

void DiveAnnotationsSection::updateSiteBlock(bool now)
{
    const auto& annotation = m_notifier.annotation();
    if (!annotation || !m_siteBox)
        return;
    const bool both = hasBothCoordinates(*annotation);
    const bool showingTabs = m_siteTabs != nullptr;
    if (both && showingTabs) {
        m_siteBlockPending = false;
        m_siteMap->setSite(*annotation->siteLatitude, *annotation->siteLongitude, annotation->siteName);
        return;
    }
    if (!both && !showingTabs && m_siteBox->indexOf(m_siteFormPage) >= 0) {
        m_siteBlockPending = false;
        return;
    }
    // Not while the dive is being edited: moving the form would take the
    // keyboard focus away mid-number, and turning into tabs when a field is
    // left would make the page jump under the diver's next click. A saved
    // (or freshly loaded) dive is arranged at once, the form kept in front
    // with its focus and caret; a position picked on the map is no typing
    // to wait for.
    if (m_notifier.isDirty() && !now) {
        m_siteBlockPending = true;
        return;
    }
    QPointer<QLineEdit> typing;
    int caret = 0;
    if (siteFormHasFocus()) {
        typing = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (typing)
            caret = typing->cursorPosition();
    }
    m_siteBlockPending = false;

    // The arrangement changes: the one form moves, so what it holds stays.
    m_siteFormPage->setParent(m_siteBlock);
    if (m_siteTabs) {
        m_siteBox->removeWidget(m_siteTabs);
        m_siteTabs->hide();
        m_siteTabs->deleteLater();
        m_siteTabs = nullptr;
        m_siteMap = nullptr;
    }
    const auto keepTyping = [&typing, caret] {
        if (!typing)
            return;
        typing->setFocus(Qt::OtherFocusReason);
        typing->setCursorPosition(caret);
    };
    if (!both) {
        m_siteBox->setContentsMargins(formPageMargins(m_siteBlock));
        m_siteBox->addWidget(m_siteFormPage);
        m_siteFormPage->show();
        keepTyping();
        return;
    }
    m_siteBox->setContentsMargins(0, 0, 0, 0);
    m_siteTabs = new SitePages(m_siteBlock);
    m_siteTabs->setObjectName(QStringLiteral("annotations-site-tabs"));
    m_siteTabs->addTab(m_siteFormPage, QStringLiteral("Form"));
    m_siteFormPage->show();
    const double lat = *annotation->siteLatitude;
    const double lon = *annotation->siteLongitude;
    m_siteMap = new SiteMapView(
        lat, lon, m_settings, annotation->siteName,
        [this] {
            const auto& a = m_notifier.annotation();
            if (!a)
                return;
            openPage(new SitesMapScreen(m_annotations, a->siteLatitude, a->siteLongitude, m_settings));
        },
        m_siteTabs);
    m_siteTabs->addTab(m_siteMap, QStringLiteral("Map"));
    m_siteTabs->setCurrentIndex(typing ? 0 : 1);
    m_siteBox->addWidget(m_siteTabs);
    m_siteTabs->show();
    keepTyping();
}

bool DiveAnnotationsSection::siteFormHasFocus() const
{
    // A field being typed in; a focused button of the form is no typing.
    const auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    return focused && m_siteForm && m_siteForm->isAncestorOf(focused);
}

void DiveAnnotationsSection::pickOnMap()
{
    const auto& annotation = m_notifier.annotation();
    const std::optional<double> lat = annotation ? annotation->siteLatitude : std::nullopt;
    const std::optional<double> lon = annotation ? annotation->siteLongitude : std::nullopt;
    auto* picker = new MapPickerScreen(lat, lon);
    QPointer<DiveAnnotationsSection> alive(this);
    connect(picker, &MapPickerScreen::finished, this, [this, alive](std::optional<LatLon> position) {
        if (!alive || !position)
            return;
        m_notifier.setLatLon(position->first, position->second);
        if (m_siteForm)
            m_siteForm->showPosition(position->first, position->second);
        updateSiteBlock(true);
    });
    openPage(picker);
}

void DiveAnnotationsSection::openPage(QWidget* page)
{
    if (m_openPage) {
        m_openPage(page);
        return;
    }
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<NavStack*>(w)) {
            stack->push(page);
            return;
        }
    }
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->show();
}

} // namespace kb::ui
