// What the site and buddy tests start from: a sync database in a temporary
// folder with the real annotation data access object, dives placed on
// local calendar dates (the zone is one where UTC dates differ), a settings
// store on a temporary file and a themed window.
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/models/dive_annotation.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/fake_session_source.h"
#include "support/qt/screenshot.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "ui/themed_host.h"

namespace kb::test {

class SitesTestBase : public testing::Test {
protected:
    SitesTestBase()
        : store(QString::fromStdString(dir.file("prefs.json").string()))
        , settings(store)
    {
    }

    /// Epoch seconds of a local wall-clock time ("2024-01-02 00:30").
    static std::int64_t local(const char* text)
    {
        return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"))
            .toSecsSinceEpoch();
    }

    /// A live dive starting at `start` with a site and buddies.
    void dive(const std::string& id, std::int64_t start, std::optional<std::string> site,
              std::optional<double> lat = std::nullopt, std::optional<double> lon = std::nullopt,
              std::vector<std::string> buddies = {})
    {
        sync->execute("INSERT INTO dives (id, start_time) VALUES (?, ?)", {id, start});
        model::DiveAnnotation annotation(id, model::EpochMillis{}, model::EpochMillis{});
        annotation.siteName = std::move(site);
        annotation.siteLatitude = lat;
        annotation.siteLongitude = lon;
        annotation.buddies = std::move(buddies);
        ++nowMs;
        annotations.upsert(annotation);
    }

    [[nodiscard]] std::int64_t count(const std::string& sql)
    {
        return sync->get(sql).integer("n");
    }

    static void settle(int rounds = 3)
    {
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents();
    }

    // Auckland: midday UTC is already the next day here.
    ScopedTimeZone zone{"Pacific/Auckland"};
    TempDir dir;
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    FakeSessionSource session{"user-1"};
    std::int64_t nowMs = 1718000000000;
    db::DiveAnnotationsDao annotations{*sync, session, [this] { return nowMs; }};
    PreferencesStore store;
    SettingsNotifier settings;
    ThemedHost host;
};

} // namespace kb::test
