// The Information tab of a dive: five-star ratings of the dive and its
// conditions, air and water temperature, and what the dive computer recorded
// about the dive and itself (water type, model, serial, firmware, deco model,
// sample interval, log version, cell calibration, scrubber times). Ratings
// and temperatures go to the annotation holder; the rest is read-only. A
// temperature the field refuses is never handed on as "none": the holder
// keeps the stored one and refuses to save until the field is corrected.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/db/rows/dive_row.h"

class QLineEdit;

namespace kb::ui {

class DiveAnnotationsNotifier;
class StarRating;

/// The texts of the dive-computer block, from the stored dive row.
namespace dive_info {

/// "Fresh" below 1010, "Brackish" to 1019, "Salt" from 1020, then " — ",
/// the density in g/L with three decimals and " g/L".
[[nodiscard]] QString waterTypeText(std::int64_t densityKgM3);
/// Lower-case hexadecimal padded to 8 digits.
[[nodiscard]] QString serialText(std::int64_t serial);
/// "0x" and upper-case hexadecimal; "—" for none.
[[nodiscard]] QString firmwareText(std::optional<std::int64_t> firmware);
/// Gradient factors are shown for the Bühlmann model only, and only when
/// both are stored.
[[nodiscard]] QString decoModelText(std::int64_t decoModelCode, std::optional<std::int64_t> gfLow,
                                    std::optional<std::int64_t> gfHigh);
/// Milliseconds as whole seconds, halves away from zero: 2500 gives "3 s".
[[nodiscard]] QString sampleIntervalText(std::int64_t intervalMs);
/// " (PNF)" follows from version 13 on.
[[nodiscard]] QString logVersionText(std::int64_t logVersion);
/// The number of entries of the tanks list (0 when it is missing or does
/// not decode as a list): "Off", "Standard (n tank[s])" or "HP-CCR (n tanks)".
[[nodiscard]] QString airIntegrationText(const std::optional<std::string>& tanksJson);
/// The first three numbers of the calibration list, or 0.021 three times
/// when the text does not give three numbers.
[[nodiscard]] std::array<double, 3> cellCalibration(const std::optional<std::string>& calibrationJson);

} // namespace dive_info

class DiveInformationSection : public QWidget {
    Q_OBJECT

public:
    /// `meanWaterTempC` is the dive's mean sample temperature, shown as the
    /// water field's hint.
    DiveInformationSection(DiveAnnotationsNotifier& notifier, db::Dive dive, std::optional<double> meanWaterTempC,
                           QWidget* parent = nullptr);
    /// A refused temperature goes with the section; the holder keeps the
    /// stored one it was given back.
    ~DiveInformationSection() override;

    [[nodiscard]] bool hydrated() const { return m_hydrated; }
    /// How often the content was built (once per section); for tests.
    [[nodiscard]] int contentBuilds() const { return m_contentBuilds; }

private:
    void onNotifierChanged();
    void maybeHydrate();
    void buildContent();
    void refresh();

    DiveAnnotationsNotifier& m_notifier;
    db::Dive m_dive;
    std::optional<double> m_meanWaterTempC;
    QWidget* m_loading = nullptr;
    QWidget* m_content = nullptr;
    QLineEdit* m_air = nullptr;
    QLineEdit* m_water = nullptr;
    std::vector<StarRating*> m_ratings;
    bool m_hydrated = false;
    int m_contentBuilds = 0;
};

} // namespace kb::ui
