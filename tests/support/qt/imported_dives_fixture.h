// A dive log that went through the real import: temporary databases with the
// data access objects over them, an ImportNotifier over those, and by default
// the eight dives of the simulated dive computer (711 to 718) imported
// through it without pauses. Screens and state holders that read dives
// (list, detail, annotations, attachments) start from here:
//
//     kb::test::ImportedDivesFixture log;            // eight dives stored
//     db::DiveDao& dives = log.diveDao();
//     auto dive = dives.getDive(log.diveIdOf(711));
//
// Header-only, so that only the test programs that use it (the services and
// screens) need the import flow's layer. Needs a Q(Core)Application.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db/app_database.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/import_state_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/models/dive.h"
#include "platform/usage/usage_tracker.h"
#include "shearwater/ble/mock_ble_transport.h"
#include "shearwater/import/import_notifier.h"
#include "support/fake_session_source.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"

namespace kb::test {

/// Keeps every usage event instead of sending it.
class RecordingUsageSink : public platform::UsageEventSink {
public:
    void insert(const platform::UsageEvent& event, Done done) override
    {
        events.push_back(event);
        done(std::nullopt);
    }
    std::vector<platform::UsageEvent> events;
};

class ImportedDivesFixture {
public:
    static constexpr const char* kSerial = "B89641E4";
    static constexpr std::int64_t kSerialNumber = 0xB89641E4;
    static constexpr int kFirstDive = 711;
    static constexpr int kLastDive = 718;

    struct Options {
        /// Import the eight dives in the constructor.
        bool importNow = true;
        /// Pauses of the simulated dive computer (none by default).
        std::chrono::milliseconds perDiveDelay{0};
        shearwater::MockBleDelays delays{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                         std::chrono::milliseconds(0)};
        /// The scan offers the simulated dive computer; none: as the
        /// environment (KEELBRIGHT_SIMULATED_DC) says.
        std::optional<bool> offerSimulatedDevice = true;
        /// Anything else of the flow (central, keep-awake, clock, real
        /// transport); the simulated dive computer is set by the fixture.
        shearwater::ImportNotifierOptions notifier;
    };

    ImportedDivesFixture()
        : ImportedDivesFixture(Options{})
    {
    }
    explicit ImportedDivesFixture(Options options)
    {
        m_app = std::make_unique<db::AppDatabase>(m_dir.file("brinemoor.sqlite"));
        m_sync = db::openPowerSyncDatabase(m_dir.file("powersync.db"));
        m_diveDao = std::make_unique<db::DiveDao>(*m_app, *m_sync, *m_session);
        m_equipmentDao = std::make_unique<db::EquipmentDao>(*m_sync, *m_session);
        m_importStateDao = std::make_unique<db::ImportStateDao>(*m_app);
        m_usage = std::make_unique<platform::UsageTracker>(m_session, m_usageSink);
        shearwater::ImportNotifierOptions flow = options.notifier;
        if (!flow.makeMockTransport) {
            flow.makeMockTransport = [options] {
                return std::make_shared<shearwater::MockBleTransport>(options.perDiveDelay, simulatedAssetRoot(),
                                                                      options.delays);
            };
        }
        flow.offerSimulatedDevice = options.offerSimulatedDevice;
        m_notifier = std::make_unique<shearwater::ImportNotifier>(*m_diveDao, *m_equipmentDao, *m_importStateDao,
                                                                  m_usage.get(), std::move(flow));
        if (options.importNow)
            importSimulatedDives();
    }

    ~ImportedDivesFixture()
    {
        // The flow first: it may still store what it holds.
        m_notifier.reset();
    }

    /// One whole import from the simulated dive computer: scan, pick it, read
    /// the manifest, download every dive offered. Returns the dives stored.
    int importSimulatedDives() { return importSimulatedDives(*m_notifier); }
    /// The same through any flow that offers the simulated dive computer,
    /// such as the composed window's.
    static int importSimulatedDives(shearwater::ImportNotifier& flow)
    {
        if (flow.state() != shearwater::ImportFlowState::idle)
            flow.reset();
        flow.startScan();
        runTask(flow.selectMockDevice());
        if (flow.state() == shearwater::ImportFlowState::readingManifest)
            runTask(flow.readManifestAndFilterNew());
        if (flow.state() != shearwater::ImportFlowState::readingManifest || flow.newDives().empty())
            return 0;
        runTask(flow.downloadAll(flow.newDives()));
        return flow.importedCount();
    }

    /// Where the simulated dive logs lie in the source tree.
    static QString simulatedAssetRoot() { return QStringLiteral(KB_RESOURCES_DIR "/simulated_dives/"); }
    /// The manifest's timestamp of a simulated dive.
    static std::int64_t startTimeOf(int diveNumber) { return diveNumber * 86400LL + 1715161125LL; }
    /// The stored id of a simulated dive.
    static std::string diveIdOf(int diveNumber)
    {
        return model::generateDiveId(kSerialNumber, diveNumber, startTimeOf(diveNumber));
    }
    /// The ids of dives 711 to 718, in that order.
    static std::vector<std::string> diveIds()
    {
        std::vector<std::string> ids;
        for (int n = kFirstDive; n <= kLastDive; ++n)
            ids.push_back(diveIdOf(n));
        return ids;
    }

    [[nodiscard]] const TempDir& dir() const { return m_dir; }
    [[nodiscard]] db::AppDatabase& appDatabase() { return *m_app; }
    [[nodiscard]] db::PowerSyncDatabase& syncDatabase() { return *m_sync; }
    [[nodiscard]] std::shared_ptr<db::PowerSyncDatabase> syncDatabasePtr() { return m_sync; }
    [[nodiscard]] FakeSessionSource& session() { return *m_session; }
    [[nodiscard]] db::DiveDao& diveDao() { return *m_diveDao; }
    [[nodiscard]] db::EquipmentDao& equipmentDao() { return *m_equipmentDao; }
    [[nodiscard]] db::ImportStateDao& importStateDao() { return *m_importStateDao; }
    [[nodiscard]] platform::UsageTracker& usageTracker() { return *m_usage; }
    /// Usage events recorded so far (the session is signed in).
    [[nodiscard]] const std::vector<platform::UsageEvent>& usageEvents() const { return m_usageSink->events; }
    [[nodiscard]] shearwater::ImportNotifier& notifier() { return *m_notifier; }
    /// Ends the flow early (as the window's end does); the databases stay.
    void disposeNotifier() { m_notifier.reset(); }

private:
    TempDir m_dir;
    std::shared_ptr<FakeSessionSource> m_session = std::make_shared<FakeSessionSource>("diver-1");
    std::shared_ptr<RecordingUsageSink> m_usageSink = std::make_shared<RecordingUsageSink>();
    std::unique_ptr<db::AppDatabase> m_app;
    std::shared_ptr<db::PowerSyncDatabase> m_sync;
    std::unique_ptr<db::DiveDao> m_diveDao;
    std::unique_ptr<db::EquipmentDao> m_equipmentDao;
    std::unique_ptr<db::ImportStateDao> m_importStateDao;
    std::unique_ptr<platform::UsageTracker> m_usage;
    std::unique_ptr<shearwater::ImportNotifier> m_notifier;
};

} // namespace kb::test
