// REST tables and procedures against the test backend: upsert merging,
// update and delete by id (ids with ":" and "+"), procedure JSON, the codes
// of real constraint violations, a body-less 503, a dropped connection, an
// expired token, and the owner-only rules.
#include "sync/cloud/cloud_test_support.h"

#include <QJsonArray>

namespace kb::test {
namespace {

using cloud::BackendError;

QJsonArray rowsOf(ClientRig& rig, const QString& table, const QString& id)
{
    const auto rows = QCoro::waitFor(rig.client.select(table, QStringLiteral("id"), id));
    if (!rows) {
        // Records the failed select, since the empty array returned next would otherwise look like
        // a row that is not there.
        ADD_FAILURE() << rows.error().text().toStdString();
        return {};
    }
    return rows.value();
}

TEST(BackendRest, UpsertTwiceMergesAndUpdateAndDeleteFindTheRowById)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    const QString owner = rig.signUpFresh().user.id;

    // In a query string a bare "+" is read as a space, so an unencoded a+b:0 would be looked up as
    // "a b:0" and the update and delete would miss the row.
    for (const QString& id : {QStringLiteral("dc_1234abcd:2"), QStringLiteral("a+b:0")}) {
        SCOPED_TRACE(id.toStdString());
        const auto first = QCoro::waitFor(rig.client.upsert(
            QStringLiteral("cylinders"),
            QJsonObject{{"id", id}, {"owner_id", owner}, {"label", "Left 11"}, {"volume_liters", 11.1}}));
        // The text after << is evaluated only when the assertion fails, so error() is not called
        // on a successful result.
        ASSERT_TRUE(first) << first.error().text().toStdString();
        // The second upsert names fewer columns: the others keep their values.
        const auto second = QCoro::waitFor(rig.client.upsert(
            QStringLiteral("cylinders"), QJsonObject{{"id", id}, {"owner_id", owner}, {"label", "Right 11"}}));
        ASSERT_TRUE(second) << second.error().text().toStdString();
        QJsonArray rows = rowsOf(rig, QStringLiteral("cylinders"), id);
        // One row, not two: the second upsert changed the existing row. Its label is the new one,
        // and volume_liters keeps the 11.1 that just the first upsert named.
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.at(0)["id"].toString(), id);
        EXPECT_EQ(rows.at(0)["label"].toString(), QStringLiteral("Right 11"));
        EXPECT_DOUBLE_EQ(rows.at(0)["volume_liters"].toDouble(), 11.1);

        ASSERT_TRUE(QCoro::waitFor(rig.client.update(QStringLiteral("cylinders"), QJsonObject{{"notes", "O2 clean"}},
                                                     QStringLiteral("id"), id)));
        rows = rowsOf(rig, QStringLiteral("cylinders"), id);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.at(0)["notes"].toString(), QStringLiteral("O2 clean"));

        ASSERT_TRUE(QCoro::waitFor(rig.client.remove(QStringLiteral("cylinders"), QStringLiteral("id"), id)));
        EXPECT_TRUE(rowsOf(rig, QStringLiteral("cylinders"), id).isEmpty());
    }
    // Sent percent-encoded: "+" as %2B, ":" as %3A; upserts merge on id.
    const QJsonArray requests = lane.requests();
    // The id appears in the path of selects, updates and deletes, while an upsert carries it in
    // its body. One path with the encoded form is enough to set this.
    bool sawPlus = false;
    for (const QJsonValue& request : requests) {
        const QString path = request["path"].toString();
        sawPlus = sawPlus || path.contains(QStringLiteral("id=eq.a%2Bb%3A0"));
        // The POSTs to this table are the upserts. They need both the conflict column and the
        // merge preference; without merging, the second upsert of an id would fail as a duplicate
        // key.
        if (request["method"].toString() == "POST" && path.contains(QStringLiteral("/rest/v1/cylinders"))) {
            EXPECT_TRUE(path.endsWith(QStringLiteral("?on_conflict=id"))) << path.toStdString();
            EXPECT_TRUE(request["prefer"].toString().contains(QStringLiteral("resolution=merge-duplicates")));
        }
    }
    EXPECT_TRUE(sawPlus);
}

TEST(BackendRest, InsertAndProceduresCarryJson)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    const QString owner = rig.signUpFresh().user.id;

    // Mixes a number, a boolean, and a list that holds a null, so comparing the whole object shows
    // that types and nesting survive both ways. The "+" and "&" in the note would be damaged if
    // arguments were sent as form text.
    const QJsonObject payload{{"dives", 3}, {"mock", false}, {"list", QJsonArray{1, "x", QJsonValue::Null}}};
    const auto echoed = QCoro::waitFor(
        rig.client.rpc(QStringLiteral("echo_args"), QJsonObject{{"payload", payload}, {"note", "a+b & c"}}));
    ASSERT_TRUE(echoed) << echoed.error().text().toStdString();
    EXPECT_EQ(echoed.value()["payload"].toObject(), payload);
    EXPECT_EQ(echoed.value()["note"].toString(), QStringLiteral("a+b & c"));
    // The arguments name no user, so the backend must have taken this id from the token sent with
    // the call.
    EXPECT_EQ(echoed.value()["uid"].toString(), owner);

    const auto health = QCoro::waitFor(rig.client.rpc(QStringLiteral("sync_health_check"), {}));
    ASSERT_TRUE(health) << health.error().text().toStdString();
    ASSERT_TRUE(health.value().isArray());
    EXPECT_EQ(health.value().toArray().at(0)["slot_name"].toString(), QStringLiteral("keelbright_sync"));

    const auto inserted =
        QCoro::waitFor(rig.client.insert(QStringLiteral("usage_events"),
                                         QJsonObject{{"owner_id", owner},
                                                     {"event_name", "session_started"},
                                                     {"properties", QJsonObject{{"platform", "linux"}}}}));
    EXPECT_TRUE(inserted) << inserted.error().text().toStdString();
    // The insert names no id, so the event is looked up by owner. The account is new, which is why
    // exactly one row is expected.
    const auto events =
        QCoro::waitFor(rig.client.select(QStringLiteral("usage_events"), QStringLiteral("owner_id"), owner));
    ASSERT_TRUE(events);
    ASSERT_EQ(events.value().size(), 1);
    EXPECT_EQ(events.value().at(0)["properties"].toObject()["platform"].toString(), QStringLiteral("linux"));

    // An unknown procedure comes back as an error result with status 404, not as an empty answer.
    const auto missing = QCoro::waitFor(rig.client.rpc(QStringLiteral("no_such_function"), {}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().httpStatus(), 404);
}

TEST(BackendRest, ConstraintViolationsCarryTheirSqlState)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    const QString owner = rig.signUpFresh().user.id;
    // Takes serial 4242 for this account, so that the 23505 case below collides with it. This row
    // is really stored and gets a fresh id; the rows in the cases are meant to be refused, so
    // fixed ids do for them.
    ASSERT_TRUE(QCoro::waitFor(rig.client.upsert(QStringLiteral("dive_computers"),
                                                 QJsonObject{{"id", TestBackendLane::freshId(QStringLiteral("dc"))}, {"owner_id", owner}, {"serial", 4242}})));

    struct Case {
        const char* code;
        const char* table;
        QJsonObject row;
    };
    // Each row breaks one rule: a samples id without a dive, a serial already taken, a missing
    // label, a rating of 9 outside the allowed range, a label of 65 characters that is too long, a
    // slot number too large for its column, and text where a number belongs.
    const QList<Case> cases{
        {"23503", "dive_samples", {{"id", "no-such-dive"}, {"owner_id", owner}, {"sample_count", 1}}},
        {"23505", "dive_computers", {{"id", "dc-2"}, {"owner_id", owner}, {"serial", 4242}}},
        {"23502", "cylinders", {{"id", "cyl-no-label"}, {"owner_id", owner}}},
        {"23514", "dive_annotations", {{"id", "ann-1"}, {"owner_id", owner}, {"rating", 9}}},
        {"22001", "cylinders", {{"id", "cyl-long"}, {"owner_id", owner}, {"label", QString(65, QLatin1Char('x'))}}},
        {"22003", "oxygen_cells", {{"id", "cell-1"}, {"owner_id", owner}, {"slot", 99999999999.0}}},
        {"22P02", "dive_annotations", {{"id", "ann-2"}, {"owner_id", owner}, {"rating", "five"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto result = QCoro::waitFor(rig.client.upsert(QString::fromLatin1(c.table), c.row));
        ASSERT_FALSE(result);
        const BackendError& error = result.error();
        // The code must be the database's own five-character state and not the HTTP status,
        // because callers tell these refusals apart by it.
        EXPECT_TRUE(error.isRest());
        EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
        EXPECT_TRUE(error.sentWithUserToken());
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_TRUE(error.text().contains(error.message()));
        EXPECT_TRUE(error.text().contains(QStringLiteral("code: ") + c.code)) << error.text().toStdString();
    }
    // The foreign-key violation says which key is missing.
    const auto orphan = QCoro::waitFor(
        rig.client.upsert(QStringLiteral("dive_samples"), QJsonObject{{"id", "no-such-dive"}, {"owner_id", owner}}));
    ASSERT_FALSE(orphan);
    EXPECT_TRUE(orphan.error().details().contains(QStringLiteral("dives")));
    // A duplicate key is answered with 409 too, so the status alone cannot tell a missing parent
    // from a taken value. The code can.
    EXPECT_EQ(orphan.error().httpStatus(), 409);
}

TEST(BackendRest, AnswersWithoutCodesGiveTheStatusAndDropsAreNoRestError)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    const QString owner = rig.signUpFresh().user.id;
    const QJsonObject row{{"id", TestBackendLane::freshId(QStringLiteral("cyl"))}, {"owner_id", owner}, {"label", "x"}};

    // No code is configured, so the error has to fall back on the status: code() is "503" as text
    // and httpStatus() is 503 as a number.
    lane.configure(QJsonObject{{"fail_status", 503}, {"fail_count", 1}});
    const auto unavailable = QCoro::waitFor(rig.client.upsert(QStringLiteral("cylinders"), row));
    ASSERT_FALSE(unavailable);
    EXPECT_TRUE(unavailable.error().isRest());
    EXPECT_EQ(unavailable.error().code(), QStringLiteral("503"));
    EXPECT_EQ(unavailable.error().httpStatus(), 503);

    // The connection dropped before an answer (Qt resends once on a reused
    // connection, so drop both): a transport failure.
    lane.configure(QJsonObject{{"drop_at_request", lane.requests().size() + 1}, {"drop_count", 2}});
    const auto dropped = QCoro::waitFor(rig.client.upsert(QStringLiteral("cylinders"), row));
    ASSERT_FALSE(dropped);
    // With no answer there is no status and no code. The kind is what separates this from a
    // refusal, and the client cannot tell from it whether the backend got the row.
    EXPECT_EQ(dropped.error().kind(), BackendError::Kind::Transport);
    EXPECT_TRUE(dropped.error().code().isEmpty());
    EXPECT_EQ(dropped.error().httpStatus(), 0);

    // And the next request goes through again.
    EXPECT_TRUE(QCoro::waitFor(rig.client.upsert(QStringLiteral("cylinders"), row)));
}

TEST(BackendRest, AnExpiredTokenIsRefusedWith401)
{
    // With a lifetime of 0 the token has expired by the time it is issued. Sign-up still succeeds,
    // so the upsert below goes out with a token that is already too old.
    TestBackendLane lane(QJsonObject{{"token_lifetime_s", 0}});
    KB_REQUIRE_LANE(lane);
    ClientRig rig(lane.config());
    const QString owner = rig.signUpFresh().user.id;
    const auto result = QCoro::waitFor(rig.client.upsert(
        QStringLiteral("cylinders"), QJsonObject{{"id", "cyl-late"}, {"owner_id", owner}, {"label", "x"}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), QStringLiteral("401"));
    EXPECT_EQ(result.error().httpStatus(), 401);
    // The request did carry a user token. This tells an expired session from a call made without
    // one, which ThePublicKeyAloneIsRefused also sees answered with status 401.
    EXPECT_TRUE(result.error().sentWithUserToken());
}

TEST(BackendRest, RowsBelongToTheirOwnerOnly)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    ClientRig alice(lane.config());
    ClientRig bob(lane.config());
    const QString aliceId = alice.signUpFresh().user.id;
    const QString bobId = bob.signUpFresh().user.id;
    // The new account's id is part of the row's id, so the row cannot collide with one left by an
    // earlier run.
    const QString id = QStringLiteral("cyl-alice-") + aliceId;
    ASSERT_TRUE(QCoro::waitFor(alice.client.upsert(
        QStringLiteral("cylinders"), QJsonObject{{"id", id}, {"owner_id", aliceId}, {"label", "Alice"}})));

    // A row of another owner is hidden, not refused: the select succeeds and returns an empty
    // list.
    EXPECT_TRUE(rowsOf(bob, QStringLiteral("cylinders"), id).isEmpty());
    const auto byOwner =
        QCoro::waitFor(bob.client.select(QStringLiteral("cylinders"), QStringLiteral("owner_id"), aliceId));
    ASSERT_TRUE(byOwner);
    EXPECT_TRUE(byOwner.value().isEmpty());

    // Taking the row over by upserting its id as Bob fails.
    const auto takeOver = QCoro::waitFor(
        bob.client.upsert(QStringLiteral("cylinders"), QJsonObject{{"id", id}, {"owner_id", bobId}, {"label", "Bob"}}));
    // Bob names himself as owner here, which is allowed for a new row, but the id leads to Alice's
    // existing row. The next attempt names Alice as owner, which Bob may not do for any row.
    ASSERT_FALSE(takeOver);
    EXPECT_EQ(takeOver.error().code(), QStringLiteral("42501"));
    // Writing it with Alice's owner id fails too.
    const auto forged = QCoro::waitFor(bob.client.upsert(
        QStringLiteral("cylinders"), QJsonObject{{"id", id}, {"owner_id", aliceId}, {"label", "Bob"}}));
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().code(), QStringLiteral("42501"));

    // Bob's update and delete of it find nothing and change nothing.
    EXPECT_TRUE(QCoro::waitFor(
        bob.client.update(QStringLiteral("cylinders"), QJsonObject{{"label", "Bob"}}, QStringLiteral("id"), id)));
    // Success does not mean that a row was changed or deleted; a request that matches nothing
    // succeeds as well. That is why the row is read again through Alice below.
    EXPECT_TRUE(QCoro::waitFor(bob.client.remove(QStringLiteral("cylinders"), QStringLiteral("id"), id)));
    const QJsonArray rows = rowsOf(alice, QStringLiteral("cylinders"), id);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0)["label"].toString(), QStringLiteral("Alice"));
}

TEST(BackendRest, ThePublicKeyAloneIsRefused)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    // Signed in just to get the id of a real account, so the refusals below do not come from an
    // owner that does not exist.
    ClientRig signedIn(lane.config());
    const QString owner = signedIn.signUpFresh().user.id;
    // This client never signs in, so its requests carry the public key and no user token.
    ClientRig anonymous(lane.config());

    const auto read =
        QCoro::waitFor(anonymous.client.select(QStringLiteral("cylinders"), QStringLiteral("owner_id"), owner));
    const auto write = QCoro::waitFor(anonymous.client.upsert(
        QStringLiteral("cylinders"), QJsonObject{{"id", "anon"}, {"owner_id", owner}, {"label", "x"}}));
    const auto call = QCoro::waitFor(anonymous.client.rpc(QStringLiteral("sync_health_check"), {}));
    ASSERT_FALSE(read);
    ASSERT_FALSE(write);
    ASSERT_FALSE(call);
    // Unlike Bob's select, which gave an empty list, a read without a user is an error. The code
    // is 42501 where an expired token gives "401", although the HTTP status is 401 in both cases.
    for (const BackendError* error : {&read.error(), &write.error(), &call.error()}) {
        EXPECT_EQ(error->code(), QStringLiteral("42501"));
        EXPECT_EQ(error->httpStatus(), 401);
        EXPECT_FALSE(error->sentWithUserToken());
    }
}

} // namespace
} // namespace kb::test
