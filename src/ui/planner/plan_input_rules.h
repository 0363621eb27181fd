// What the planner takes from a person: the physical range of every number
// its editors accept (with the messages shown beside the fields), whether a
// gas mix can exist at all, and what keeps a gas from being deleted (the
// plan state holder refuses that; the editors show the other messages).
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <vector>

#include "data/models/dive_plan_bailout_bottle.h"
#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_segment.h"
#include "platform/settings/settings_ranges.h"
#include "ui/components/gas_input_rules.h"
#include "ui/components/number_check.h"

namespace kb::ui::plan_rules {

/// Deepest segment the planner takes (m): the deepest depth of its setting
/// for the deco setpoint switch, far past any rebreather dive.
inline constexpr double kDeepestSegmentM = SettingsRanges::kDecoSwitchRange.hi;
/// Longest segment (min).
inline constexpr int kLongestSegmentMin = 600;

// A planned gas and bailout bottle take what any gas form takes.
using gas_rules::helium;
using gas_rules::mixSumMessage;
using gas_rules::oxygen;

[[nodiscard]] NumberRule segmentDepth();
[[nodiscard]] NumberRule segmentMinutes();
[[nodiscard]] NumberRule bottleCapacity();
[[nodiscard]] NumberRule bottlePressure();

/// Why gas `index` cannot be deleted ("Segment 2 uses this gas: …"); empty
/// when nothing uses it.
[[nodiscard]] QString gasInUseMessage(int index, const std::vector<model::DivePlanSegment>& segments,
                                      const std::vector<model::DivePlanBailoutBottle>& bottles);

/// A plan edit refused for a value that cannot be; what() is the message.
class RefusedPlanEdit : public std::invalid_argument {
public:
    explicit RefusedPlanEdit(const QString& message)
        : std::invalid_argument(message.toStdString())
    {
    }
};

// ---- definitions

inline NumberRule segmentDepth()
{
    return {.min = 0, .max = kDeepestSegmentM, .required = true, .unit = QStringLiteral("m")};
}

inline NumberRule segmentMinutes()
{
    return {.min = 0, .max = kLongestSegmentMin, .whole = true, .required = true, .unit = QStringLiteral("min")};
}

inline NumberRule bottleCapacity() { return gas_rules::cylinderVolume(/*required=*/true); }

inline NumberRule bottlePressure() { return gas_rules::cylinderPressure(/*required=*/true); }

inline QString gasInUseMessage(int index, const std::vector<model::DivePlanSegment>& segments,
                               const std::vector<model::DivePlanBailoutBottle>& bottles)
{
    QStringList users;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].gasMixIndex == index)
            users << QStringLiteral("segment %1").arg(i + 1);
    for (std::size_t i = 0; i < bottles.size(); ++i)
        if (bottles[i].gasMixIndex == index)
            users << QStringLiteral("bailout bottle %1").arg(i + 1);
    if (users.isEmpty())
        return {};
    QString who = users.join(QStringLiteral(", "));
    who[0] = who[0].toUpper();
    return who + (users.size() == 1 ? QStringLiteral(" uses") : QStringLiteral(" use")) +
        QStringLiteral(" this gas: give ") + (users.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")) +
        QStringLiteral(" another gas before deleting it.");
}

} // namespace kb::ui::plan_rules
