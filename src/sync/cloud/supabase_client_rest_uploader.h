// The REST writer over the backend client: the connector's uploader, and
// through `RepairRestTables` the settings repair tools' tables.
#pragma once

#include "sync/cloud/supabase_rest_uploader.h"

namespace kb::cloud {

class BackendClient;

class SupabaseClientRestUploader : public SupabaseRestUploader {
public:
    explicit SupabaseClientRestUploader(BackendClient& client);

    QCoro::Task<BackendResult<void>> upsert(QString table, QJsonObject row) override;
    QCoro::Task<BackendResult<void>> remove(QString table, QString id) override;
    QCoro::Task<BackendResult<void>> update(QString table, QString id, QJsonObject values) override;

private:
    BackendClient& m_client;
};

} // namespace kb::cloud
