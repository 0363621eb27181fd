// A gas analysis: the measured oxygen and helium of one cylinder fill, with
// the mix the user wanted, the gas's role and its sign-off state; and the
// small companions the analyzer page, the log and the edit sheet share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/gas/mix_grading.h"
#include "data/models/desired_mix.h"
#include "data/models/gas_analysis_enums.h"
#include "data/models/model_time.h"

namespace kb::model {

/// An analysis about to be stored: no id, label or deleted flag yet, and the
/// wanted mix as one value.
struct NewGasAnalysis {
    std::optional<std::string> cylinderId;
    std::optional<std::string> analysedBy;
    EpochMillis analysedAt{};
    double o2Percent = 0;
    double hePercent = 0;
    std::optional<double> fillPressureBar;
    std::optional<double> tempC;
    std::optional<double> baroHpa;
    std::vector<double> modPpo2s; ///< bar, the ppO2s whose MODs were shown
    bool stable = false;
    std::optional<std::string> notes;
    std::optional<DesiredMix> desiredMix;
    GasRole gasRole = GasRole::bailout;
    bool needsSignoff = false;
    CaptureSource captureSource = CaptureSource::screen;
    std::optional<std::string> bridgeRecordId;
    std::optional<std::string> analysedFor;
};

/// The editable fields of a stored analysis, applied together.
struct GasAnalysisEdit {
    std::optional<DesiredMix> desiredMix; ///< none clears the wanted mix
    GasRole gasRole = GasRole::bailout;
    std::optional<std::string> analysedBy;
    std::optional<std::string> notes;
    std::optional<std::string> cylinderId;
    std::optional<double> fillPressureBar;
    std::optional<std::string> analysedFor;
    bool signOff = false; ///< true clears needsSignoff; false leaves it
};

/// A stored analysis as the log, the label printer and the mismatch dialog
/// read it. An immutable value; changes make copies.
struct GasAnalysis {
    std::string id;
    std::optional<std::string> cylinderId;
    std::optional<std::string> cylinderLabel;
    bool cylinderDeleted = false;
    std::optional<std::string> analysedBy;
    EpochMillis analysedAt{};
    double o2Percent = 0;
    double hePercent = 0;
    std::optional<double> fillPressureBar;
    std::optional<double> tempC;
    std::optional<double> baroHpa;
    std::vector<double> modPpo2s;
    bool stable = false;
    std::optional<std::string> notes;
    std::optional<int> targetO2Percent;
    std::optional<int> targetHePercent;
    GasRole gasRole = GasRole::bailout;
    bool needsSignoff = false;
    CaptureSource captureSource = CaptureSource::screen;
    std::optional<std::string> bridgeRecordId;
    std::optional<std::string> analysedFor;

    /// The stored form of a new analysis: cylinderDeleted false, the target
    /// numbers from the wanted mix (both absent without one).
    [[nodiscard]] static GasAnalysis fromNew(std::string id, const NewGasAnalysis& analysis,
                                             std::optional<std::string> cylinderLabel = std::nullopt);

    /// A copy that no longer needs sign-off.
    [[nodiscard]] GasAnalysis withNeedsSignoff() const;

    /// A copy with an edit applied: the wanted mix, role, analyst, notes,
    /// cylinder, fill pressure and recipient replaced; analyst, notes and
    /// recipient trimmed and absent when nothing is left; signOff true
    /// clears needsSignoff. The cylinder label and deleted flag are left as
    /// they were: they belong to the cylinder and are read again with it.
    [[nodiscard]] GasAnalysis withEdit(const GasAnalysisEdit& edit) const;

    /// None without a cylinder; "Unknown cylinder" without a label (deleted
    /// or not); "<label> (deleted)" for a soft-deleted cylinder.
    [[nodiscard]] std::optional<std::string> cylinderDisplay() const;

    /// Maximum operating depth in metres at `ppo2` bar: (ppo2 / fO2 - 1) x 10
    /// with fO2 = o2Percent / 100, positive infinity when fO2 is not above 0.
    /// Not clamped: a mix richer than the ppO2 gives a negative depth.
    [[nodiscard]] double modAt(double ppo2) const;

    /// None without targetO2Percent; a missing He target counts as 0.
    [[nodiscard]] std::optional<DesiredMix> desiredMix() const;

    /// The grade of the measurement against the wanted mix, if any.
    [[nodiscard]] std::optional<analysis::MixMatch> match() const;
};

/// A cylinder offered when an analysis is saved or edited.
struct CylinderChoice {
    std::string id;
    std::string label; ///< "Cylinder" when the register has none
    std::optional<std::string> role; ///< the cylinder's stored role text

    bool operator==(const CylinderChoice&) const = default;
};

/// The wanted mixes the picker offers first: the blend target when given,
/// then the wanted mixes of the first 10 analyses in the given order
/// (callers pass newest first), each only once.
[[nodiscard]] std::vector<DesiredMix> recentDesiredMixes(std::span<const GasAnalysis> analyses,
                                                         const std::optional<DesiredMix>& blendTarget);

/// Reads the stored MOD ppO2 list: the numeric members of a JSON array, in
/// order, others skipped. No text, empty text, text that does not parse and
/// any value that is not an array give an empty list. Never throws.
[[nodiscard]] std::vector<double> decodeModPpo2s(std::optional<std::string_view> text);

/// The stored MOD ppO2 list, a JSON array of numbers ("[1.1,1.4,1.6]").
/// Throws std::invalid_argument for a non-finite value.
[[nodiscard]] std::string encodeModPpo2s(std::span<const double> ppo2s);

} // namespace kb::model
