// What the analyzer page sees of either OK path (USB holds or bridge
// records): a result per press and a hook to supply the press's setup.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "analyzer/protocol/ok_record.h"

namespace kb::analyzer {

class OkLogger : public QObject {
    Q_OBJECT
public:
    /// The copies and setup the page prepared for the next press, or none.
    using SetupProvider = std::function<std::optional<OkSetupRecord>()>;

    using QObject::QObject;

    void setSetupProvider(SetupProvider provider) { m_setupProvider = std::move(provider); }
    /// The provider now set, so its owner can tell whether it is still its own.
    [[nodiscard]] const SetupProvider& setupProvider() const { return m_setupProvider; }
    /// Finishes the press being handled, then publishes nothing more.
    virtual QCoro::Task<void> dispose() = 0;

Q_SIGNALS:
    void results(const kb::analyzer::OkLogResult& result);

protected:
    /// The provider's setup; the default when none is set, it gives none, or
    /// it fails (the failure goes to `report`).
    [[nodiscard]] OkSetupRecord setupFor(const std::function<void(std::exception_ptr)>& report) const
    {
        if (!m_setupProvider)
            return {};
        try {
            return m_setupProvider().value_or(OkSetupRecord{});
        } catch (...) {
            if (report)
                report(std::current_exception());
            return {};
        }
    }

private:
    SetupProvider m_setupProvider;
};

} // namespace kb::analyzer
