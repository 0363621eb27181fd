/*
 * Connects a sites holder to a generic list of names with statistics. The list pulls its rows
 * through the first action and sends renames and removals back through the others, while the
 * holder's change signal makes it refresh. The holder belongs to this view and is loaded once the
 * event loop runs again.
 */
#include "ui/sites/sites_list_view.h"

#include <QTimer>

#include <algorithm>
#include <QVBoxLayout>

#include "util/error_text.h"

namespace kb::ui {

SitesListView::SitesListView(db::DiveAnnotationsDao& annotations, QWidget* parent)
    : QWidget(parent)
    , m_n(std::make_unique<SitesNotifier>(annotations))
{
    setObjectName(QStringLiteral("sites-list-view"));
    NameStatsTexts texts{QStringLiteral("sites"),
                         MapIcon::place,
                         QStringLiteral("No dive sites recorded yet.\nAdd a site to your dives and they'll show up here."),
                         QStringLiteral("Rename site"),
                         QStringLiteral("Remove site"),
                         QStringLiteral("Remove site ")};
    // The actions capture the bare holder, not this view; the destructor keeps that sound by
    // cutting the signals first.
    SitesNotifier* n = m_n.get();
    NameStatsActions actions{[n] {
                                 std::vector<NameStatsRow> rows;
                                 // A site without a position has no pin on the map: the
                                 // list says so, or the map would seem to have lost it.
                                 for (const auto& site : n->sites())
                                     rows.push_back({site.name, site.diveCount, site.firstDiveTime, site.lastDiveTime,
                                                     site.lat && site.lon ? QString() : QStringLiteral("No position")});
                                 // A pin without a name is a site too, called as the map
                                 // calls it; it has no name to rename or remove.
                                 for (const UnnamedSite& site : n->unnamedSites())
                                     rows.push_back({site.name().toStdString(),
                                                     static_cast<std::int64_t>(site.diveNumbers.size()),
                                                     site.firstDiveTime, site.lastDiveTime, QString(), false});
                                 // Most dives come first. The sort is stable, so places with equal
                                 // counts keep the order they were added in: with two dives each,
                                 // a named site stays ahead of an unnamed one.
                                 std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
                                     return a.diveCount > b.diveCount;
                                 });
                                 return rows;
                             },
                             [n](const std::string& from, const std::string& to) { (void)n->rename(from, to); },
                             [n](const std::string& name) { n->remove(name); },
                             {}};
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new NameStatsList(std::move(texts), std::move(actions), this);
    layout->addWidget(m_list);
    connect(m_n.get(), &ListHolderBase::changed, m_list, &NameStatsList::refresh);
    // The view is the timer's context, so the load is dropped if the view is destroyed before it
    // runs.
    QTimer::singleShot(0, this, [this] { util::runLogged("Load sites", [this] { m_n->load(); }); });
}

SitesListView::~SitesListView()
{
    // The holder is a member and goes before the list, which is a child widget deleted later by
    // the QWidget destructor. Both connections are cut before dispose, so no change signal can
    // make the list ask a holder that is being torn down for rows.
    disconnect(m_n.get(), nullptr, this, nullptr);
    disconnect(m_n.get(), nullptr, m_list, nullptr);
    m_n->dispose();
}

} // namespace kb::ui
