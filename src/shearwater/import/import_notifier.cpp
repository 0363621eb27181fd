/*
 * Runs a dive import from scan to stored dives as a state machine that listeners follow through
 * changed(). The path is startScan(), selectRealDevice() or selectMockDevice(),
 * readManifestAndFilterNew() and downloadAll(), where the later steps use the device info and
 * transport the select step left behind. The steps suspend while the link works, so they note
 * m_generation at their start and give up after a co_await once stale() reports a reset or
 * disposal. Downloaded dives gather in m_pending and are stored in groups; after each group the
 * bookmark for the next manifest read is brought up to date.
 */
#include "shearwater/import/import_notifier.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <exception>

#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/import_state_dao.h"
#include "platform/keep_awake/keep_awake.h"
#include "platform/usage/usage_tracker.h"
#include "shearwater/ble/core/protocol_exception.h"
#include "shearwater/ble/download_event_queue.h"
#include "shearwater/ble/mock_ble_transport.h"
#include "shearwater/ble/shearwater_ble_transport.h"
#include "shearwater/ble/signal_wait.h"
#include "shearwater/import/task_done_signal.h"
#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/shearwater_dive_parser.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::shearwater {
namespace {

// Stored with every imported dive, next to its raw bytes.
constexpr std::int64_t kParserVersion = 1;

/// The text a failure is shown with: a protocol failure with its type, as
/// the link reports it, anything else with its message.
QString errorText(std::exception_ptr error)
{
    // `error` must hold an exception, since rethrowing a null pointer is undefined. The rethrow is
    // what lets the catch clauses tell the types apart.
    try {
        std::rethrow_exception(error);
    } catch (const ProtocolException& e) {
        return QString::fromStdString(e.toString());
    } catch (...) {
        return QString::fromStdString(util::errorText(std::current_exception()));
    }
}

void debugLine(const QString& line) { util::debugLog(line.toStdString()); }

// Used to ask the database which listed dives it has. That works only while stored dives get their
// id from the same three values: serial, dive number and timestamp.
std::string diveIdOf(std::int64_t serial, const ManifestEntry& entry)
{
    return model::generateDiveId(serial, entry.diveNumber, entry.timestamp);
}

// Identifies a dive within one download of one computer, so the serial is not needed. m_storedNow
// holds these keys.
std::pair<std::uint16_t, std::uint32_t> recordKey(const ManifestEntry& entry)
{
    return {entry.diveNumber, entry.timestamp};
}

// Runs on after the flow lets go: the transport and the keep-awake facility
// are kept alive by these frames until their calls end.
QCoro::Task<void> detachedDisconnect(std::shared_ptr<ShearwaterBleTransport> transport,
                                     std::shared_ptr<TaskDoneSignal> done)
{
    // The outcome goes through `done` instead of an exception, because nobody awaits this
    // coroutine. An empty text means success.
    QString failure;
    try {
        co_await transport->disconnect();
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    done->finish(failure);
}

QCoro::Task<void> detachedRelease(std::shared_ptr<platform::KeepAwake> keepAwake)
{
    try {
        co_await keepAwake->disable();
    } catch (...) {
        debugLine(QStringLiteral("Wakelock disable failed (non-fatal): ") + errorText(std::current_exception()));
    }
}

} // namespace

QString importFlowStateText(ImportFlowState state)
{
    // Indexed by the enum's numeric value, so the names must stay in the order of ImportFlowState:
    // value 3 gives "ImportFlowState.readingManifest". A new state needs its name at the same
    // position.
    static const char* const kNames[] = {"idle",        "scanning", "connecting", "readingManifest",
                                         "downloading", "done",     "error"};
    return QStringLiteral("ImportFlowState.") + QString::fromLatin1(kNames[static_cast<int>(state)]);
}

// Options left empty get their defaults here. The throttle's initializer reads and fills
// m_options.clock, so m_options has to be initialized before m_throttle.
ImportNotifier::ImportNotifier(db::DiveDao& diveDao, db::EquipmentDao& equipmentDao, db::ImportStateDao& importStateDao,
                               platform::UsageTracker* usageTracker, ImportNotifierOptions options, QObject* parent)
    : QObject(parent)
    , m_diveDao(diveDao)
    , m_equipmentDao(equipmentDao)
    , m_importStateDao(importStateDao)
    , m_usageTracker(usageTracker)
    , m_options(std::move(options))
    , m_throttle(
          m_options.clock ? m_options.clock : (m_options.clock = FlowClock::system()), [this] { announce(); },
          kNotifyWindow)
{
    if (!m_options.makeTransport)
        m_options.makeTransport = [] { return std::make_shared<ShearwaterBleTransport>(); };
    if (!m_options.makeMockTransport)
        m_options.makeMockTransport = [] { return std::make_shared<MockBleTransport>(std::chrono::milliseconds(100)); };
    // Only an unset option falls back to the environment variable; an explicit false stays false.
    // startScan() relies on the option being set from here on.
    if (!m_options.offerSimulatedDevice)
        m_options.offerSimulatedDevice = qEnvironmentVariable("KEELBRIGHT_SIMULATED_DC") == QStringLiteral("1");
    if (m_options.central) {
        // The scanning view says when there is no adapter or it is off; an
        // adapter switched on after the wait gave up starts the scan then.
        connect(m_options.central.get(), &platform::BleCentral::adapterStateChanged, this,
                [this](platform::BleAdapterState state) {
                    // Adapter changes matter to the scanning view only; in other states they cause
                    // no notification.
                    if (m_state != ImportFlowState::scanning)
                        return;
                    // Starts a scan only if none was started and no startRealScan() still waits
                    // for the adapter. A waiting one goes on by itself when the adapter comes on,
                    // and a second start would scan twice.
                    if (state == platform::BleAdapterState::on && !m_scanSubscription && !m_waitingForAdapter)
                        startRealScan();
                    announce();
                });
    }
}

ImportNotifier::~ImportNotifier() { dispose(); }

void ImportNotifier::announce()
{
    if (!m_disposed)
        Q_EMIT changed();
}

// Tells a coroutine whether its flow is over. `self` is tested first, as the other two conditions
// read the object. resetFields() raises the generation, while dispose() sets m_disposed instead.
bool ImportNotifier::stale(const QPointer<ImportNotifier>& self, std::uint64_t generation)
{
    return !self || self->m_disposed || self->m_generation != generation;
}

QString ImportNotifier::knownDeviceName(const QString& remoteId) const
{
    return m_options.central ? m_options.central->knownName(remoteId) : QString();
}

platform::BleAdapterState ImportNotifier::adapterState() const
{
    return m_options.central ? m_options.central->adapterState() : platform::BleAdapterState::unknown;
}

// --- Scan --------------------------------------------------------------------

void ImportNotifier::startScan()
{
    m_state = ImportFlowState::scanning;
    m_showMockDevice = *m_options.offerSimulatedDevice;
    m_discovered.clear();
    announce();
    startRealScan();
}

// Can be called again for the same flow, when the adapter comes on after an earlier wait gave up.
// The generation is not raised here, so it still belongs to the flow that startScan() began.
void ImportNotifier::startRealScan()
{
    // Started without waiting: the scanning view is up while the adapter
    // comes on.
    [](QPointer<ImportNotifier> self, std::uint64_t generation) -> QCoro::Task<void> {
        // The coroutine gets its values as parameters, which are copied into its frame. Captures
        // would live in the closure object, which is gone once this statement ends.
        try {
            std::shared_ptr<platform::BleCentral> central = self->m_options.central;
            if (!central) {
                debugLine(QStringLiteral("BLE adapter never reached on state: no Bluetooth central"));
                co_return;
            }
            // Keeps the adapterStateChanged handler from starting a second scan while this wait is
            // pending.
            self->m_waitingForAdapter = true;
            bool on = true;
            try {
                co_await central->waitUntilOn(self->m_options.adapterWait);
            } catch (...) {
                debugLine(QStringLiteral("BLE adapter never reached on state: ") + errorText(std::current_exception()));
                on = false;
            }
            if (self)
                self->m_waitingForAdapter = false;
            // The wait can be long: meanwhile the user may have reset the flow, which changes the
            // generation, or picked the simulated device, which changes only the state. Both must
            // keep the scan from starting.
            if (!on || stale(self, generation) || self->m_state != ImportFlowState::scanning)
                co_return;
            ImportNotifier* notifier = self.data();
            // Context object for the two connections below. stopScan() destroys it to cut both,
            // and its presence tells the adapter handler that a scan was already started.
            notifier->m_scanSubscription = std::make_unique<QObject>();
            QObject* subscription = notifier->m_scanSubscription.get();
            // The raw pointer may be captured because the notifier owns the subscription, and the
            // connection ends with it. Connecting comes before startScan(), so no early result is
            // missed.
            QObject::connect(central.get(), &platform::BleCentral::scanResults, subscription,
                             [notifier](const QList<platform::BleDevice>& batch) {
                                 bool added = false;
                                 for (const platform::BleDevice& device : batch) {
                                     // The first report of a device is the one kept. The check
                                     // also covers devices added earlier from the same batch, and
                                     // a batch without new devices causes no notification.
                                     const bool known = std::any_of(
                                         notifier->m_discovered.begin(), notifier->m_discovered.end(),
                                         [&](const platform::BleDevice& d) { return d.remoteId == device.remoteId; });
                                     if (!known) {
                                         notifier->m_discovered.push_back(device);
                                         added = true;
                                     }
                                 }
                                 if (added)
                                     notifier->announce();
                             });
            QObject::connect(central.get(), &platform::BleCentral::scanFailed, subscription,
                             [](const QString& error) { debugLine(QStringLiteral("BLE scan error: ") + error); });
            central->startScan(notifier->m_options.scanDuration, std::nullopt);
        } catch (...) {
            debugLine(QStringLiteral("startScan failed: ") + errorText(std::current_exception()));
        }
    }(QPointer<ImportNotifier>(this), m_generation);
}

void ImportNotifier::stopScan()
{
    // Dropped before the central stops, so that nothing it still emits while stopping reaches
    // m_discovered.
    m_scanSubscription.reset();
    if (m_options.central) {
        try {
            m_options.central->stopScan();
        } catch (...) {
            // a stop that fails leaves a scan that ends by itself
        }
    }
}

// --- Keep-awake and link ------------------------------------------------------

QCoro::Task<void> ImportNotifier::enableWakelock()
{
    // The local pointer keeps the facility alive while enable() runs, even if the notifier goes
    // away. A failure is only logged: the import works without it.
    std::shared_ptr<platform::KeepAwake> keepAwake = m_options.keepAwake;
    if (!keepAwake)
        co_return;
    try {
        co_await keepAwake->enable();
    } catch (...) {
        debugLine(QStringLiteral("Wakelock enable failed (non-fatal): ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> ImportNotifier::disableWakelock()
{
    std::shared_ptr<platform::KeepAwake> keepAwake = m_options.keepAwake;
    if (!keepAwake)
        co_return;
    try {
        co_await keepAwake->disable();
    } catch (...) {
        debugLine(QStringLiteral("Wakelock disable failed (non-fatal): ") + errorText(std::current_exception()));
    }
}

// Returns an empty text on success, otherwise the failure or a time-out message. A time-out ends
// only the waiting: the disconnect itself runs on in its detached frame, which holds the
// transport.
QCoro::Task<QString> ImportNotifier::disconnectTransport(std::shared_ptr<ShearwaterBleTransport> transport)
{
    auto done = std::make_shared<TaskDoneSignal>();
    (void)detachedDisconnect(transport, done);
    // The disconnect may have finished without ever suspending. Its signal would then be over
    // already, and waiting for it would take the full limit and report a time-out.
    if (!done->isFinished()) {
        const bool finished = co_await SignalWait(done.get(), &TaskDoneSignal::finished, m_options.disconnectLimit);
        if (!finished)
            co_return QStringLiteral("timed out after %1 ms").arg(m_options.disconnectLimit.count());
    }
    co_return done->failure();
}

// --- Connect -------------------------------------------------------------------

std::optional<std::int64_t> ImportNotifier::parseFirmwareVersion(const std::string& firmware)
{
    // Takes the digits after the first "V" that is followed by one, wherever it stands: "V93
    // Classic" gives 93 and "V12.3" gives 12. A text without such a match has no version.
    static const QRegularExpression kVersion(QStringLiteral("V(\\d+)"));
    const QRegularExpressionMatch match = kVersion.match(QString::fromStdString(firmware));
    if (!match.hasMatch())
        return std::nullopt;
    const std::string digits = match.captured(1).toStdString();
    std::int64_t value = 0;
    // A number too large for 64 bits is reported as an error by from_chars and yields no version
    // instead of a wrong one.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Ends in readingManifest or in error. The device is passed by value, since the caller's object
// may be gone when the coroutine resumes.
QCoro::Task<void> ImportNotifier::selectRealDevice(platform::BleDevice device)
{
    QPointer<ImportNotifier> self(this);
    const std::uint64_t generation = m_generation;
    try {
        stopScan();
        co_await enableWakelock();
        if (stale(self, generation))
            co_return;
        m_state = ImportFlowState::connecting;
        announce();
        std::shared_ptr<ShearwaterBleTransport> transport;
        // A co_await is not allowed inside a catch block, so the handler only notes the failure
        // and the clean-up that has to wait follows after it.
        std::optional<QString> failure;
        try {
            transport = m_options.makeTransport();
            // Published before the connect is awaited, so that cancel() and dispose() find the
            // link and can disconnect it while it is still being set up.
            m_transport = transport;
            co_await transport->connect(device.info);
            if (stale(self, generation))
                co_return;
            const DeviceInfo info = co_await transport->readDeviceInfo();
            if (stale(self, generation))
                co_return;
            m_deviceInfo = info;
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (stale(self, generation))
            co_return;
        if (!failure) {
            // The equipment row is a side product: if it can't be written, the failure is logged
            // and the import goes on.
            try {
                m_equipmentDao.upsertDiveComputer(parseDeviceSerial(m_deviceInfo->serial), m_deviceInfo->hardwareId,
                                                  parseFirmwareVersion(m_deviceInfo->firmware));
            } catch (...) {
                debugLine(QStringLiteral("Failed to upsert DiveComputer row: ") + errorText(std::current_exception()));
            }
            m_state = ImportFlowState::readingManifest;
        } else {
            m_errorMessage = QStringLiteral("Connection failed: ") + *failure;
            m_state = ImportFlowState::error;
            // The transport is null if the factory itself threw; there is nothing to disconnect
            // then.
            if (transport)
                (void)co_await disconnectTransport(transport);
            if (stale(self, generation))
                co_return;
            co_await disableWakelock();
            if (stale(self, generation))
                co_return;
            // The transport is let go only after the disconnect, and the announcement below
            // follows the clean-up. Listeners may therefore hear of the error as late as the
            // disconnect limit allows.
            m_transport.reset();
        }
        announce();
    } catch (...) {
        debugLine(QStringLiteral("selectRealDevice failed: ") + errorText(std::current_exception()));
    }
}

// Same course as selectRealDevice(), but it writes no equipment row and has no link to take down
// after a failure.
QCoro::Task<void> ImportNotifier::selectMockDevice()
{
    QPointer<ImportNotifier> self(this);
    const std::uint64_t generation = m_generation;
    try {
        stopScan();
        co_await enableWakelock();
        if (stale(self, generation))
            co_return;
        // Passed on with the usage events, so that simulated imports can be told from real ones.
        m_mock = true;
        m_state = ImportFlowState::connecting;
        announce();
        std::optional<QString> failure;
        try {
            std::shared_ptr<MockBleTransport> mock = m_options.makeMockTransport();
            m_mockTransport = mock;
            co_await mock->connectMock();
            if (stale(self, generation))
                co_return;
            const DeviceInfo info = co_await mock->readDeviceInfo();
            if (stale(self, generation))
                co_return;
            m_deviceInfo = info;
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (stale(self, generation))
            co_return;
        if (!failure) {
            m_state = ImportFlowState::readingManifest;
        } else {
            m_errorMessage = QStringLiteral("Connection failed: ") + *failure;
            m_state = ImportFlowState::error;
            co_await disableWakelock();
            if (stale(self, generation))
                co_return;
        }
        announce();
    } catch (...) {
        debugLine(QStringLiteral("selectMockDevice failed: ") + errorText(std::current_exception()));
    }
}

// --- Manifest --------------------------------------------------------------------

QCoro::Task<void> ImportNotifier::readManifestAndFilterNew()
{
    QPointer<ImportNotifier> self(this);
    const std::uint64_t generation = m_generation;
    try {
        std::optional<QString> failure;
        try {
            std::vector<ManifestEntry> read;
            // Local copies keep the transport alive during the read, even if a reset clears the
            // members meanwhile.
            std::shared_ptr<ShearwaterBleTransport> transport = m_transport;
            std::shared_ptr<MockBleTransport> mock = m_mockTransport;
            if (!m_deviceInfo)
                throw std::logic_error("no dive computer connected");
            if (transport) {
                std::optional<Fingerprint> fingerprint;
                // A forced full import reads without a bookmark and also skips the filter below,
                // so dives already stored are offered again.
                if (!m_forceFullReimport) {
                    const std::optional<db::Bytes> saved = m_importStateDao.getLastFingerprint(m_deviceInfo->serial);
                    // A saved value of another length can't be a fingerprint. It is ignored, and
                    // the manifest is read as if nothing had been saved.
                    if (saved && saved->size() == Fingerprint().size()) {
                        Fingerprint stored{};
                        std::copy(saved->begin(), saved->end(), stored.begin());
                        fingerprint = stored;
                    }
                }
                read = co_await transport->readManifest(fingerprint);
            } else if (mock) {
                read = co_await mock->readManifest();
            } else {
                throw std::logic_error("no dive computer connected");
            }
            if (stale(self, generation))
                co_return;
            // Records with another marker are no dives to offer, and left in the list they would
            // stop bookmarkFor(), as they are never stored.
            std::erase_if(read, [](const ManifestEntry& e) { return e.marker != kDiveMarker; });
            // Kept unfiltered next to m_newDives: the bookmark is worked out over every dive
            // listed, including those stored by earlier imports.
            m_manifestRead = read;
            std::vector<ManifestEntry> offered = read;
            if (!m_forceFullReimport && !offered.empty()) {
                const std::int64_t serial = parseDeviceSerial(m_deviceInfo->serial);
                std::vector<std::string> ids;
                ids.reserve(offered.size());
                for (const ManifestEntry& entry : offered)
                    ids.push_back(diveIdOf(serial, entry));
                const std::set<std::string> existing = m_diveDao.existingDiveIdsAmong(ids);
                if (!existing.empty()) {
                    std::vector<ManifestEntry> kept;
                    // ids[i] belongs to offered[i], so both must keep the same order up to here.
                    // With dives 7, 6 and 5 listed and 6 already stored, 7 and 5 are offered.
                    for (std::size_t i = 0; i < offered.size(); ++i)
                        if (!existing.contains(ids[i]))
                            kept.push_back(offered[i]);
                    offered = std::move(kept);
                }
            }
            m_newDives = offered;
            m_totalCount = static_cast<int>(offered.size());
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (stale(self, generation))
            co_return;
        if (failure) {
            m_errorMessage = QStringLiteral("Failed to read manifest: ") + *failure;
            m_state = ImportFlowState::error;
            // The link is closed after a failed read, so another attempt has to start with a new
            // connection. On success it stays open for downloadAll(), and the state remains
            // readingManifest.
            if (std::shared_ptr<ShearwaterBleTransport> transport = m_transport) {
                (void)co_await disconnectTransport(transport);
                if (stale(self, generation))
                    co_return;
                m_transport.reset();
            }
            co_await disableWakelock();
            if (stale(self, generation))
                co_return;
        }
        announce();
    } catch (...) {
        debugLine(QStringLiteral("readManifestAndFilterNew failed: ") + errorText(std::current_exception()));
    }
}

// --- Download ----------------------------------------------------------------------

std::optional<ManifestEntry> ImportNotifier::bookmarkFor(const std::vector<ManifestEntry>& read,
                                                         const std::function<bool(const ManifestEntry&)>& stored)
{
    // Walks from the end of the list while dives are stored and returns the last one reached. For
    // the list 5, 4, 3, 2 with 5, 3 and 2 stored it returns 3: dive 4 is missing, so 5 must not
    // become the bookmark. Nothing is returned when the last entry itself is missing or the list
    // is empty.
    std::optional<ManifestEntry> bookmark;
    for (auto it = read.rbegin(); it != read.rend(); ++it) {
        if (!stored(*it))
            break;
        bookmark = *it;
    }
    return bookmark;
}

void ImportNotifier::storePendingGroup()
{
    if (m_pending.empty())
        return;
    // The group is taken out of m_pending before anything can fail, so that no later call stores
    // the same dives a second time.
    std::vector<PendingDive> group = std::move(m_pending);
    m_pending.clear();
    std::vector<db::DiveImport> dives;
    dives.reserve(group.size());
    for (PendingDive& pending : group)
        dives.push_back(std::move(pending.dive));
    std::vector<db::DiveImportOutcome> outcomes;
    try {
        outcomes = m_diveDao.importDives(dives);
    } catch (...) {
        const std::string error = errorText(std::current_exception()).toStdString();
        // If the whole call throws, every dive of the group counts as failed, each with the same
        // error text.
        outcomes.assign(group.size(), db::DiveImportOutcome{{}, db::DiveImportResult::failed, error});
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        // Outcomes are matched to dives by position, so importDives() has to return one per dive
        // in the order given; at() throws if one is lacking.
        const db::DiveImportOutcome& outcome = outcomes.at(i);
        const ManifestEntry& entry = group[i].entry;
        switch (outcome.result) {
        case db::DiveImportResult::stored:
            ++m_importedCount;
            m_storedNow.insert(recordKey(entry));
            break;
        // Already in the database: the dive counts towards the bookmark, but not as imported.
        case db::DiveImportResult::alreadyStored:
            m_storedNow.insert(recordKey(entry));
            break;
        // The dive is not entered in m_storedNow, so unless an earlier import stored it the
        // bookmark can't move past it.
        case db::DiveImportResult::failed:
            debugLine(QStringLiteral("Failed to import dive %1: %2")
                          .arg(entry.diveNumber)
                          .arg(QString::fromStdString(outcome.error)));
            ++m_failedCount;
            break;
        }
        m_equipmentDao.applyScrubberEvents(m_serialNumber);
    }
    // Saved after every group, not just at the end, so an import that breaks off later keeps the
    // progress made so far.
    saveBookmark();
}

// Nothing is saved as long as this download has stored no new dive. It needs m_transport,
// m_deviceInfo and m_manifestRead, so it has to run before those are cleared.
void ImportNotifier::saveBookmark()
{
    // The simulated dive computer always lists all its dives: no bookmark.
    if (!m_transport || !m_deviceInfo || m_importedCount == 0 || m_manifestRead.empty())
        return;
    try {
        std::vector<std::string> ids;
        ids.reserve(m_manifestRead.size());
        for (const ManifestEntry& entry : m_manifestRead)
            ids.push_back(diveIdOf(m_serialNumber, entry));
        const std::set<std::string> existing = m_diveDao.existingDiveIdsAmong(ids);
        // A dive counts as stored if this download stored or met it, or if the database already
        // had it from before.
        const std::optional<ManifestEntry> bookmark = bookmarkFor(m_manifestRead, [&](const ManifestEntry& entry) {
            return m_storedNow.contains(recordKey(entry)) || existing.contains(diveIdOf(m_serialNumber, entry));
        });
        // Skips the write when the bookmark has not moved since the last group.
        if (!bookmark || bookmark->fingerprint == m_savedFingerprint)
            return;
        m_importStateDao.saveLastFingerprint(m_deviceInfo->serial,
                                             db::Bytes(bookmark->fingerprint.begin(), bookmark->fingerprint.end()));
        m_savedFingerprint = bookmark->fingerprint;
    } catch (...) {
        debugLine(QStringLiteral("saveLastFingerprint failed: ") + errorText(std::current_exception()));
    }
}

QString ImportNotifier::failureReason(const std::optional<QString>& errorMessage)
{
    // A missing message becomes an empty text, and a long one is cut to kMaxReasonLength
    // characters.
    return errorMessage.value_or(QString()).left(kMaxReasonLength);
}

// Downloads the given dives, normally a selection from m_newDives, and ends in done or error. A
// dive that can't be read or stored only raises m_failedCount; a failure of the stream itself
// leads to error.
QCoro::Task<void> ImportNotifier::downloadAll(std::vector<ManifestEntry> entries)
{
    QPointer<ImportNotifier> self(this);
    const std::uint64_t generation = m_generation;
    try {
        // Counters and progress start afresh, so the totals describe this download alone.
        // m_storedNow and m_savedFingerprint are cleared as well, since the bookmark logic
        // compares against them.
        m_totalCount = static_cast<int>(entries.size());
        m_state = ImportFlowState::downloading;
        m_importedCount = 0;
        m_failedCount = 0;
        m_progressIndex.reset();
        m_progressCount = static_cast<int>(entries.size());
        m_bytesReceived.reset();
        m_bytesExpected.reset();
        m_currentEntry.reset();
        m_pending.clear();
        m_storedNow.clear();
        m_savedFingerprint.reset();
        announce();

        bool streamFailed = false;
        try {
            if (!m_deviceInfo)
                throw std::logic_error("no dive computer connected");
            const ShearwaterDiveParser parser(m_deviceInfo->model);
            m_serialNumber = parseDeviceSerial(m_deviceInfo->serial);
            // Without a manifest the bookmark is worked out over the requested dives alone.
            if (m_manifestRead.empty())
                m_manifestRead = entries;
            if (m_transport)
                m_queue = m_transport->downloadDives(entries);
            else if (m_mockTransport)
                m_queue = m_mockTransport->downloadDives(entries);
            else
                throw std::logic_error("no dive computer connected");
            // Held locally because stopDownload() resets m_queue while this loop may be waiting in
            // next().
            std::shared_ptr<DownloadEventQueue> queue = m_queue;
            for (;;) {
                std::optional<DownloadEvent> event = co_await queue->next();
                // Disposed: dispose() stored what was downloaded and stopped the stream.
                if (stale(self, generation))
                    co_return;
                if (!event)
                    break;
                if (auto* progress = std::get_if<DownloadProgressEvent>(&*event)) {
                    m_progressIndex = progress->diveIndex;
                    m_progressCount = progress->diveCount;
                    m_bytesReceived = progress->bytesReceived;
                    m_bytesExpected = progress->bytesExpected;
                    m_currentEntry = progress->entry;
                    m_currentDiveNumber = progress->entry.diveNumber;
                    // Progress events can come in quick succession, so they go through the
                    // throttle instead of calling announce() each time.
                    m_throttle.notifyThrottled();
                    continue;
                }
                auto& downloaded = std::get<DownloadedDive>(*event);
                m_currentDiveNumber = downloaded.entry.diveNumber;
                // The inner try keeps one unreadable dive from ending the download: it is logged
                // and counted, and the loop takes the next event.
                try {
                    const ParseResult parsed = parser.parseOne(downloaded.bytes);
                    model::ConvertedDive converted = DiveConverter::convert(
                        downloaded.entry.diveNumber, m_deviceInfo->model, m_serialNumber, parsed.dive);
                    m_pending.push_back(
                        PendingDive{downloaded.entry,
                                    db::DiveImport{std::move(converted), kParserVersion, std::move(downloaded.bytes)}});
                } catch (...) {
                    debugLine(QStringLiteral("Failed to import dive %1: %2")
                                  .arg(downloaded.entry.diveNumber)
                                  .arg(errorText(std::current_exception())));
                    ++m_failedCount;
                    m_equipmentDao.applyScrubberEvents(m_serialNumber);
                }
                // A group size of 0 is treated as 1, which stores each dive as it arrives. With a
                // size of 10 and 23 readable dives, groups are stored after 10 and 20, and the
                // last 3 after the loop.
                if (m_pending.size() >= std::max<std::size_t>(1, m_options.groupSize))
                    storePendingGroup();
                m_throttle.flush();
            }
        } catch (...) {
            streamFailed = true;
            debugLine(QStringLiteral("Download stream failed: ") + errorText(std::current_exception()));
        }
        if (stale(self, generation))
            co_return;
        // The rest of the download, also after a failure: what arrived is kept.
        storePendingGroup();
        m_queue.reset();
        // Comes after the last group was stored, so that the message counts its dives too, for
        // example 12 of 20.
        if (streamFailed) {
            m_errorMessage =
                QStringLiteral("Connection lost. %1 of %2 dives downloaded.").arg(m_importedCount).arg(m_totalCount);
            m_state = ImportFlowState::error;
        }
        if (std::shared_ptr<ShearwaterBleTransport> transport = m_transport) {
            const QString failure = co_await disconnectTransport(transport);
            if (stale(self, generation))
                co_return;
            // By now the dives are stored, so a disconnect that fails is logged and does not turn
            // the import into an error.
            if (!failure.isEmpty())
                debugLine(QStringLiteral("BLE disconnect timed out / failed (non-fatal): ") + failure);
        }
        // An error set by the broken stream must survive the disconnect; any other outcome is a
        // completed import, even if single dives failed.
        if (m_state != ImportFlowState::error)
            m_state = ImportFlowState::done;
        if (m_usageTracker) {
            if (m_state == ImportFlowState::done) {
                m_usageTracker->track(QStringLiteral("import_completed"),
                                      {{QStringLiteral("dives"), m_importedCount},
                                       {QStringLiteral("total"), m_totalCount},
                                       {QStringLiteral("mock"), m_mock}});
            } else {
                m_usageTracker->track(QStringLiteral("import_failed"),
                                      {{QStringLiteral("dives"), m_importedCount},
                                       {QStringLiteral("total"), m_totalCount},
                                       {QStringLiteral("reason"), failureReason(m_errorMessage)},
                                       {QStringLiteral("mock"), m_mock}});
            }
        }
        co_await disableWakelock();
        if (stale(self, generation))
            co_return;
        // Cleared before the flush, so a listener notified by it no longer sees a dive in
        // progress. m_importedCount, m_failedCount and m_totalCount stay for the summary.
        m_currentDiveNumber.reset();
        m_progressIndex.reset();
        m_bytesReceived.reset();
        m_bytesExpected.reset();
        m_currentEntry.reset();
        m_throttle.flush();
    } catch (...) {
        debugLine(QStringLiteral("downloadAll failed: ") + errorText(std::current_exception()));
    }
}

// --- Reset, cancel, dispose ------------------------------------------------------------

void ImportNotifier::setForceFullReimport(bool value)
{
    if (m_forceFullReimport == value)
        return;
    m_forceFullReimport = value;
    announce();
}

// Does nothing without a running download. The pending dives are stored before the queue is
// cancelled, and callers must not have cleared the transport or device info yet, or no bookmark is
// saved.
void ImportNotifier::stopDownload()
{
    if (!m_queue)
        return;
    try {
        // A download cut short keeps every dive that arrived complete.
        storePendingGroup();
    } catch (...) {
        debugLine(QStringLiteral("Storing the downloaded dives failed: ") + errorText(std::current_exception()));
    }
    m_queue->cancel();
    m_queue.reset();
}

void ImportNotifier::resetFields()
{
    // Has to come first: storing the pending dives uses the device info, the transport, the
    // manifest and the counters that are cleared below.
    stopDownload();
    // From here on every coroutine of the old flow finds itself stale at its next check and leaves
    // the new values alone.
    ++m_generation;
    m_state = ImportFlowState::idle;
    m_deviceInfo.reset();
    m_newDives.clear();
    m_importedCount = 0;
    m_totalCount = 0;
    m_currentDiveNumber.reset();
    m_errorMessage.reset();
    m_failedCount = 0;
    m_mockTransport.reset();
    m_mock = false;
    m_showMockDevice = false;
    m_transport.reset();
    m_discovered.clear();
    m_forceFullReimport = false;
    m_progressIndex.reset();
    m_progressCount.reset();
    m_bytesReceived.reset();
    m_bytesExpected.reset();
    m_currentEntry.reset();
    m_throttle.cancel();
    m_manifestRead.clear();
    stopScan();
}

void ImportNotifier::reset()
{
    resetFields();
    announce();
}

// Announces nothing between the two calls, so listeners go straight from the old state to scanning
// without seeing idle.
void ImportNotifier::retry()
{
    resetFields();
    startScan();
}

QCoro::Task<void> ImportNotifier::cancel()
{
    QPointer<ImportNotifier> self(this);
    try {
        stopScan();
        // Called while m_transport is still set, as the bookmark is saved only with a transport.
        // The call inside resetFields() then finds no queue and does nothing.
        stopDownload();
        // Taken now: a new flow started while these calls run keeps its own.
        std::shared_ptr<ShearwaterBleTransport> transport = std::move(m_transport);
        resetFields();
        // Listeners see the idle state at once and need not wait for the disconnect, which may
        // take up to its limit.
        announce();
        if (transport) {
            const QString failure = co_await disconnectTransport(transport);
            if (!failure.isEmpty())
                debugLine(QStringLiteral("BLE disconnect timed out / failed (non-fatal): ") + failure);
            // Only the object's existence is checked: resetFields() has just ended the flow on
            // purpose, so a changed generation means nothing here.
            if (!self)
                co_return;
        }
        co_await disableWakelock();
    } catch (...) {
        debugLine(QStringLiteral("cancel failed: ") + errorText(std::current_exception()));
    }
}

// Can be called more than once; the destructor calls it too. It can't wait, so the disconnect and
// the keep-awake release are started as detached coroutines that do not touch the notifier.
void ImportNotifier::dispose()
{
    if (m_disposed)
        return;
    // Runs before the transport is moved away below, so the last dives are stored together with
    // their bookmark.
    stopDownload();
    m_disposed = true;
    m_throttle.cancel();
    stopScan();
    if (std::shared_ptr<ShearwaterBleTransport> transport = std::move(m_transport))
        (void)detachedDisconnect(transport, std::make_shared<TaskDoneSignal>());
    if (m_options.keepAwake)
        (void)detachedRelease(m_options.keepAwake);
}

} // namespace kb::shearwater
