/*
 * Stores true under the reset key, built from the view's pointer and explicit length, and passes
 * the store's error on.
 */
#include "data/fixtures_reset_flag.h"

#include "data/preferences_store.h"

namespace kb {

std::optional<QString> markFixturesBlocked(PreferencesStore& store)
{
    return store.setBool(QString::fromUtf8(kFixturesBlockedAfterResetKey.data(),
                                           static_cast<qsizetype>(kFixturesBlockedAfterResetKey.size())),
                         true);
}

} // namespace kb
