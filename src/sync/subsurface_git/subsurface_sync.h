// What the shell and the settings screen see of the Subsurface push: one
// asynchronous "sync now" with its result and its failures. The orchestrator
// implements it; tests give a fake.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kb::subsurface {

struct SubsurfaceSyncResult {
    int pushed = 0;
    int unchanged = 0;
    QStringList aborted; ///< dives left out because someone else edited them
};

class SubsurfaceSyncException : public std::runtime_error {
public:
    enum class Kind { General, NoCredentials, UnresolvedConflict, AuthFailed, PlatformNotSupported };

    SubsurfaceSyncException(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }

    [[nodiscard]] static SubsurfaceSyncException noCredentials()
    {
        return {Kind::NoCredentials, QStringLiteral("No Subsurface Cloud credentials saved")};
    }

private:
    Kind m_kind;
};

class SubsurfaceSync {
public:
    virtual ~SubsurfaceSync() = default;
    /// Pulls, merges and pushes; fails with SubsurfaceSyncException (or any
    /// other error passing through).
    virtual QCoro::Task<SubsurfaceSyncResult> syncNow() = 0;
};

} // namespace kb::subsurface
