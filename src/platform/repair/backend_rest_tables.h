// The backend's REST tables as the repair tools use them: one row upserted,
// updated or deleted by its id. The cloud backend client implements it; the
// tools never build a request themselves.
#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

#include "util/json.h"

namespace kb::repair {

/// The outcome of one REST call: none when the backend accepted it, else the
/// backend's error text. Calls report failures this way instead of throwing,
/// so an awaiting caller always resumes.
using RestCallError = std::optional<std::string>;

class BackendRestTables {
public:
    virtual ~BackendRestTables() = default;

    /// Upserts `row` (which carries its "id") into `table`.
    virtual QCoro::Task<RestCallError> upsert(std::string table, util::Json row) = 0;
    /// Updates the row of `table` whose column id equals `id` with `values`.
    virtual QCoro::Task<RestCallError> update(std::string table, std::string id, util::Json values) = 0;
    /// Deletes the row of `table` whose column id equals `id`.
    virtual QCoro::Task<RestCallError> remove(std::string table, std::string id) = 0;
};

} // namespace kb::repair
