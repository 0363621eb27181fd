// One signed-in account on a lane of the test backend, with the attachment
// services over real files: a sync database and a preferences file in a
// temporary folder and a cache folder of their own.
#pragma once

#include "sync/cloud/cloud_test_support.h"

#include <QFile>
#include <QJsonDocument>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "sync/attachments/attachment_services.h"
#include "sync/cloud/supabase_auth_session_source.h"

namespace kb::test {

/// The text of the exception a task ends with, or "<no failure>".
template <typename T>
std::string failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Bytes that differ from one position to the next.
inline std::string patternBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

struct AttachmentRig {
    explicit AttachmentRig(std::int64_t cacheCap = attachments::AttachmentCache::kDefaultCapBytes,
                           const QJsonObject& switches = {})
        : lane(switches)
    {
        if (!lane.ready())
            return;
        client = std::make_unique<ClientRig>(lane.config());
        session = client->signUpFresh();
        sessions = std::make_unique<cloud::SupabaseAuthSessionSource>(client->client);
        dao = std::make_unique<db::DiveAttachmentsDao>(*sync, *sessions);
        services = std::make_unique<attachments::AttachmentServices>(
            signerUrl(), *sessions, *dao, preferences, cacheCap, [this] { return dir.path() / "cache"; });
    }

    [[nodiscard]] QString signerUrl() const { return lane.config().backendUrl; }
    [[nodiscard]] std::string userId() const { return session.user.id.toStdString(); }

    /// A pending file row as the Media tab stores it before the upload.
    model::FileAttachment insertPending(const std::string& id, const std::string& diveId = "dive-1")
    {
        model::FileAttachment file;
        file.id = id;
        file.parentId = diveId;
        file.storageKey = "pending:" + id;
        file.mimeType = "image/jpeg";
        file.uploadState = model::UploadState::pending;
        dao->insertFile(file);
        return file;
    }

    [[nodiscard]] model::FileAttachment row(const std::string& id)
    {
        return std::get<model::FileAttachment>(*dao->get(id));
    }

    /// Lane requests whose path contains `part`.
    [[nodiscard]] int requestsTo(const QString& part) const { return lane.countRequests(part); }

    TestBackendLane lane;
    TempDir dir;
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    PreferencesStore preferences{QString::fromStdString(dir.file("preferences.json").string())};
    std::unique_ptr<ClientRig> client;
    cloud::BackendSession session;
    std::unique_ptr<cloud::SupabaseAuthSessionSource> sessions;
    std::unique_ptr<db::DiveAttachmentsDao> dao;
    std::unique_ptr<attachments::AttachmentServices> services;
};

} // namespace kb::test

#define KB_REQUIRE_RIG(rig) KB_REQUIRE_LANE((rig).lane)
