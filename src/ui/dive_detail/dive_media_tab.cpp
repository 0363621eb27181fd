/*
 * Shows a dive's attachments and keeps them in step with the state holder. Its changed signal runs
 * rebuild(), which reads the list, the loading flag and the error, keeps one tile per attachment
 * id, and hands the tiles in list order to MediaGrid, which places them from its own width. Each
 * tile's callbacks lead back to the tab's coroutines. These do not alter tiles themselves: they
 * call the holder, a sheet or the opener, and the view follows at the next changed signal. The
 * holder can go before the tab, so it is held in a QPointer and tested before use.
 */
#include "ui/dive_detail/dive_media_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/components/component_style.h"
#include "ui/components/flow_layout.h"
#include "ui/components/theme_follower.h"
#include "ui/dive_detail/attachment_sheets.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/dive_detail/media_icons.h"
#include "ui/shell/message_bar.h"
#include "util/error_text.h"

namespace kb::ui {

int mediaGridColumns(int width)
{
    if (width <= 600)
        return 2;
    if (width <= 900)
        return 3;
    if (width <= 1200)
        return 4;
    return 6;
}

// Only exactly one is singular, so an empty list reads "· 0 items".
QString mediaCountText(std::size_t count)
{
    return QStringLiteral("· ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

// The height-for-width flag belongs with hasHeightForWidth(): the layout around the grid then asks
// heightForWidth() for the height that goes with the width it gives.
MediaGrid::MediaGrid(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("media-grid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The grid keeps plain pointers, so a tile that is to be deleted must be left out of the next list
// handed in here.
void MediaGrid::setTiles(const std::vector<MediaTile*>& tiles)
{
    m_tiles = tiles;
    for (MediaTile* tile : m_tiles) {
        if (tile->parentWidget() != this)
            tile->setParent(this);
        // Qt leaves a child hidden when it is created under, or moved to, a parent that is already
        // visible, so each tile has to be shown explicitly.
        tile->show();
    }
    // New tiles at an unchanged size bring no resize event, so they are placed here directly;
    // updateGeometry() then lets the parent layout ask for the new height.
    arrange();
    updateGeometry();
}

// Rows are the tile count divided by the columns, rounded up, and gaps lie only between rows. Five
// tiles at width 600 make 2 columns and 3 rows with a side of (600 - 8) / 2 = 296, so the height
// is 3 * 296 + 2 * 8 = 904. It must use the same column and side formula as arrange(), or the last
// row would be cut off or leave a gap.
int MediaGrid::heightForWidth(int width) const
{
    if (m_tiles.empty() || width <= 0)
        return 0;
    const int columns = mediaGridColumns(width);
    const int rows = static_cast<int>((m_tiles.size() + columns - 1) / columns);
    const double side = (width - kGap * (columns - 1)) / static_cast<double>(columns);
    return static_cast<int>(std::ceil(rows * side + (rows - 1) * kGap));
}

// Before the grid has a width, 400 stands in for it: three tiles then give 2 columns, a side of
// 196 and a height of 400.
QSize MediaGrid::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

void MediaGrid::resizeEvent(QResizeEvent*) { arrange(); }

void MediaGrid::arrange()
{
    const int columns = mediaGridColumns(width());
    const double side = (width() - kGap * (columns - 1)) / static_cast<double>(columns);
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        const int row = static_cast<int>(i) / columns;
        const int column = static_cast<int>(i) % columns;
        // Positions are rounded from the exact side, so the error does not add up across a row. At
        // width 650 the side is 211.33: the columns start at 0, 219 and 439, each tile is 211
        // wide, and the last one ends exactly at 650. Rounding the size down keeps neighbours from
        // overlapping.
        const int x = static_cast<int>(std::lround(column * (side + kGap)));
        const int y = static_cast<int>(std::lround(row * (side + kGap)));
        const int s = static_cast<int>(std::floor(side));
        m_tiles[i]->setGeometry(x, y, s, s);
    }
    // A width that crosses a column bound changes the number of rows, so the layout is asked again
    // whenever the present height no longer fits.
    if (heightForWidth(width()) != height())
        updateGeometry();
}

namespace {

// Makes one pill button, filled for the main action or outlined for the other. Icon and style
// sheet both carry fixed colours, so they are made anew together inside the theme callback.
QPushButton* addButton(QWidget* parent, const QString& name, const QString& text, MediaIcon icon, bool filled)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    // Drawn in the accent of the theme of the moment, whichever comes.
    followTheme(button, QStringLiteral("look"), [button, icon, filled] {
        const QColor accent = ColorRef(&ThemePalette::accentPrimary).resolve(button);
        const QColor onAccent = ColorRef(&ThemePalette::onAccent).resolve(button);
        button->setIcon(mediaQIcon(icon, filled ? onAccent : accent, 18));
        const QString sheet = filled
            ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 20px;"
                             " padding: 8px 18px; font-weight: 600; }")
                  .arg(accent.name(), onAccent.name())
            : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1;"
                             " border-radius: 20px; padding: 8px 18px; font-weight: 600; }")
                  .arg(accent.name());
        // Setting a style sheet restyles the button and sends it a style change even when the text
        // is the same, so an equal sheet is not set again.
        if (button->styleSheet() != sheet)
            button->setStyleSheet(sheet);
    });
    return button;
}

} // namespace

// The file loader is moved into one shared, constant object that is passed to each tile; an empty
// loader becomes a null pointer, which tells the tiles there is nothing to load with. All widgets
// must exist before the closing rebuild(), which uses them without null checks.
DiveMediaTab::DiveMediaTab(DiveAttachmentsNotifier& notifier, PickFiles pick, OpenAttachment open,
                           AttachmentFileLoader loadFile, FaviconLoader* favicons, QWidget* parent)
    : QWidget(parent)
    , m_notifier(&notifier)
    , m_pick(std::move(pick))
    , m_open(std::move(open))
    , m_loadFile(loadFile ? std::make_shared<const AttachmentFileLoader>(std::move(loadFile)) : nullptr)
    , m_favicons(favicons)
{
    setObjectName(QStringLiteral("dive-media-tab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);

    const QColor onSurface = ColorRef(&ThemePalette::textPrimary).resolve(this);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("MEDIA"), this);
    title->setObjectName(QStringLiteral("media-title"));
    title->setFont(textFont(11, 600, 1.2));
    QColor titleColour = onSurface;
    titleColour.setAlphaF(0.6);
    // HexArgb keeps the alpha in the colour's text; the default name() would drop it and show the
    // title at full strength.
    title->setStyleSheet(QStringLiteral("color: %1;").arg(titleColour.name(QColor::HexArgb)));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("media-count"));
    m_count->setFont(textFont(11, 500));
    QColor countColour = onSurface;
    countColour.setAlphaF(0.5);
    m_count->setStyleSheet(QStringLiteral("color: %1;").arg(countColour.name(QColor::HexArgb)));
    header->addWidget(title);
    header->addWidget(m_count);
    header->addStretch(1);
    layout->addLayout(header);

    m_loading = new QProgressBar(this);
    m_loading->setObjectName(QStringLiteral("media-loading"));
    // Equal bounds make Qt show a busy indicator instead of a percentage.
    m_loading->setRange(0, 0);
    m_loading->setTextVisible(false);
    m_loading->setFixedHeight(2);
    m_loading->hide();
    layout->addSpacing(8);
    layout->addWidget(m_loading);

    m_banner = new QFrame(this);
    m_banner->setObjectName(QStringLiteral("media-error"));
    m_banner->setAttribute(Qt::WA_StyledBackground);
    m_banner->setStyleSheet(QStringLiteral("#media-error { background: #E74C3C; border-radius: 6px; }"
                                           "#media-error QLabel { color: white; background: transparent; }"
                                           "#media-error QPushButton { color: white; background: transparent;"
                                           " border: none; font-weight: 600; padding: 4px 8px; }"));
    auto* bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(12, 8, 12, 8);
    bannerRow->setSpacing(8);
    auto* bannerIcon = new QLabel(m_banner);
    bannerIcon->setPixmap(mediaPixmap(MediaIcon::errorOutline, Qt::white, 18, devicePixelRatioF()));
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("media-error-text"));
    m_bannerText->setWordWrap(true);
    m_bannerText->setFont(textFont(13));
    auto* bannerRetry = new QPushButton(QStringLiteral("Retry"), m_banner);
    bannerRetry->setObjectName(QStringLiteral("media-error-retry"));
    bannerRow->addWidget(bannerIcon, 0, Qt::AlignTop);
    bannerRow->addWidget(m_bannerText, 1);
    bannerRow->addWidget(bannerRetry);
    // The outer test matters because the button can be clicked after the holder has gone.
    connect(bannerRetry, &QPushButton::clicked, this, [this] {
        if (m_notifier)
            invokeGuarded("reload attachments", [this] { m_notifier->reload(); });
    });
    m_banner->hide();
    layout->addWidget(m_banner);

    layout->addSpacing(12);
    m_grid = new MediaGrid(this);
    layout->addWidget(m_grid);
    m_gridGap = new QWidget(this);
    m_gridGap->setFixedHeight(12);
    layout->addWidget(m_gridGap);

    auto* actions = new QWidget(this);
    auto* flow = new FlowLayout(8, 8, actions);
    flow->setContentsMargins(0, 0, 0, 0);
    m_addFile = addButton(actions, QStringLiteral("media-add-file"), QStringLiteral("Add file"), MediaIcon::add, true);
    m_addLink =
        addButton(actions, QStringLiteral("media-add-link"), QStringLiteral("Add link"), MediaIcon::addLink, false);
    flow->addWidget(m_addFile);
    flow->addWidget(m_addLink);
    layout->addWidget(actions);
    layout->addStretch(1);

    // The returned task is dropped on purpose: a QCoro task starts at once and runs on by itself.
    // Such coroutines must therefore guard their own lifetime and handle their own failures.
    connect(m_addFile, &QPushButton::clicked, this, [this] { (void)addFiles(); });
    connect(m_addLink, &QPushButton::clicked, this, [this] { (void)addLink(); });
    connect(&notifier, &DiveAttachmentsNotifier::changed, this, &DiveMediaTab::rebuild);
    // The holder may already have content, and no signal would announce that, so the first state
    // is read here.
    rebuild();
}

DiveMediaTab::~DiveMediaTab() = default;

// Null also tells rebuild() that an id is new and needs a tile.
MediaTile* DiveMediaTab::tileFor(const std::string& id) const
{
    const auto it = m_tiles.find(id);
    return it == m_tiles.end() ? nullptr : it->second;
}

// Brings the whole tab in line with the holder. Tiles are matched by id, so a known attachment
// keeps its widget while its data and callbacks are replaced.
void DiveMediaTab::rebuild()
{
    if (!m_notifier)
        return;
    const std::vector<model::DiveAttachment> list = m_notifier->attachments();
    m_count->setText(mediaCountText(list.size()));
    m_loading->setVisible(m_notifier->loading());
    const std::optional<QString>& error = m_notifier->error();
    m_banner->setVisible(error.has_value());
    m_bannerText->setText(error.value_or(QString()));
    // Comes after the visibility and the text are set, since it skips a hidden banner and measures
    // the current text.
    fitBanner();

    std::map<std::string, MediaTile*> kept;
    std::vector<MediaTile*> ordered;
    for (const model::DiveAttachment& attachment : list) {
        const std::string id = model::attachmentBase(attachment).id;
        MediaTile* tile = tileFor(id);
        if (!tile)
            tile = new MediaTile(m_favicons, m_grid);
        MediaTile::Actions actions;
        // Each callback holds its own copy of the attachment, so it stays valid after this list is
        // gone. The copy also ages, which is why known tiles get fresh callbacks on every rebuild.
        actions.open = [this, attachment] {
            if (m_open)
                (void)m_open(attachment);
        };
        actions.edit = [this, attachment] { (void)edit(attachment); };
        actions.remove = [this, attachment] { (void)remove(attachment); };
        const auto* file = std::get_if<model::FileAttachment>(&attachment);
        // Retry is set only for a file whose upload failed; for links and other states it stays
        // unset.
        if (file && file->uploadState == model::UploadState::failed)
            actions.retry = [this, attachment] { (void)retry(attachment); };
        const bool keptLocally = file && m_notifier->keptOnThisComputer(*file);
        tile->setAttachment(attachment, m_loadFile, std::move(actions), keptLocally);
        kept[id] = tile;
        ordered.push_back(tile);
    }
    for (auto& [id, tile] : m_tiles) {
        if (!kept.count(id)) {
            // deleteLater() rather than delete, because a rebuild may run while one of the tile's
            // own callbacks is still on the stack. Hiding takes the tile off the screen until the
            // event loop deletes it, and by then the grid has its new list.
            tile->hide();
            tile->deleteLater();
        }
    }
    m_tiles = std::move(kept);
    m_grid->setTiles(ordered);
    // Hidden widgets take no room in the layout, so without tiles the buttons move up and the 12
    // px gap goes too.
    m_grid->setVisible(!ordered.empty());
    m_gridGap->setVisible(!ordered.empty());
}

void DiveMediaTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitBanner();
}

void DiveMediaTab::fitBanner()
{
    // A wrapped error text needs the height of all its lines.
    if (!m_banner->isVisible() || !m_banner->layout())
        return;
    // The 32 is the tab layout's left and right margin of 16 each: a tab 400 wide leaves the
    // banner 368.
    const int width = std::max(0, contentsRect().width() - 32);
    const int height = m_banner->layout()->totalHeightForWidth(width);
    // The layout is run again only when the height changed, which spares needless passes during a
    // resize.
    if (height != m_banner->minimumHeight()) {
        m_banner->setMinimumHeight(height);
        if (layout())
            layout()->activate();
    }
}

// Asks for files, then hands them to the holder in turn. Both the picker and each upload can
// suspend, and the tab may be destroyed meanwhile, so no member is touched after an await before
// `self` has been tested. A failing picker is only logged; a failing file is reported to the
// diver.
QCoro::Task<void> DiveMediaTab::addFiles()
{
    QPointer<DiveMediaTab> self(this);
    if (!m_pick)
        co_return;
    std::optional<std::vector<PickedAttachmentFile>> picked;
    try {
        picked = co_await m_pick(this);
    } catch (...) {
        (void)util::logFailure("pick attachments", std::current_exception());
        co_return;
    }
    if (!self || !picked || picked->empty())
        co_return;
    // One at a time: each upload ends before the next file is stored.
    for (const PickedAttachmentFile& file : *picked) {
        if (!self || !m_notifier)
            co_return;
        QPointer<DiveAttachmentsNotifier> notifier = m_notifier;
        std::optional<QString> failure;
        try {
            co_await notifier->addFile(file);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure) {
            // The rest of the batch is not added; say which file stopped it.
            if (self)
                MessageBar::show(this, QStringLiteral("Could not add ") + file.name + QStringLiteral(": ") + *failure);
            co_return;
        }
    }
}

QCoro::Task<void> DiveMediaTab::addLink()
{
    if (!m_notifier)
        co_return;
    co_await showAddLinkSheet(this, *m_notifier);
}

// The attachment is taken by value, so that it lives in the coroutine while the sheet is open,
// even if the tile's callback is replaced.
QCoro::Task<void> DiveMediaTab::edit(model::DiveAttachment attachment)
{
    if (!m_notifier)
        co_return;
    co_await showEditAttachmentSheet(this, std::move(attachment), *m_notifier);
}

// Nothing is awaited here, so deletion and message happen within the one call. A failed delete is
// reported and offers no undo.
QCoro::Task<void> DiveMediaTab::remove(model::DiveAttachment attachment)
{
    QPointer<QWidget> host(this);
    QPointer<DiveAttachmentsNotifier> notifier = m_notifier;
    if (!notifier)
        co_return;
    const std::string id = model::attachmentBase(attachment).id;
    try {
        notifier->softDelete(id);
    } catch (const std::exception& e) {
        MessageBar::show(this, QStringLiteral("Could not delete: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!host)
        co_return;
    // Offered on this tab: its UNDO and Ctrl+Z go when the diver leaves it.
    MessageBar::show(host, QStringLiteral("Attachment deleted"), kUndoBarMs, QStringLiteral("UNDO"), [notifier, id] {
        if (notifier)
            notifier->restore(id);
    });
}

// Every exception ends in the log, as the caller drops the task and would not see it.
QCoro::Task<void> DiveMediaTab::retry(model::DiveAttachment attachment)
{
    QPointer<DiveAttachmentsNotifier> notifier = m_notifier;
    if (!notifier)
        co_return;
    try {
        co_await notifier->retryUpload(model::attachmentBase(attachment).id);
    } catch (...) {
        (void)util::logFailure("retry upload", std::current_exception());
    }
}

} // namespace kb::ui
