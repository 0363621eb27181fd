// One square tile of the Media tab: a file (an image, or a document icon
// with its name) or a web link (its site icon and title), with the upload
// state over it and a menu of Open, Edit and Delete.
#pragma once

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "data/models/dive_attachment.h"
#include "ui/dive_detail/media_icons.h"

class QMenu;
class QPushButton;
class QTimer;

namespace kb::ui {

class BusySpinner;
class FaviconLoader;

/// Gives the local file behind a storage key (fetching it when needed).
using AttachmentFileLoader = std::function<QCoro::Task<std::filesystem::path>(std::string storageKey)>;

/// The icon of a document tile for a media type (case does not matter).
[[nodiscard]] MediaIcon iconForMime(const QString& mediaType);

/// The host of `url` when it parses and has one.
[[nodiscard]] std::optional<QString> domainOf(const std::string& url);

/// The label of a document tile: the last path component of the original
/// file name, else the trimmed title, else "File".
[[nodiscard]] QString documentLabel(const model::FileAttachment& file);

class MediaTile : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> open;
        std::function<void()> edit;
        std::function<void()> remove;
        /// Given only for a file whose upload failed.
        std::function<void()> retry;
    };

    /// What the picture of an image tile shows.
    enum class PictureState { placeholder, loading, loaded };

    /// `favicons` may be null (no site icons).
    explicit MediaTile(FaviconLoader* favicons, QWidget* parent = nullptr);
    ~MediaTile() override;

    /// Shows `attachment`. The picture is loaded again only when the storage
    /// key or the loader changed; `loader` is used for uploaded files and
    /// for files kept on this computer (`keptLocally`: not uploaded, with a
    /// copy here), which show their picture, open on a tap and carry the
    /// mark "On this computer" instead of an upload state.
    void setAttachment(const model::DiveAttachment& attachment, std::shared_ptr<const AttachmentFileLoader> loader,
                       Actions actions, bool keptLocally = false);
    [[nodiscard]] bool keptLocally() const { return m_keptLocally; }
    /// The mark of a file kept on this computer.
    static constexpr const char* kKeptLocallyText = "On this computer";

    [[nodiscard]] const model::DiveAttachment& attachment() const { return m_attachment; }
    [[nodiscard]] bool isImage() const;
    /// A tap opens: always for links, for uploaded files and for files kept
    /// on this computer.
    [[nodiscard]] bool canOpen() const;
    /// The menu's entries, in order ("Open" only when a tap opens).
    [[nodiscard]] QStringList menuEntries() const;
    /// Runs the entry of the menu with this text.
    void runMenuEntry(const QString& entry);
    /// Builds the menu the "More" button and a press-and-hold show.
    [[nodiscard]] QMenu* buildMenu(QWidget* parent);

    [[nodiscard]] PictureState pictureState() const { return m_pictureState; }
    [[nodiscard]] const QImage& picture() const { return m_picture; }
    [[nodiscard]] int picturesRequested() const { return m_picturesRequested; }
    [[nodiscard]] bool hasFavicon() const { return !m_favicon.isNull(); }
    [[nodiscard]] QString mainLabel() const;
    [[nodiscard]] QString secondLabel() const;

    /// How long a press must be held to open the menu.
    static constexpr int kLongPressMs = 500;

Q_SIGNALS:
    /// A picture or site icon arrived (or failed) for the current key.
    void pictureSettled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void startPictureLoad();
    QCoro::Task<void> loadPicture(quint64 generation, std::string key, std::shared_ptr<const AttachmentFileLoader> loader);
    void startFaviconLoad();
    QCoro::Task<void> loadFavicon(quint64 generation, QString host);
    /// Opens the tile's menu at `global`, inside the window; `byKeyboard`:
    /// a key asked for it, so its first line is lit and the tile has the
    /// keys back, ringed, once it closes.
    void openMenuAt(const QPoint& global, bool byKeyboard);
    void placeChildren();
    void refreshOverlay();
    [[nodiscard]] const model::FileAttachment* file() const;
    /// Where the painted "More" button sits: 28 px, 2 px from top and right.
    [[nodiscard]] QRect moreButtonRect() const;
    QPushButton* retryButton();
    BusySpinner* spinner(BusySpinner*& slot, const char* name);

    FaviconLoader* m_favicons;
    model::DiveAttachment m_attachment;
    Actions m_actions;
    bool m_keptLocally = false;
    std::shared_ptr<const AttachmentFileLoader> m_loader;
    std::string m_pictureKey;
    bool m_hasPictureKey = false;
    quint64 m_pictureGeneration = 0;
    PictureState m_pictureState = PictureState::placeholder;
    QImage m_picture;
    int m_picturesRequested = 0;
    std::optional<QString> m_faviconHost;
    quint64 m_faviconGeneration = 0;
    QImage m_favicon;

    QPushButton* m_retry = nullptr;
    BusySpinner* m_uploadSpinner = nullptr;
    BusySpinner* m_pictureSpinner = nullptr;
    QTimer* m_longPress = nullptr;
    bool m_longPressFired = false;
    bool m_pressed = false;
};

} // namespace kb::ui
