// Deletes what the signed-in account keeps in the cloud: one implementation
// removes the stored attachment objects, another the account's backend rows.
// The reset of the local data calls both when the diver asks for it.
#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace kb::repair {

class AccountDataWiper {
public:
    virtual ~AccountDataWiper() = default;

    /// Wipes everything of the signed-in account that this wiper owns; does
    /// nothing when nobody is signed in. Gives the error text of a failure,
    /// none on success.
    virtual QCoro::Task<std::optional<std::string>> wipeAllForCurrentUser() = 0;
};

} // namespace kb::repair
