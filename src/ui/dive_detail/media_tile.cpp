/*
 * Paints one attachment, a file or a link, as a square tile and turns taps, long presses and keys
 * into its actions. setAttachment is the way in: it stores the data, restarts the picture or site
 * icon only if its source changed, and refreshes the overlay. Loads run as coroutines carrying a
 * generation number, so a late answer for earlier content is dropped. Labels, icons and marks are
 * painted directly; only the spinners and the retry button are child widgets, and their placement
 * must agree with what paintEvent draws.
 */
#include "ui/dive_detail/media_tile.h"

#include <QContextMenuEvent>

#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <QCoro/QCoroFuture>

#include "platform/theme/theme_palette.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/component_style.h"
#include "ui/components/pressable.h"
#include "ui/components/row_menu.h"
#include "ui/dive_detail/favicon_loader.h"
#include "ui/dive_detail/media_image_decoder.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

// The width asked of the decoder, independent of the tile's own size; paintEvent scales the
// result.
constexpr int kThumbnailWidth = 360;
constexpr double kCorner = 8;

// Resolved anew at each paint, so no colour has to be stored or renewed when the theme changes.
QColor token(const QWidget* widget, ThemeColor ThemePalette::*member)
{
    return ColorRef(member).resolve(widget);
}

// The comparison itself is exact: the caller lower-cases `text` first, and `prefix` must be lower
// case.
bool startsWithCi(const QString& text, const char* prefix) { return text.startsWith(QLatin1String(prefix)); }

// Lays `text` out in at most `maxLines` lines of `width`, the last one cut
// with an ellipsis, and draws it centred horizontally from `top`. Returns
// the height used.
qreal drawWrapped(QPainter& painter, const QRectF& area, const QString& text, const QFont& font, const QColor& colour,
                  int maxLines, bool measureOnly = false)
{
    // Measuring and drawing use the painter's device for both layout and metrics, so the two
    // passes break lines alike.
    QTextLayout layout(text, font, painter.device());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF metrics(font, painter.device());
    QStringList lines;
    layout.beginLayout();
    int consumed = 0;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the line's start and length are read, since it decides
        // where the line breaks.
        line.setLineWidth(area.width());
        QString piece = text.mid(line.textStart(), line.textLength());
        consumed = line.textStart() + line.textLength();
        // On the last permitted line with text left over, everything from its start is taken,
        // white space is folded, and the whole is cut to the width; that way the ellipsis stands
        // where text is really missing.
        if (lines.size() == maxLines - 1 && consumed < text.size())
            piece = metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, area.width());
        lines << piece.trimmed();
    }
    layout.endLayout();
    // Counts the lines actually made, so a short name reports one line even when two are allowed,
    // and an empty text reports 0.
    const qreal height = lines.size() * metrics.height();
    if (measureOnly)
        return height;
    painter.setFont(font);
    painter.setPen(colour);
    qreal y = area.top();
    for (const QString& line : lines) {
        painter.drawText(QRectF(area.left(), y, area.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                         line);
        y += metrics.height();
    }
    return height;
}

} // namespace

MediaIcon iconForMime(const QString& mediaType)
{
    // Types are compared in lower case. The exact comparisons below do not match a type that
    // carries parameters, which then gets the plain file icon; the prefix tests still do.
    const QString type = mediaType.toLower();
    if (startsWithCi(type, "image/"))
        return MediaIcon::image;
    if (startsWithCi(type, "video/"))
        return MediaIcon::movie;
    if (startsWithCi(type, "audio/"))
        return MediaIcon::audio;
    if (type == QLatin1String("application/pdf"))
        return MediaIcon::pdf;
    if (type == QLatin1String("application/msword") ||
        type == QLatin1String("application/vnd.openxmlformats-officedocument.wordprocessingml.document"))
        return MediaIcon::document;
    if (type == QLatin1String("application/vnd.ms-excel") ||
        type == QLatin1String("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"))
        return MediaIcon::table;
    if (type == QLatin1String("application/vnd.ms-powerpoint") ||
        type == QLatin1String("application/vnd.openxmlformats-officedocument.presentationml.presentation"))
        return MediaIcon::slides;
    // Must stand before the "text/" test, which would otherwise give both table formats the text
    // icon.
    if (type == QLatin1String("text/csv") || type == QLatin1String("text/tab-separated-values"))
        return MediaIcon::table;
    if (startsWithCi(type, "text/"))
        return MediaIcon::textLines;
    if (type == QLatin1String("application/zip") || type == QLatin1String("application/x-tar") ||
        type == QLatin1String("application/gzip") || type == QLatin1String("application/x-7z-compressed"))
        return MediaIcon::zip;
    return MediaIcon::file;
}

// An address without a scheme parses as a mere path and has no host, so it yields none, as does
// one that strict parsing rejects.
std::optional<QString> domainOf(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    return parsed.host();
}

// Tries the last component of the file name, then the trimmed title, then "File".
// "C:\dives\plan.pdf" gives "plan.pdf"; a name that ends in a separator has an empty last
// component and falls to the title.
QString documentLabel(const model::FileAttachment& file)
{
    if (file.originalFilename && !file.originalFilename->empty()) {
        // Names synced from other systems may carry either separator.
        QString name = QString::fromStdString(*file.originalFilename);
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString last = name.section(QLatin1Char('/'), -1);
        if (!last.isEmpty())
            return last;
    }
    if (file.title) {
        const QString title = QString::fromStdString(*file.title).trimmed();
        if (!title.isEmpty())
            return title;
    }
    return QStringLiteral("File");
}

MediaTile::MediaTile(FaviconLoader* favicons, QWidget* parent)
    : QWidget(parent)
    , m_favicons(favicons)
{
    setAttribute(Qt::WA_Hover);
    // A Tab stop: Enter or Space opens the attachment as a tap does; one that
    // cannot open yet offers its menu (the Menu key does too).
    Pressable::attach(
        *this,
        [this] {
            // Reached by a key and by mouseReleaseEvent, which calls press() only when the tile
            // can open. The actions are looked up at the moment of the press, so those of the
            // latest setAttachment apply.
            if (canOpen() && m_actions.open)
                invokeGuarded("open attachment", m_actions.open);
            else
                // Only a key presses a tile that cannot open: the pointer's
                // tap on it does nothing.
                openMenuAt(mapToGlobal(moreButtonRect().bottomLeft()), true);
        },
        {}, Pressable::Clicks::own);
    setCursor(Qt::PointingHandCursor);

    // Children only where a tile needs them (a failed upload's button, a
    // spinner): a dive with hundreds of attachments builds its tab quickly.
}

// The single source for the painted disc, its hit test, its tooltip and the place of its menu. At
// a width of 120 it starts at x 90 and leaves 2 pixels to the edge.
QRect MediaTile::moreButtonRect() const { return QRect(width() - 28 - 2, 2, 28, 28); }

// Creates the button on first use and hidden; refreshOverlay decides whether it shows. Calling
// this for a tile that needs no button would defeat the lazy creation, so other code tests m_retry
// instead.
QPushButton* MediaTile::retryButton()
{
    if (!m_retry) {
        m_retry = new QPushButton(QStringLiteral("Retry"), this);
        m_retry->setObjectName(QStringLiteral("media-tile-retry"));
        m_retry->setIcon(mediaQIcon(MediaIcon::refresh, Qt::white, 16));
        m_retry->setIconSize(QSize(16, 16));
        m_retry->setCursor(Qt::PointingHandCursor);
        m_retry->setStyleSheet(QStringLiteral("QPushButton { background: rgba(255,255,255,46); color: white;"
                                              " border: none; border-radius: 12px; padding: 4px 8px; font-size: 12px; }"));
        m_retry->hide();
        // Reads the action at the time of the click, so the connection need not be renewed when
        // setAttachment replaces the actions.
        connect(m_retry, &QPushButton::clicked, this, [this] {
            if (m_actions.retry)
                invokeGuarded("retry upload", m_actions.retry);
        });
    }
    return m_retry;
}

// `slot` is a reference to the member that holds the spinner, so the one created here is stored
// there and found again on the next call.
BusySpinner* MediaTile::spinner(BusySpinner*& slot, const char* name)
{
    if (!slot) {
        slot = new BusySpinner(this);
        slot->setObjectName(QLatin1String(name));
        slot->hide();
    }
    return slot;
}

bool MediaTile::event(QEvent* event)
{
    // The "More" button is only painted, so it has no tooltip of its own. Passing its rectangle
    // makes Qt hide the text once the pointer leaves that area.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (moreButtonRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("More"), this, moreButtonRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

MediaTile::~MediaTile() = default;

// Null for a link; callers use that to tell the two kinds apart.
const model::FileAttachment* MediaTile::file() const { return std::get_if<model::FileAttachment>(&m_attachment); }

bool MediaTile::isImage() const
{
    const model::FileAttachment* f = file();
    return f && QString::fromStdString(f->mimeType).toLower().startsWith(QLatin1String("image/"));
}

// A link can open at any time. A file needs a finished upload or a copy kept on this machine;
// otherwise a pending or failed one offers no way to open it.
bool MediaTile::canOpen() const
{
    const model::FileAttachment* f = file();
    return !f || f->uploadState == model::UploadState::uploaded || m_keptLocally;
}

// These texts are also the keys by which runMenuEntry finds the action, so a change of wording
// must be made in both.
QStringList MediaTile::menuEntries() const
{
    QStringList entries;
    if (canOpen() && m_actions.open)
        entries << QStringLiteral("Open");
    entries << QStringLiteral("Edit") << QStringLiteral("Delete");
    return entries;
}

void MediaTile::runMenuEntry(const QString& entry)
{
    // Checked again at the time of the choice: the attachment may have changed while the menu was
    // open, and an entry no longer offered then does nothing.
    if (!menuEntries().contains(entry))
        return;
    if (entry == QLatin1String("Open"))
        invokeGuarded("open attachment", m_actions.open);
    else if (entry == QLatin1String("Edit"))
        invokeGuarded("edit attachment", m_actions.edit);
    else if (entry == QLatin1String("Delete"))
        invokeGuarded("delete attachment", m_actions.remove);
}

QMenu* MediaTile::buildMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("media-tile-menu"));
    for (const QString& entry : menuEntries()) {
        QAction* action = menu->addAction(entry);
        connect(action, &QAction::triggered, this, [this, entry] { runMenuEntry(entry); });
    }
    return menu;
}

// Each opening builds a new menu from the current state. Closing deletes it, so menus do not pile
// up as children of the tile.
void MediaTile::openMenuAt(const QPoint& global, bool byKeyboard)
{
    QMenu* menu = buildMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    popupRowMenu(*menu, *this, global, byKeyboard);
}

// May be called repeatedly on the same tile. The order matters: attachment, actions and the kept
// flag are stored first, because isImage, canOpen and the overlay read them below.
void MediaTile::setAttachment(const model::DiveAttachment& attachment, std::shared_ptr<const AttachmentFileLoader> loader,
                              Actions actions, bool keptLocally)
{
    m_attachment = attachment;
    m_actions = std::move(actions);
    // The flag has a meaning only for files, so it is cleared for a link.
    m_keptLocally = keptLocally && std::holds_alternative<model::FileAttachment>(attachment);
    setObjectName(QStringLiteral("media-tile-") + QString::fromStdString(model::attachmentBase(attachment).id));

    // The picture: only an uploaded or kept image file gets a loader and a key.
    const model::FileAttachment* f = file();
    // Stays empty for a link, a file that is not an image, and an image that is neither uploaded
    // nor kept here.
    std::shared_ptr<const AttachmentFileLoader> effective;
    if (f && isImage() && (f->uploadState == model::UploadState::uploaded || m_keptLocally))
        effective = loader;
    const std::string key = f ? f->storageKey : std::string();
    // When a pending image becomes uploaded its key may stay the same, but its loader changes from
    // none to `loader`, and that starts the load. Loaders are compared by identity, so passing a
    // new object each time reloads the picture. The flag lets the very first call through even
    // with an empty key and no loader.
    if (!m_hasPictureKey || key != m_pictureKey || effective != m_loader) {
        m_hasPictureKey = true;
        m_pictureKey = key;
        m_loader = effective;
        startPictureLoad();
    }

    // The site icon of a link.
    std::optional<QString> host;
    if (const auto* link = std::get_if<model::LinkAttachment>(&m_attachment))
        host = domainOf(link->url);
    // Editing only a link's title leaves the host alone and keeps the icon already shown. Going
    // from a link to a file clears the host, and startFaviconLoad then drops the old icon.
    if (host != m_faviconHost) {
        m_faviconHost = host;
        startFaviconLoad();
    }
    refreshOverlay();
    update();
}

void MediaTile::startPictureLoad()
{
    // Raising the number turns every load still under way stale; they are not cancelled, their
    // results are ignored.
    ++m_pictureGeneration;
    m_picture = QImage();
    // Both the pointer and the function inside it may be empty, so each is tested before the load
    // calls it.
    if (!m_loader || !*m_loader || !isImage()) {
        m_pictureState = PictureState::placeholder;
        refreshOverlay();
        return;
    }
    // Set before the load starts, because the coroutine runs at once up to its first wait and
    // might even finish within the call; setting it afterwards could overwrite the final state.
    m_pictureState = PictureState::loading;
    ++m_picturesRequested;
    refreshOverlay();
    (void)loadPicture(m_pictureGeneration, m_pictureKey, m_loader);
}

// The arguments are taken by value since the coroutine outlives the call. Its own share of the
// loader keeps that alive even if the tile moves on to another one.
QCoro::Task<void> MediaTile::loadPicture(quint64 generation, std::string key,
                                         std::shared_ptr<const AttachmentFileLoader> loader)
{
    QPointer<MediaTile> self(this);
    QImage image;
    // A failed fetch or decode is logged and leaves `image` null, so it ends in the placeholder
    // exactly like a picture that cannot be read.
    try {
        const std::filesystem::path path = co_await (*loader)(key);
        // Tested here as well as after the decode, so that no decoding is spent on a picture the
        // tile no longer wants.
        if (!self || generation != m_pictureGeneration)
            co_return;
        // Decoding a camera picture takes long enough to stall the window.
        image = co_await QtConcurrent::run(&decodeThumbnail, path, kThumbnailWidth);
    } catch (...) {
        (void)util::logFailure("attachment picture", std::current_exception());
    }
    // A picture for a key the tile no longer shows, or a tile that is gone,
    // must not replace what is there now.
    if (!self || generation != m_pictureGeneration)
        co_return;
    m_picture = image;
    m_pictureState = image.isNull() ? PictureState::placeholder : PictureState::loaded;
    refreshOverlay();
    update();
    emit pictureSettled();
}

void MediaTile::startFaviconLoad()
{
    // Raised even when no request follows, so an icon still on its way for the earlier host cannot
    // appear on this attachment.
    ++m_faviconGeneration;
    m_favicon = QImage();
    if (!m_faviconHost || !m_favicons || !m_favicons->isEnabled())
        return;
    (void)loadFavicon(m_faviconGeneration, *m_faviconHost);
}

QCoro::Task<void> MediaTile::loadFavicon(quint64 generation, QString host)
{
    QPointer<MediaTile> self(this);
    QPointer<FaviconLoader> loader(m_favicons);
    std::optional<QImage> icon;
    if (!loader)
        co_return;
    // A failure is passed over quietly: the icon is only decoration, and the tile goes on showing
    // the link symbol.
    try {
        icon = co_await loader->fetch(host);
    } catch (...) {
    }
    if (!self || generation != m_faviconGeneration)
        co_return;
    // No answer becomes a null image, for which paintEvent draws the link symbol. The signal is
    // sent in that case too, so it reports the end of the load and not its success.
    m_favicon = icon.value_or(QImage());
    update();
    emit pictureSettled();
}

// Brings the child widgets and the cursor in line with the upload and picture states. A child is
// created only when it has to show, but once it exists it is updated each time, or it would stay
// visible after its state has passed.
void MediaTile::refreshOverlay()
{
    const model::FileAttachment* f = file();
    // A pending file that is kept locally gets no spinner; paintEvent gives it a small mark
    // instead.
    const bool pending = f && f->uploadState == model::UploadState::pending && !m_keptLocally;
    const bool failed = f && f->uploadState == model::UploadState::failed;
    if (pending || m_uploadSpinner)
        spinner(m_uploadSpinner, "media-tile-uploading")->setVisible(pending);
    // Without a retry action a failed upload shows its badge alone.
    const bool retry = failed && static_cast<bool>(m_actions.retry);
    if (retry || m_retry)
        retryButton()->setVisible(retry);
    const bool picture = isImage() && m_pictureState == PictureState::loading;
    if (picture || m_pictureSpinner)
        spinner(m_pictureSpinner, "media-tile-picture-loading")->setVisible(picture);
    setCursor(canOpen() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Comes last because a child created just above has no geometry yet.
    placeChildren();
}

void MediaTile::placeChildren()
{
    if (m_uploadSpinner)
        m_uploadSpinner->setGeometry(width() / 2 - 14, height() / 2 - 14, 28, 28);
    if (m_pictureSpinner)
        m_pictureSpinner->setGeometry(width() / 2 - 12, height() / 2 - 12, 24, 24);
    if (!m_retry)
        return;
    // The badge and the button below it are centred as one block.
    const QSize retry = m_retry->sizeHint();
    // The same sums as in paintEvent: text height plus 8 for the badge and a gap of 6. With a tile
    // 120 high, a badge of 22 and a button of 24, the block is 52; the badge runs from 34 to 56
    // and the button starts at 62. Change both places together.
    const qreal badge = QFontMetricsF(textFont(11, 600)).height() + 8;
    const qreal block = badge + 6 + retry.height();
    const int top = static_cast<int>(height() / 2.0 - block / 2 + badge + 6);
    m_retry->setGeometry(width() / 2 - retry.width() / 2, top, retry.width(), retry.height());
}

void MediaTile::resizeEvent(QResizeEvent*) { placeChildren(); }

void MediaTile::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (isThemeChange(event->type()))
        update();
}

// Empty for an image, whose picture speaks for itself. A link shows its title, else its host, else
// the address as stored.
QString MediaTile::mainLabel() const
{
    if (const model::FileAttachment* f = file())
        return isImage() ? QString() : documentLabel(*f);
    // std::get throws on the wrong kind, but files have already returned above.
    const auto& link = std::get<model::LinkAttachment>(m_attachment);
    if (link.title) {
        const QString title = QString::fromStdString(*link.title).trimmed();
        if (!title.isEmpty())
            return title;
    }
    if (const auto host = domainOf(link.url))
        return *host;
    return QString::fromStdString(link.url);
}

// The host appears here only when a title fills the main label; otherwise the main label shows it
// already and it would stand there twice.
QString MediaTile::secondLabel() const
{
    const auto* link = std::get_if<model::LinkAttachment>(&m_attachment);
    if (!link || !link->title || QString::fromStdString(*link->title).trimmed().isEmpty())
        return {};
    return domainOf(link->url).value_or(QString());
}

// Paints from back to front: the content by kind, then the mark or veil of the upload state, then
// the "More" disc. Child widgets are drawn by Qt on top of all this.
void MediaTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    QPainterPath clip;
    clip.addRoundedRect(box, kCorner, kCorner);
    // Rounds the corners of everything painted until the clip is lifted for the "More" disc.
    p.setClipPath(clip);

    const QColor primary = token(this, &ThemePalette::accentPrimary);
    const QColor onSurface = token(this, &ThemePalette::textPrimary);
    const model::FileAttachment* f = file();

    if (f && isImage()) {
        if (m_pictureState == PictureState::loaded && !m_picture.isNull()) {
            // Cover: fill the square, cut what sticks out.
            const QSizeF size = QSizeF(m_picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            // A picture of 360 by 240 on a tile of 120 by 120 becomes 180 by 120 and starts at x
            // -30, so 30 pixels are cut on each side.
            const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
                                size.width(), size.height());
            p.drawImage(target, m_picture);
        } else {
            p.fillRect(box, token(this, &ThemePalette::surfaceRaised));
            // While the picture loads the spinner takes the centre, so the symbol is left out.
            if (m_pictureState != PictureState::loading)
                paintMediaIcon(p, box, MediaIcon::image, primary, 48);
        }
    } else if (f) {
        p.fillRect(box, token(this, &ThemePalette::surfaceCard));
        const QRectF inner = box.adjusted(12, 12, -12, -12);
        const QFont font = textFont(12);
        // A dry run for the height only: the icon is centred in what the label leaves free, so the
        // label must be measured first.
        const qreal labelHeight = drawWrapped(p, inner, documentLabel(*f), font, onSurface, 2, true);
        const QRectF iconArea(inner.left(), inner.top(), inner.width(), inner.height() - labelHeight);
        paintMediaIcon(p, iconArea, iconForMime(QString::fromStdString(f->mimeType)), primary, 56);
        // Placed from the bottom edge upwards, so one-line and two-line names end at the same
        // height.
        drawWrapped(p, QRectF(inner.left(), inner.bottom() - labelHeight, inner.width(), labelHeight),
                    documentLabel(*f), font, onSurface, 2);
    } else {
        p.fillRect(box, token(this, &ThemePalette::surfaceCard));
        const QRectF inner = box.adjusted(12, 12, -12, -12);
        const QFont mainFont = textFont(12, 500);
        const QFont secondFont = textFont(10);
        const QString main = mainLabel();
        const QString second = secondLabel();
        qreal labelsHeight = drawWrapped(p, inner, main, mainFont, onSurface, 2, true);
        // Includes the gap of 2 pixels between the two labels, which the drawing below adds again
        // as `y + 2`.
        const qreal secondHeight = second.isEmpty() ? 0 : QFontMetricsF(secondFont).height() + 2;
        labelsHeight += secondHeight;
        const QRectF iconArea(inner.left(), inner.top(), inner.width(), inner.height() - labelsHeight);
        // The site icon and the link symbol share this box, so the layout does not shift when the
        // icon arrives. An icon of another size is scaled to 32 by 32.
        const QRectF iconBox(iconArea.center().x() - 16, iconArea.center().y() - 16, 32, 32);
        if (!m_favicon.isNull())
            p.drawImage(iconBox, m_favicon);
        else
            paintMediaIcon(p, iconBox, MediaIcon::link, primary, 32);
        qreal y = inner.bottom() - labelsHeight;
        // drawWrapped returns the height it used, so `y` now stands below the main label, whether
        // that took one line or two.
        y += drawWrapped(p, QRectF(inner.left(), y, inner.width(), labelsHeight), main, mainFont, onSurface, 2);
        if (!second.isEmpty()) {
            QColor muted = onSurface;
            muted.setAlphaF(0.55);
            p.setFont(secondFont);
            p.setPen(muted);
            const QFontMetricsF metrics(secondFont);
            p.drawText(QRectF(inner.left(), y + 2, inner.width(), metrics.height()), Qt::AlignHCenter,
                       metrics.elidedText(second, Qt::ElideRight, inner.width()));
        }
    }

    if (f && f->uploadState == model::UploadState::pending && m_keptLocally) {
        // A quiet mark, not a warning: the file is safe here and waits for
        // an attachment service.
        const QFont markFont = textFont(10, 500);
        const QFontMetricsF metrics(markFont);
        const QString mark = QString::fromLatin1(kKeptLocallyText);
        // Top left: the bottom holds a document's name, the top right "More".
        const QSizeF size(std::min(metrics.horizontalAdvance(mark) + 12, box.width() - 46), metrics.height() + 4);
        // The width limit of the tile less 46, with the offset of 6, ends the mark at least 40
        // pixels from the right edge; the "More" disc begins 30 from it, so 10 stay free. Longer
        // text is elided.
        const QRectF markBox(box.left() + 6, box.top() + 8, size.width(), size.height());
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(mediaScrim(0.55)));
        p.drawRoundedRect(markBox, 4, 4);
        p.setFont(markFont);
        p.setPen(QColor(255, 255, 255, 225));
        p.drawText(markBox, Qt::AlignCenter, metrics.elidedText(mark, Qt::ElideRight, markBox.width() - 8));
    } else if (f && f->uploadState == model::UploadState::pending) {
        // Only a veil; the spinner over it is the child that refreshOverlay shows.
        p.fillRect(box, toQColor(mediaScrim(0.35)));
    } else if (f && f->uploadState == model::UploadState::failed) {
        p.fillRect(box, toQColor(mediaScrim(0.45)));
        const QFont badgeFont = textFont(11, 600);
        const QFontMetricsF metrics(badgeFont);
        const QString badge = QStringLiteral("Upload failed");
        const QSizeF size(metrics.horizontalAdvance(badge) + 16, metrics.height() + 8);
        // The badge moves up to make room only when the button really shows; alone it is centred.
        const bool withRetry = m_retry && m_retry->isVisible();
        const qreal blockHeight = size.height() + (withRetry ? 6 + m_retry->sizeHint().height() : 0);
        const QRectF badgeBox(box.center().x() - size.width() / 2, box.center().y() - blockHeight / 2, size.width(),
                              size.height());
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(kStatusDanger));
        p.drawRoundedRect(badgeBox, 4, 4);
        p.setFont(badgeFont);
        p.setPen(Qt::white);
        p.drawText(badgeBox, Qt::AlignCenter, badge);
    }
    // The "More" button: a dark disc with the vertical dots.
    p.setClipping(false);
    const QRectF more = moreButtonRect();
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(mediaScrim(0.35)));
    p.drawEllipse(more);
    paintMediaIcon(p, more, MediaIcon::moreVert, Qt::white, 18);
}

void MediaTile::mousePressEvent(QMouseEvent* event)
{
    // Handled before the tap logic: clearing m_pressed keeps the coming release from opening the
    // attachment, and returning early keeps the long-press timer from starting.
    if (event->button() == Qt::LeftButton && moreButtonRect().contains(event->position().toPoint())) {
        m_pressed = false;
        openMenuAt(mapToGlobal(moreButtonRect().bottomLeft()), false);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_longPressFired = false;
        if (!m_longPress) {
            m_longPress = new QTimer(this);
            m_longPress->setSingleShot(true);
            m_longPress->setInterval(kLongPressMs);
            // The flag tells mouseReleaseEvent that the press has been used up, so letting go
            // after the menu does not also open the attachment.
            connect(m_longPress, &QTimer::timeout, this, [this] {
                m_longPressFired = true;
                openMenuAt(mapToGlobal(rect().center()), false);
            });
        }
        m_longPress->start();
    }
    QWidget::mousePressEvent(event);
}

void MediaTile::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_longPress)
        m_longPress->stop();
    // A tap needs a press that began on the tile, no long press since, and a release inside it;
    // dragging off the tile before letting go cancels it.
    const bool tap = m_pressed && !m_longPressFired && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap && canOpen() && m_actions.open) {
        // Goes through the Pressable instead of calling the action directly, so pointer and keys
        // end in the same handler.
        if (Pressable* pressable = Pressable::of(*this))
            pressable->press();
    }
    QWidget::mouseReleaseEvent(event);
}

void MediaTile::contextMenuEvent(QContextMenuEvent* event)
{
    // Passes on whether the request came from the Menu key, as popupRowMenu treats an opening by
    // keyboard separately from one by pointer.
    openMenuAt(event->globalPos(), event->reason() == QContextMenuEvent::Keyboard);
    event->accept();
}

} // namespace kb::ui
