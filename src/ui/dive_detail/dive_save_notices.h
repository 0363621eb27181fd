// The words a dive page uses for another writer's changes to the dive's
// annotation: while the diver's edits are unsaved, which fields moved
// underneath them and which the save will write over; after a save, what it
// wrote over (and the value it replaced) and what it took in beside the
// diver's edits.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "data/models/dive_annotation.h"

namespace kb::ui {

/// "Changed meanwhile on this dive: site name, rating; your unsaved edits
/// are kept and will be saved over the rating" (without the last part when
/// `both` is empty).
[[nodiscard]] QString unsavedEditsNotice(const std::vector<std::string>& elsewhere,
                                         const std::vector<std::string>& both);

/// What a save did over another writer's change, one sentence a field:
/// "The rating on this dive was changed meanwhile to 2; your rating was
/// saved over it", "The weights on this dive were changed meanwhile; your
/// weights were saved over them" (the value they left, from `found`, where
/// it is short enough to say). Then the fields the save took in from the
/// store beside the diver's edits: "Changed meanwhile on this dive and kept
/// with your save: notes". Empty when there is nothing to say.
[[nodiscard]] QString savedNotice(const std::vector<std::string>& overwritten,
                                  const std::optional<model::DiveAnnotation>& found,
                                  const std::vector<std::string>& taken);

} // namespace kb::ui
