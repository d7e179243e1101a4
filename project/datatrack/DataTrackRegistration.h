// Plugs the data track creator into the project's track list: every data track of a writing
// job gets a TCreateDataTrack laid out at the address the list read from the disc, after the
// tracks before it.
#pragma once

namespace orv::datatrack {

// Registers the creator for track kind 1 with TWizardTrackList (idempotent).
void RegisterDataTrackCreator();

}  // namespace orv::datatrack
