// Deletes every row of the signed-in account from the backend's synced
// tables, children before parents, one table at a time. The reset tool runs
// it when the diver asks to delete the cloud data too.
#pragma once

#include "platform/repair/account_data_wiper.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace kb::cloud {

class CloudOwnerDeleter;

class CloudDataWiper : public repair::AccountDataWiper {
public:
    /// The tables in the order they are emptied. dive_merge_links points at
    /// dives, so it goes right before them: left in place, the dives delete
    /// would be refused for every account with merged dives. dive_plans
    /// keep their rows.
    static constexpr std::array<std::string_view, 13> kWipeOrder{
        "dive_attachments", "dive_annotations", "pressure_mappings", "dive_cylinders", "dive_bailout_carry",
        "dive_samples",     "dive_merge_links", "dives",             "gas_analyses",   "cylinders",
        "oxygen_cells",     "scrubber_sessions", "dive_computers"};

    using UserIdGetter = std::function<std::optional<QString>()>;

    CloudDataWiper(std::shared_ptr<CloudOwnerDeleter> deleter, UserIdGetter currentUserId);

    /// Signed out: nothing is sent. Otherwise one delete per table in order;
    /// the first failure ends the wipe (the tables after it keep their rows)
    /// and is answered as its text.
    QCoro::Task<std::optional<std::string>> wipeAllForCurrentUser() override;

private:
    std::shared_ptr<CloudOwnerDeleter> m_deleter;
    UserIdGetter m_currentUserId;
};

} // namespace kb::cloud
