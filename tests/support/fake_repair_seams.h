// Stand-ins for the repair tools' cloud and platform seams: a backend that
// records every REST call and refuses the ids it is told to, account wipers
// that note when they ran, and a share sheet that records what it was given.
#pragma once

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/repair/account_data_wiper.h"
#include "platform/repair/backend_rest_tables.h"
#include "platform/repair/share_service.h"

namespace kb::test {

struct RestCall {
    std::string kind; ///< "upsert", "update" or "delete"
    std::string table;
    std::string id;
    util::Json body;
};

class FakeBackendRestTables : public repair::BackendRestTables {
public:
    std::vector<RestCall> calls;
    std::set<std::string> refuse;
    std::string refusal = "duplicate key value violates unique constraint\nDETAIL: more";

    QCoro::Task<repair::RestCallError> upsert(std::string table, util::Json row) override
    {
        const std::string id = row.value("id", std::string());
        return answer({"upsert", std::move(table), id, std::move(row)});
    }
    QCoro::Task<repair::RestCallError> update(std::string table, std::string id, util::Json values) override
    {
        return answer({"update", std::move(table), std::move(id), std::move(values)});
    }
    QCoro::Task<repair::RestCallError> remove(std::string table, std::string id) override
    {
        return answer({"delete", std::move(table), std::move(id), {}});
    }

private:
    QCoro::Task<repair::RestCallError> answer(RestCall call)
    {
        const bool refused = refuse.count(call.id) > 0;
        calls.push_back(std::move(call));
        // Through a local of the result type (QCoro moves from what it is
        // handed, so never the kept refusal itself).
        repair::RestCallError result;
        if (refused)
            result = refusal;
        co_return result;
    }
};

class FakeAccountWiper : public repair::AccountDataWiper {
public:
    FakeAccountWiper(std::string name, std::vector<std::string>* order)
        : m_name(std::move(name))
        , m_order(order)
    {
    }

    std::optional<std::string> error;
    std::function<void()> probe; ///< runs when the wiper is called

    QCoro::Task<std::optional<std::string>> wipeAllForCurrentUser() override
    {
        m_order->push_back(m_name);
        if (probe)
            probe();
        co_return std::optional<std::string>(error);
    }

private:
    std::string m_name;
    std::vector<std::string>* m_order;
};

class FakeShareService : public repair::ShareService {
public:
    std::vector<std::tuple<std::filesystem::path, QString, QString>> shared;

    QCoro::Task<std::optional<QString>> shareFile(std::filesystem::path file, QString subject, QString text) override
    {
        shared.emplace_back(std::move(file), std::move(subject), std::move(text));
        co_return std::nullopt;
    }
};

} // namespace kb::test
