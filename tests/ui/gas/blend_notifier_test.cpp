/*
 * Tests the holder of a gas blend plan, which keeps the cylinder's contents, the target, the
 * top-off gas and the fill options, and works out the fill steps and their cost from them. Each
 * test drives a real holder over a preferences file in a temporary directory, with a clock moved
 * by hand, and checks held values, change notifications and what reaches the store. Writes to the
 * store are queued, so a test flushes them or runs the event loop before reading it. Opening again
 * over the same file stands for a restart.
 */
#include "ui/gas/blend_notifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <cmath>
#include <fstream>
#include <limits>

#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/temp_dir.h"
#include "util/debug_log.h"

using namespace kb;
using kb::analysis::FillSequence;
using kb::model::DesiredMix;
using kb::ui::BlendNotifier;
namespace Keys = kb::ui::BlendTargetKeys;

namespace {

constexpr qint64 kMinuteUs = 60'000'000LL;
constexpr qint64 kHourUs = 60 * kMinuteUs;
// A whole number of milliseconds. Edit times are held in microseconds but stored in milliseconds,
// so a start with odd microseconds would not come back equal after a restore.
constexpr qint64 kStartUs = 1'700'000'000'000'000LL; // 2023-11-14

class BlendNotifierTest : public testing::Test {
protected:
    QString path() const { return QString::fromStdString(m_dir.file("preferences.json").string()); }

    /// A store and settings over the same file, as the application has them.
    void open()
    {
        // Taken down in the reverse of the order they are built in. Assigning m_store first would
        // destroy the old store while the settings and the holder built on it still exist.
        m_notifier.reset();
        m_settings.reset();
        m_store = std::make_unique<PreferencesStore>(path());
        m_settings = std::make_unique<SettingsNotifier>(*m_store);
        (void)m_settings->load();
        // The clock reads the fixture's now at each call, so a test moves time by changing that
        // member, without reopening.
        m_notifier = std::make_unique<BlendNotifier>(*m_settings, *m_store, [this] { return now; });
        QObject::connect(m_notifier.get(), &BlendNotifier::changed, [this] { ++notifications; });
        // Each opening counts from zero, so a test that reopens sees only what the new holder
        // announces.
        notifications = 0;
    }

    // Declared first so that it is destroyed last: the directory has to outlive the store that
    // works on a file in it.
    kb::test::TempDir m_dir;
    std::unique_ptr<PreferencesStore> m_store;
    std::unique_ptr<SettingsNotifier> m_settings;
    std::unique_ptr<BlendNotifier> m_notifier;
    qint64 now = kStartUs;
    int notifications = 0;
};

} // namespace

TEST_F(BlendNotifierTest, FreshStartPlansFromTheDefaults)
{
    open();
    const BlendNotifier& b = *m_notifier;
    EXPECT_EQ(b.currentO2(), 21);
    EXPECT_EQ(b.currentHe(), 0);
    EXPECT_EQ(b.currentPressure(), 0);
    EXPECT_EQ(b.waterCapacity(), 12);
    EXPECT_EQ(b.targetO2(), 18);
    EXPECT_EQ(b.targetHe(), 45);
    EXPECT_EQ(b.targetPressure(), 230);
    EXPECT_EQ(b.topoffO2(), 21);
    EXPECT_EQ(b.topoffHe(), 0);
    EXPECT_EQ(b.sequence(), FillSequence::heThenO2ThenTopoff);
    EXPECT_TRUE(b.useRealGas());
    EXPECT_EQ(b.fillTempC(), 18);
    EXPECT_EQ(b.settledTempC(), 18);
    EXPECT_FALSE(b.result().error.has_value());
    ASSERT_EQ(b.result().steps.size(), 3u);
    EXPECT_FALSE(b.recentTarget().has_value()) << "nothing edited yet";
    m_notifier->loadTarget(); // nothing stored: nothing changes
    EXPECT_EQ(b.targetO2(), 18);
    // A restore announces itself once even when it finds nothing stored.
    EXPECT_EQ(notifications, 1);
}

TEST_F(BlendNotifierTest, SettersClampCompareAndWrite)
{
    open();
    // Both values are out of range: oxygen 0 is raised to 1, the least it may be, and helium 120
    // comes down to 99, the most it may be.
    m_notifier->setTargetMix(0, 120);
    EXPECT_FALSE(m_store->getInt(QString(Keys::o2)).has_value()) << "written after the keystroke, not during it";
    m_notifier->flushPendingWrites();
    EXPECT_EQ(m_notifier->targetO2(), 1);
    EXPECT_EQ(m_notifier->targetHe(), 99);
    EXPECT_EQ(m_store->getInt(QString(Keys::o2)), 1);
    EXPECT_EQ(m_store->getInt(QString(Keys::he)), 99);
    EXPECT_EQ(m_store->getInt(QString(Keys::editedAt)), kStartUs / 1000);
    EXPECT_EQ(m_store->getBool(QString(Keys::used)), false);
    EXPECT_EQ(notifications, 1);
    // The clock moves on so that a repeat of the held values, if it were taken for an edit, would
    // show in targetEditedAt().
    now += kMinuteUs;
    m_notifier->setTargetMix(1, 99);
    EXPECT_EQ(notifications, 1) << "the same values do nothing";
    EXPECT_EQ(m_notifier->targetEditedAt(), kStartUs);

    // Compared before clamping: 450 against a held 400 is an edit that stays 400.
    m_notifier->setCurrentPressure(400);
    const int before = notifications;
    now += kMinuteUs;
    m_notifier->setCurrentPressure(450);
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(m_notifier->currentPressure(), 400);
    EXPECT_EQ(m_notifier->targetEditedAt(), now);

    // Temperatures compare after clamping: 95 against a held 80 is nothing.
    m_notifier->setFillTempC(80);
    // Counted after the step from the default 18 to 80, which is itself a change.
    const int atEighty = notifications;
    m_notifier->setFillTempC(95);
    EXPECT_EQ(notifications, atEighty);
    EXPECT_EQ(m_notifier->fillTempC(), 80);

    // A number that is no number changes nothing (it would break the plan).
    const int beforeNaN = notifications;
    // NaN is unequal to everything, so comparing it with the held value would make it look like an
    // edit, and infinity differs from the held value too. Both have to be turned away before the
    // comparison.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        m_notifier->setCurrentPressure(bad);
        m_notifier->setWaterCapacity(bad);
        m_notifier->setTargetPressure(bad);
        m_notifier->setFillTempC(bad);
        m_notifier->setSettledTempC(bad);
    }
    EXPECT_EQ(notifications, beforeNaN);
    EXPECT_TRUE(std::isfinite(m_notifier->result().finalPressureBar));

    m_notifier->setTargetPressure(500);
    m_notifier->flushPendingWrites();
    EXPECT_EQ(m_notifier->targetPressure(), 400);
    // The clamped 400 is what gets stored, not the 500 that was asked for.
    EXPECT_EQ(m_store->getDouble(QString(Keys::pressureBar)), 400.0);
    m_notifier->setWaterCapacity(0.1);
    EXPECT_EQ(m_notifier->waterCapacity(), 0.5);
}

TEST_F(BlendNotifierTest, RecentForTwentyFourHoursUntilUsedAndEditedAgain)
{
    open();
    m_notifier->setTargetMix(21, 35);
    now += 23 * kHourUs + 59 * kMinuteUs;
    EXPECT_EQ(m_notifier->recentTarget(), (DesiredMix{21, 35}));
    now = kStartUs + 24 * kHourUs;
    EXPECT_FALSE(m_notifier->recentTarget().has_value()) << "exactly 24 h is no longer recent";
    // One microsecond before the edit, as when the system clock has been set back. A check of the
    // age alone would find it below 24 h and call the target recent.
    now = kStartUs - 1;
    EXPECT_FALSE(m_notifier->recentTarget().has_value()) << "an edit in the future";

    now = kStartUs + kHourUs;
    EXPECT_EQ(m_notifier->unusedRecentTarget(), (DesiredMix{21, 35}));
    const int before = notifications;
    m_notifier->markRecentTargetUsed();
    // The second call finds the flag already set and announces nothing, hence one notification for
    // the two. The flag hides the target from unusedRecentTarget() only; recentTarget() still
    // returns it.
    m_notifier->markRecentTargetUsed();
    EXPECT_EQ(notifications, before + 1);
    EXPECT_FALSE(m_notifier->unusedRecentTarget().has_value());
    EXPECT_EQ(m_notifier->recentTarget(), (DesiredMix{21, 35}));
    m_notifier->flushPendingWrites();
    EXPECT_EQ(m_store->getBool(QString(Keys::used)), true);

    // Any edit, even of the current cylinder, makes it recent and unused.
    now += 30 * kHourUs;
    // By now 31 hours have passed since the mix was typed, so it would no longer be recent.
    // Switching the gas model stamps a new edit time and clears the used flag, though the mix
    // itself is untouched.
    m_notifier->setUseRealGas(false);
    EXPECT_EQ(m_notifier->unusedRecentTarget(), (DesiredMix{21, 35}));
    QCoreApplication::processEvents(); // the writes go out on the next turn of the loop
    EXPECT_EQ(m_store->getBool(QString(Keys::used)), false);
}

TEST_F(BlendNotifierTest, RestoreKeepsEditsMadeBeforeIt)
{
    open();
    m_notifier->setTargetMix(150, 20);
    m_notifier->setTargetPressure(200);
    m_notifier->markRecentTargetUsed();
    const qint64 edited = now;
    m_notifier->flushPendingWrites();

    // A new holder restores target, time and flag; a stored 150 is clamped.
    (void)m_store->setInt(QString(Keys::o2), 150);
    now += kHourUs;
    open();
    m_notifier->loadTarget();
    EXPECT_EQ(m_notifier->targetO2(), 100);
    EXPECT_EQ(m_notifier->targetHe(), 20);
    EXPECT_EQ(m_notifier->targetPressure(), 200);
    EXPECT_EQ(m_notifier->targetEditedAt(), edited);
    EXPECT_TRUE(m_notifier->targetUsed());
    // Mix, pressure, time and flag come back together under a single notification.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(m_store->getInt(QString(Keys::o2)), 150) << "restored values are not written back";

    // An edit before the restore survives it; the stored time and flag are
    // then ignored as well.
    open();
    now += kHourUs;
    m_notifier->setTargetMix(32, 0);
    m_notifier->loadTarget();
    EXPECT_EQ(m_notifier->targetO2(), 32);
    EXPECT_EQ(m_notifier->targetHe(), 0);
    // The restore decides value by value: the mix was edited in this holder and stays, while the
    // untouched pressure still takes the stored 200.
    EXPECT_EQ(m_notifier->targetPressure(), 200) << "the pressure was not touched";
    EXPECT_EQ(m_notifier->targetEditedAt(), now);
    EXPECT_FALSE(m_notifier->targetUsed());
}

TEST_F(BlendNotifierTest, BadStoredValuesFailTheirStepOnly)
{
    open();
    m_notifier->setTargetMix(30, 30);
    m_notifier->flushPendingWrites();
    (void)m_store->setInt(QString(Keys::editedAt), 9'000'000'000'000'000LL);
    (void)m_store->setString(QString(Keys::pressureBar), QStringLiteral("high")); // wrong type: reads as absent
    open();
    // The mix is restored before the edit time is read, so it is already held when the bad time
    // throws. The notification belongs to the end of a restore that succeeds, so none goes out.
    EXPECT_THROW(m_notifier->loadTarget(), std::runtime_error);
    EXPECT_EQ(m_notifier->targetO2(), 30) << "the steps before the failure stay";
    EXPECT_EQ(m_notifier->targetPressure(), 230);
    EXPECT_FALSE(m_notifier->targetEditedAt().has_value());
    EXPECT_EQ(notifications, 0);

    // A write that fails is logged and the state stays.
    std::vector<std::string> lines;
    const auto previous = util::setDebugLogSink([&](std::string_view l) { lines.emplace_back(l); });
    std::filesystem::remove(m_dir.file("preferences.json"));
    // A directory cannot be overwritten as a file whoever runs the test, whereas a read-only file
    // would not stop a privileged user.
    std::filesystem::create_directory(m_dir.file("preferences.json")); // a folder where the file was
    m_notifier->setTargetMix(40, 20);
    m_notifier->flushPendingWrites();
    // Put back before the ASSERT below can leave the test early, because the sink holds a
    // reference to the local lines.
    util::setDebugLogSink(previous);
    EXPECT_EQ(m_notifier->targetO2(), 40);
    ASSERT_FALSE(lines.empty());
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(lines.front().rfind("Blend target write failed: ", 0), 0u) << lines.front();
}

TEST_F(BlendNotifierTest, SettingsGiveTheFillOptionsOnceAndPricesAlways)
{
    open();
    (void)m_settings->setBlendFillSequence(QStringLiteral("o2ThenTopoffThenHe"));
    (void)m_settings->setBlendTopoff(32, 0);
    open();
    EXPECT_EQ(m_notifier->sequence(), FillSequence::o2ThenTopoffThenHe);
    EXPECT_EQ(m_notifier->topoffO2(), 32);
    // An unknown name falls back to the default order instead of failing.
    EXPECT_EQ(BlendNotifier::parseSequence(QStringLiteral("x")), FillSequence::heThenO2ThenTopoff);
    EXPECT_EQ(BlendNotifier::parseSequence(QStringLiteral("o2ThenHeThenTopoff")), FillSequence::o2ThenHeThenTopoff);

    // A price change re-plans at once; a top-off change waits for a restart.
    const double heCost = m_notifier->result().cost.heCost;
    // With a cost of zero, doubling the price would prove nothing.
    ASSERT_GT(heCost, 0);
    (void)m_settings->setBlendHeliumCostPerLitre(m_settings->blendHeliumCostPerLitre() * 2);
    EXPECT_NEAR(m_notifier->result().cost.heCost, heCost * 2, 1e-9);
    EXPECT_GE(notifications, 1);
    (void)m_settings->setBlendTopoff(21, 0);
    EXPECT_EQ(m_notifier->topoffO2(), 32);

    // Both calls below would otherwise announce a change: the fee through a new plan, the mark
    // through the used flag.
    m_notifier->dispose();
    const int before = notifications;
    (void)m_settings->setBlendAirFlatFee(9);
    m_notifier->markRecentTargetUsed();
    EXPECT_EQ(notifications, before) << "a disposed holder tells no one";
}
