// What the attachment tests share: a sync database with the attachments
// table in a temporary folder, an uploader and a downloader standing in for
// the transfers (they write the row as the real ones do), and small real
// files (JPEG, PDF, CSV) made on the spot.
#pragma once

#include <QColor>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/sync/powersync_database.h"
#include "support/fake_session_source.h"
#include "support/temp_dir.h"
#include "sync/attachments/attachment_downloader.h"
#include "sync/attachments/attachment_uploader.h"
#include "sync/attachments/upload_failed_exception.h"

namespace kb::test {

/// The attachments table in a fresh sync database.
struct AttachmentStore {
    TempDir dir;
    std::shared_ptr<FakeSessionSource> session = std::make_shared<FakeSessionSource>("diver-1");
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    db::DiveAttachmentsDao dao{*sync, *session};
};

/// Uploads nothing: records each call, optionally waits, then marks the row
/// uploaded (key "objects/<id>") or failed with an UploadFailedException.
class FakeUploader : public attachments::AttachmentUploader {
public:
    struct Call {
        std::string attachmentId;
        std::string diveId;
        std::filesystem::path file;
        std::string mediaType;
    };

    explicit FakeUploader(db::DiveAttachmentsDao& dao)
        : m_dao(dao)
    {
    }

    QCoro::Task<void> upload(std::string attachmentId, std::string diveId, std::filesystem::path file,
                             std::string mediaType) override
    {
        calls.push_back({attachmentId, diveId, file, mediaType});
        ++active;
        maxActive = std::max(maxActive, active);
        if (duringUpload)
            duringUpload(calls.back());
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        --active;
        finish(attachmentId);
    }

    QCoro::Task<void> retry(model::FileAttachment attachment) override
    {
        retries.push_back(attachment.id);
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        finish(attachment.id);
    }

    std::vector<Call> calls;
    std::vector<std::string> retries;
    int active = 0;
    int maxActive = 0;
    std::chrono::milliseconds delay{0};
    std::function<void(const Call&)> duringUpload;
    /// (message, cause) of the next failures; none uploads.
    std::optional<std::pair<std::string, std::string>> failWith;

private:
    void finish(const std::string& id)
    {
        if (failWith) {
            m_dao.markUploadFailed(id);
            throw attachments::UploadFailedException(failWith->first, failWith->second);
        }
        m_dao.markUploaded(id, "0123abcd", "objects/" + id);
    }

    db::DiveAttachmentsDao& m_dao;
};

/// Serves files by object key from a map; a missing key fails.
class FakeDownloader : public attachments::AttachmentDownloader {
public:
    QCoro::Task<std::filesystem::path> fetch(std::string objectKey) override
    {
        fetched.push_back(objectKey);
        const auto wait = delays.count(objectKey) ? delays.at(objectKey) : delay;
        if (wait.count() > 0)
            co_await QCoro::sleepFor(wait);
        const auto it = files.find(objectKey);
        if (it == files.end())
            throw std::runtime_error("object not found: " + objectKey);
        co_return it->second;
    }

    std::map<std::string, std::filesystem::path> files;
    std::vector<std::string> fetched;
    std::chrono::milliseconds delay{0};
    std::map<std::string, std::chrono::milliseconds> delays;
};

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

/// A JPEG of a gradient from `top` to a deep blue with a sand-coloured band.
inline void writeJpeg(const std::filesystem::path& path, int width = 800, int height = 600,
                      QColor top = QColor(0x1E, 0x88, 0xE5))
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, QColor(0x0D, 0x2B, 0x45));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(0, height * 3 / 4, width, height / 4), QColor(0xD8, 0xC3, 0x8E));
    painter.end();
    image.save(QString::fromStdString(path.string()), "JPG", 85);
}

/// A PDF of `pages` A4 pages, each with its number written large.
inline void writePdf(const std::filesystem::path& path, int pages = 2)
{
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            writer.newPage();
        painter.setFont(QFont(QStringLiteral("Inter"), 48));
        painter.drawText(QRect(0, 0, 595, 300), Qt::AlignCenter, QStringLiteral("Page %1").arg(page));
        painter.drawRect(QRect(60, 360, 475, 300));
    }
}

inline model::EpochMillis epochMs(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

inline model::FileAttachment fileRow(const std::string& id, const std::string& diveId, const std::string& mime,
                                     model::UploadState state, std::int64_t order,
                                     std::optional<std::string> name = std::nullopt)
{
    model::FileAttachment f;
    f.id = id;
    f.parentId = diveId;
    f.displayOrder = order;
    f.createdAt = epochMs(1709802300000 + order * 1000);
    f.storageKey = state == model::UploadState::uploaded ? "objects/" + id : "pending:" + id;
    f.mimeType = mime;
    f.sizeBytes = 1536;
    f.originalFilename = std::move(name);
    f.uploadState = state;
    return f;
}

} // namespace kb::test
