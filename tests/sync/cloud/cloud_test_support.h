// One backend client over a lane of the test backend, with an in-memory key
// store and the authentication events it announced.
#pragma once

#include "support/qt/memory_key_store.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/http_client.h"
#include "sync/cloud/test_backend_lane.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <QList>
#include <QUuid>

#include <memory>
#include <string>
#include <string_view>

namespace kb::test {

/// A row id of this test: the backend's tables are shared by every account
/// and test (of this process and of programs running beside it), and an id
/// another account holds is refused. The process's random part keeps runs
/// apart, the test's name keeps the tests of one process apart.
inline std::string runId(std::string_view name)
{
    static const std::string run = QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString();
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::size_t testHash = test ? std::hash<std::string>{}(std::string(test->test_suite_name()) + "." + test->name()) : 0;
    return std::string(name) + "." + run + "." + QString::number(testHash % 0xFFFFFF, 16).toStdString();
}

inline const QString kPassword = QStringLiteral("correct-horse-7!");

struct ClientRig {
    explicit ClientRig(const cloud::CloudConfig& config, cloud::HttpClientOptions httpOptions = {},
                       cloud::BackendClientOptions options = {}, MemoryKeyStore* sharedStore = nullptr)
        : http(std::move(httpOptions))
        , store(sharedStore ? *sharedStore : ownStore)
        , client(config, http, store, std::move(options))
    {
        QObject::connect(&client, &cloud::BackendClient::authStateChanged,
                         [this](cloud::AuthEvent event) { events.append(event); });
    }

    /// Signs up a fresh account (no e-mail confirmation on the lane) and
    /// gives its session; a failure fails the test.
    cloud::BackendSession signUpFresh(QString* emailOut = nullptr)
    {
        const QString email = TestBackendLane::freshEmail();
        if (emailOut)
            *emailOut = email;
        const auto result = QCoro::waitFor(client.signUp(email, kPassword));
        if (!result || !result.value().session) {
            ADD_FAILURE() << "sign-up failed: " << (result ? "no session" : result.error().text().toStdString());
            return {};
        }
        return *result.value().session;
    }

    cloud::HttpClient http;
    MemoryKeyStore ownStore;
    MemoryKeyStore& store;
    cloud::BackendClient client;
    QList<cloud::AuthEvent> events;
};

} // namespace kb::test

#define KB_REQUIRE_LANE(lane) ASSERT_TRUE((lane).ready()) << (lane).error().toStdString()
