// The editable foot of a dive's Details tab: the site (a form, with a small
// map beside it once both coordinates are known), the divemaster, buddies,
// tags and notes. Everything goes to the annotation holder; nothing is saved
// here.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;

namespace kb {
class SettingsNotifier;
}

namespace kb::db {
class DiveAnnotationsDao;
}

namespace kb::ui {

class ChipInput;
class DiveAnnotationsNotifier;
class SiteFormView;
class SiteMapView;

class DiveAnnotationsSection : public QWidget {
    Q_OBJECT

public:
    /// Shows a page (the map picker, the sites map) above the current one.
    using PageOpener = std::function<void(QWidget* page)>;

    /// Buddy and tag suggestions are read once, after the constructor returns.
    DiveAnnotationsSection(DiveAnnotationsNotifier& notifier, db::DiveAnnotationsDao& annotations,
                           SettingsNotifier& settings, QWidget* parent = nullptr);

    /// Without one, pages go on the nearest navigator above the section, or
    /// into a window of their own.
    void setPageOpener(PageOpener opener) { m_openPage = std::move(opener); }

    /// Opens the map picker; a position it returns becomes the site's.
    void pickOnMap();

    [[nodiscard]] bool hydrated() const { return m_hydrated; }
    [[nodiscard]] bool bootstrapped() const { return m_bootstrapped; }
    [[nodiscard]] ChipInput* buddies() const { return m_buddies; }
    [[nodiscard]] ChipInput* tags() const { return m_tags; }
    [[nodiscard]] SiteFormView* siteForm() const { return m_siteForm; }
    /// The Form / Map tabs, shown only when both coordinates are known.
    [[nodiscard]] QTabWidget* siteTabs() const { return m_siteTabs; }
    /// A change between the form alone and the Form / Map tabs is waiting
    /// for the dive to be saved or loaded again.
    [[nodiscard]] bool siteBlockPending() const { return m_siteBlockPending; }
    /// How often the content was built (once per section); for tests.
    [[nodiscard]] int contentBuilds() const { return m_contentBuilds; }

private:
    void bootstrap();
    void maybeHydrateControllers();
    void onNotifierChanged();
    void buildContent();
    void refresh();
    /// `now`: also while the dive has unsaved edits (an explicit pick on the
    /// map).
    void updateSiteBlock(bool now = false);
    [[nodiscard]] bool siteFormHasFocus() const;
    void openPage(QWidget* page);

    DiveAnnotationsNotifier& m_notifier;
    db::DiveAnnotationsDao& m_annotations;
    SettingsNotifier& m_settings;
    PageOpener m_openPage;
    std::vector<std::string> m_buddySuggestions;
    std::vector<std::string> m_tagSuggestions;
    QWidget* m_loading = nullptr;
    QWidget* m_content = nullptr;
    /// The site's room: the form alone, or the Form / Map tabs.
    QWidget* m_siteBlock = nullptr;
    QVBoxLayout* m_siteBox = nullptr;
    SiteFormView* m_siteForm = nullptr;
    QTabWidget* m_siteTabs = nullptr;
    QScrollArea* m_siteFormPage = nullptr;
    SiteMapView* m_siteMap = nullptr;
    QLineEdit* m_divemaster = nullptr;
    ChipInput* m_buddies = nullptr;
    ChipInput* m_tags = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    bool m_hydrated = false;
    bool m_bootstrapped = false;
    bool m_hydrating = false;
    bool m_siteBlockPending = false;
    int m_contentBuilds = 0;
};

} // namespace kb::ui
