// The Media tab of a dive: its attachments as a grid of square tiles with
// their upload state, an error banner, and the actions add file, add link,
// open, edit, delete with undo and retry. It follows the dive's attachment
// state holder, which it neither owns nor disposes.
#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/models/dive_attachment.h"
#include "ui/dive_detail/media_tile.h"
#include "ui/dive_detail/picked_attachment_file.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kb::ui {

class DiveAttachmentsNotifier;
class FaviconLoader;

/// Columns of the tile grid for the width the tab has: 2 up to 600 px, 3 up
/// to 900, 4 up to 1200, 6 above (each bound inclusive).
[[nodiscard]] int mediaGridColumns(int width);

/// "· 1 item", "· 2 items".
[[nodiscard]] QString mediaCountText(std::size_t count);

/// The square tiles in rows, 8 px apart; as tall as its rows.
class MediaGrid : public QWidget {
    Q_OBJECT

public:
    static constexpr int kGap = 8;
    explicit MediaGrid(QWidget* parent = nullptr);

    void setTiles(const std::vector<MediaTile*>& tiles);
    [[nodiscard]] const std::vector<MediaTile*>& tiles() const { return m_tiles; }
    [[nodiscard]] int columns() const { return mediaGridColumns(width()); }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    std::vector<MediaTile*> m_tiles;
};

class DiveMediaTab : public QWidget {
    Q_OBJECT

public:
    /// Asks the diver for files; none when backed out.
    using PickFiles = std::function<QCoro::Task<std::optional<std::vector<PickedAttachmentFile>>>(QWidget* context)>;
    /// Opens one attachment (the detail screen's opener).
    using OpenAttachment = std::function<QCoro::Task<void>(model::DiveAttachment attachment)>;

    /// `loadFile` is empty when the screen has no downloader: image tiles
    /// then keep their placeholder. `favicons` may be null.
    DiveMediaTab(DiveAttachmentsNotifier& notifier, PickFiles pick, OpenAttachment open, AttachmentFileLoader loadFile,
                 FaviconLoader* favicons, QWidget* parent = nullptr);
    ~DiveMediaTab() override;

    [[nodiscard]] MediaGrid* grid() const { return m_grid; }
    /// The tile of an attachment id, or null.
    [[nodiscard]] MediaTile* tileFor(const std::string& id) const;

    /// The actions, also reachable from tests.
    QCoro::Task<void> addFiles();
    QCoro::Task<void> addLink();
    QCoro::Task<void> edit(model::DiveAttachment attachment);
    QCoro::Task<void> remove(model::DiveAttachment attachment);
    QCoro::Task<void> retry(model::DiveAttachment attachment);

    /// How long the "Attachment deleted" bar shows its UNDO (longer while
    /// the focus is in it).
    static constexpr int kUndoBarMs = 5000;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void fitBanner();

    QPointer<DiveAttachmentsNotifier> m_notifier;
    PickFiles m_pick;
    OpenAttachment m_open;
    std::shared_ptr<const AttachmentFileLoader> m_loadFile;
    FaviconLoader* m_favicons;

    QLabel* m_count = nullptr;
    QProgressBar* m_loading = nullptr;
    QFrame* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    MediaGrid* m_grid = nullptr;
    QWidget* m_gridGap = nullptr;
    QPushButton* m_addFile = nullptr;
    QPushButton* m_addLink = nullptr;
    std::map<std::string, MediaTile*> m_tiles;
};

} // namespace kb::ui
