// Dives for the storage and screen benchmarks: closed-circuit profiles with
// sensor noise, so packed columns compress as a real log's do.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include "data/models/dive.h"

namespace kb::bench {

/// `count` samples `intervalMs` apart of a sine-shaped dive to `maxDepthM`;
/// the first cell drifts up by `cell0DriftMv` over the dive.
inline model::SampleSet noisyCcrSamples(std::int64_t count, std::int32_t intervalMs, float maxDepthM,
                                        std::mt19937& random, float cell0DriftMv = 0.0f)
{
    // One distribution feeds six columns, drawing from `random` in the order depth, temperature,
    // ppo2, then the three cells. Adding or reordering a draw changes the later values for a given
    // seed.
    std::normal_distribution<float> noise(0.0f, 0.05f);
    model::SampleSet s;
    s.sampleCount = count;
    s.sampleIntervalMs = intervalMs;
    for (std::int64_t i = 0; i < count; ++i) {
        // Runs from 0 to just short of 1: with 720 samples the last is 719/720. A count of zero
        // skips the loop, so nothing is divided by it.
        const float phase = static_cast<float>(i) / static_cast<float>(count);
        // Near the surface the sine is close to zero and the noise can be negative; the clamp
        // keeps the depth from going below zero.
        const float depth = std::max(0.0f, maxDepthM * std::sin(3.14159f * phase) + noise(random));
        s.depth.push_back(depth);
        s.temperature.push_back(12.0f + noise(random));
        s.ppo2.push_back(1.3f + noise(random));
        s.cellMv0.push_back(45.0f + cell0DriftMv * phase + noise(random));
        s.cellMv1.push_back(44.0f + noise(random));
        s.cellMv2.push_back(46.0f + noise(random));
        s.setpoint.push_back(1.3f);
        s.cns.push_back(phase * 0.4f);
        // A 6 m stop shows from just past 60 % of the dive: of 720 samples, index 432 sits at 0.6
        // and still has none.
        s.decoDepth.push_back(phase > 0.6f ? 6.0f : 0.0f);
        s.decoTime.push_back(phase > 0.6f ? 120 : 0);
        s.tts.push_back(static_cast<std::int32_t>(depth * 2));
        s.gasMixIdx.push_back(0);
        s.status.push_back(1);
    }
    return s;
}

struct SyntheticDiveSpec {
    std::int64_t number = 1;
    /// Ten-second samples.
    std::int64_t samples = 720;
    std::int64_t startEpochSeconds = 1600000000;
    double maxDepthM = 45.3;
    // Sets only the dive's mode; the samples keep their setpoint and cell columns whatever it is.
    model::DiveMode mode = model::DiveMode::cc;
};

/// A Petrel 3 closed-circuit dive on 10/50 diluent with 50 % bailout.
inline model::ConvertedDive syntheticCcrDive(const SyntheticDiveSpec& spec, std::mt19937& random)
{
    model::ConvertedDive converted;
    model::Dive& dive = converted.dive;
    dive.dcSerial = 0xB89641E4;
    dive.dcDiveNumber = spec.number;
    dive.startTime = model::EpochSeconds(std::chrono::seconds(spec.startEpochSeconds));
    dive.endTime = dive.startTime + std::chrono::seconds(spec.samples * 10);
    dive.id = model::generateDiveId(dive.dcSerial, spec.number, spec.startEpochSeconds);
    dive.duration = std::chrono::seconds(spec.samples * 10);
    dive.maxDepth = spec.maxDepthM;
    dive.diveMode = spec.mode;
    dive.gfLow = 30;
    dive.gfHigh = 70;
    dive.atmosphericPressureMbar = 1013;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcModel = model::ShearwaterModel::petrel3;
    dive.gasMixes = {model::makeGasMix(10, 50, true), model::makeGasMix(50, 0)};
    // The ten-second step is written out here, in the end time, in the duration and in the call
    // below. Change them together, or the profile and the duration disagree.
    dive.sampleIntervalMs = 10000;
    dive.sensorCalibration = {0.0231, 0.0229, 0.0233};
    converted.samples = noisyCcrSamples(spec.samples, 10000, static_cast<float>(spec.maxDepthM), random);
    return converted;
}

} // namespace kb::bench
