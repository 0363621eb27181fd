// Where the diver is now, for the site form and the map picker. The
// platform's Qt has no permission API: a machine without a position source,
// or a source that reports an access error, counts as refused.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QGeoPositionInfoSource;

namespace kb::ui {

enum class LocationPermission { denied, deniedForever, whileInUse, always, undetermined };

/// True for the answers that let the position be read.
[[nodiscard]] inline bool isGranted(LocationPermission permission)
{
    return permission == LocationPermission::whileInUse || permission == LocationPermission::always;
}

struct GeoPosition {
    double latitude = 0; ///< degrees
    double longitude = 0; ///< degrees
};

/// A position, or the text of what went wrong.
struct PositionResult {
    std::optional<GeoPosition> position;
    QString error;
};

class LocationService {
public:
    using PositionCallback = std::function<void(const PositionResult&)>;

    virtual ~LocationService() = default;

    [[nodiscard]] virtual LocationPermission checkPermission() = 0;
    virtual LocationPermission requestPermission() = 0;
    /// Asks for one position; `done` runs once, later, unless `context` is
    /// gone by then.
    virtual void currentPosition(QObject* context, PositionCallback done) = 0;

    /// The service the screens use: the platform's, unless a test put
    /// another in place.
    [[nodiscard]] static LocationService& instance();
    /// Puts `service` in place of the platform's (none: back to it). The
    /// caller keeps ownership.
    static void setInstance(LocationService* service);
};

/// Over Qt Positioning: one source per question, made by `makeSource`
/// (the platform's default source unless given).
class QtLocationService : public LocationService {
public:
    using SourceFactory = std::function<QGeoPositionInfoSource*(QObject* parent)>;
    static constexpr int kTimeoutMs = 10000;

    explicit QtLocationService(SourceFactory makeSource = {});

    [[nodiscard]] LocationPermission checkPermission() override;
    LocationPermission requestPermission() override;
    void currentPosition(QObject* context, PositionCallback done) override;

private:
    SourceFactory m_makeSource;
};

} // namespace kb::ui
