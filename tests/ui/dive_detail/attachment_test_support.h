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
#include <cstdio>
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

/// A PDF of `pages` A4 pages written byte by byte (Helvetica, each page's
/// number and a frame): a long document costs next to nothing to make, where
/// QPdfWriter under the address sanitizer's allocator takes over a minute for
/// a thousand pages.
inline void writePlainPdf(const std::filesystem::path& path, int pages)
{
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets; // of objects 1, 2, ...
    const auto object = [&pdf, &offsets](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // 1: catalog, 2: page tree, 3: font, then a page and its content per page.
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int page = 0; page < pages; ++page)
        kids += std::to_string(4 + 2 * page) + " 0 R ";
    object("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int page = 1; page <= pages; ++page) {
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents " +
               std::to_string(5 + 2 * (page - 1)) + " 0 R >>");
        const std::string content =
            "BT /F1 48 Tf 180 650 Td (Page " + std::to_string(page) + ") Tj ET 60 182 475 300 re S";
        object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << pdf;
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
