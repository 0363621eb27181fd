/*
 * Builds dive annotations and derives changed ones from them. The constructor takes only the
 * required fields; copyWith copies the whole object and then overwrites the changeable fields one
 * by one, so the source annotation stays as it was.
 */
#include "data/models/dive_annotation.h"

#include <utility>

namespace kb::model {

DiveAnnotation::DiveAnnotation(std::string diveId_, EpochMillis createdAt_, EpochMillis updatedAt_)
    : diveId(std::move(diveId_))
    , createdAt(createdAt_)
    , updatedAt(updatedAt_)
{
}

DiveAnnotation DiveAnnotation::copyWith(const DiveAnnotationChanges& c) const
{
    using util::applyWrapped;
    // The full copy carries over whatever is not assigned below. A field added to the struct but
    // not to this list would therefore be kept on every change.
    DiveAnnotation next = *this;
    next.siteName = applyWrapped(c.siteName, siteName);
    next.siteLatitude = applyWrapped(c.siteLatitude, siteLatitude);
    next.siteLongitude = applyWrapped(c.siteLongitude, siteLongitude);
    next.notes = applyWrapped(c.notes, notes);
    // A given list replaces the copied one whole and is never merged: buddies A and B with a
    // change of C give C alone.
    if (c.buddies)
        next.buddies = *c.buddies;
    if (c.tags)
        next.tags = *c.tags;
    next.rating = applyWrapped(c.rating, rating);
    next.divemaster = applyWrapped(c.divemaster, divemaster);
    next.displayDecoAlgorithm = applyWrapped(c.displayDecoAlgorithm, displayDecoAlgorithm);
    next.userDiveNumber = applyWrapped(c.userDiveNumber, userDiveNumber);
    next.suit = applyWrapped(c.suit, suit);
    next.undersuit = applyWrapped(c.undersuit, undersuit);
    next.dpv = applyWrapped(c.dpv, dpv);
    next.camera = applyWrapped(c.camera, camera);
    next.visibility = applyWrapped(c.visibility, visibility);
    next.wavesize = applyWrapped(c.wavesize, wavesize);
    next.current = applyWrapped(c.current, current);
    next.surge = applyWrapped(c.surge, surge);
    next.chill = applyWrapped(c.chill, chill);
    next.airTempC = applyWrapped(c.airTempC, airTempC);
    next.waterTempC = applyWrapped(c.waterTempC, waterTempC);
    if (c.weights)
        next.weights = *c.weights;
    return next;
}

} // namespace kb::model
