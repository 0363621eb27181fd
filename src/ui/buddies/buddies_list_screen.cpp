/*
 * Shows the buddies page: an app bar above a generic name list that is given its texts and actions
 * here. The list knows nothing of buddies; it reads rows and sends renames and removals through
 * lambdas into the notifier, whose changed signal makes it refresh. Loading starts only once the
 * event loop runs again after construction.
 */
#include "ui/buddies/buddies_list_screen.h"

#include <QTimer>
#include <QVBoxLayout>

#include "ui/components/app_icons.h"
#include "ui/components/page_app_bar.h"
#include "ui/sites/sites_map_screen.h"
#include "util/error_text.h"

namespace kb::ui {

BuddiesListScreen::BuddiesListScreen(db::DiveAnnotationsDao& annotations, QWidget* parent)
    : QWidget(parent)
    , m_n(std::make_unique<BuddiesNotifier>(annotations))
{
    setObjectName(QStringLiteral("buddies-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new PageAppBar(QStringLiteral("Buddies"), QStringLiteral("buddies"), this);
    connect(m_bar, &PageAppBar::backRequested, this, [this] {
        Q_EMIT backRequested();
        popPage(this);
    });
    layout->addWidget(m_bar);

    NameStatsTexts texts{QStringLiteral("buddies"),
                         static_cast<int>(AppIcon::people),
                         QStringLiteral("No buddies recorded yet.\nAdd buddies to your dives and they'll show up here."),
                         QStringLiteral("Rename buddy"),
                         QStringLiteral("Remove buddy"),
                         QStringLiteral("Remove ")};
    // The lambdas below keep this raw pointer, so the list's actions must not run once m_n is
    // gone.
    BuddiesNotifier* n = m_n.get();
    NameStatsActions actions{[n] {
                                 std::vector<NameStatsRow> rows;
                                 for (const auto& buddy : n->buddies())
                                     rows.push_back(
                                         {buddy.name, buddy.diveCount, buddy.firstDiveTime, buddy.lastDiveTime});
                                 return rows;
                             },
                             [n](const std::string& from, const std::string& to) { (void)n->rename(from, to); },
                             [n](const std::string& name) { n->remove(name); },
                             // Subsurface keeps a dive's buddies as one text
                             // joined by commas.
                             [](const QString& name) {
                                 return name.contains(QLatin1Char(','))
                                     ? QStringLiteral("A buddy's name cannot hold a comma: Subsurface would read "
                                                      "it as two buddies.")
                                     : QString();
                             }};
    m_list = new NameStatsList(std::move(texts), std::move(actions), this);
    layout->addWidget(m_list, 1);
    connect(m_n.get(), &ListHolderBase::changed, m_list, &NameStatsList::refresh);
    // The zero timer lets the constructor return before the rows are read. With this as its
    // context, the call is dropped if the screen is destroyed first.
    QTimer::singleShot(0, this, [this] { util::runLogged("Load buddies", [this] { m_n->load(); }); });
}

BuddiesListScreen::~BuddiesListScreen()
{
    // m_n is destroyed before the QWidget base deletes the child list, so the list outlives the
    // notifier for a moment. Cutting the connection first keeps a late changed signal from making
    // the list read rows during teardown.
    disconnect(m_n.get(), nullptr, m_list, nullptr);
    m_n->dispose();
}

} // namespace kb::ui
