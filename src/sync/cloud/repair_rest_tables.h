// The repair tools' view of the backend tables over the same REST writer the
// upload uses, so a row the diver pushes by hand takes exactly the road of a
// queued upload.
#pragma once

#include "platform/repair/backend_rest_tables.h"

namespace kb::cloud {

class SupabaseRestUploader;

class RepairRestTables : public repair::BackendRestTables {
public:
    explicit RepairRestTables(SupabaseRestUploader& uploader);

    QCoro::Task<repair::RestCallError> upsert(std::string table, util::Json row) override;
    QCoro::Task<repair::RestCallError> update(std::string table, std::string id, util::Json values) override;
    QCoro::Task<repair::RestCallError> remove(std::string table, std::string id) override;

private:
    SupabaseRestUploader& m_uploader;
};

} // namespace kb::cloud
