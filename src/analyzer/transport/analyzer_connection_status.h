// The state of every analyzer transport.
#pragma once

#include <QMetaType>

namespace kb::analyzer {

enum class AnalyzerConnectionStatus { disconnected, connecting, connected, error };

} // namespace kb::analyzer

Q_DECLARE_METATYPE(kb::analyzer::AnalyzerConnectionStatus)
