// Which configured service addresses the screens may ask: https anywhere,
// plain http only to this machine (tests and a local proxy). Anything else
// (file:, other schemes, cleartext to another host) is refused.
#pragma once

#include <QUrl>

namespace kb::ui {

[[nodiscard]] bool isAllowedServiceUrl(const QUrl& url);

} // namespace kb::ui
