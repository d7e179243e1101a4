// Plugs the data track creator into the project's track list: every data track of a writing
// job gets a TCreateDataTrack laid out at the address the list read from the disc, after the
// tracks before it.
#pragma once

#include <functional>

class TStatusDisplay;

namespace orv::datatrack {

struct TLayoutContext;

// Called for every new creator with its layout context and the job's display: the window program
// gives the layout its dialogs for the missing-file and long-name questions there.
using TLayoutSetup = std::function<void(TLayoutContext& context, TStatusDisplay* display)>;

// Registers the creator for track kind 1 with TWizardTrackList (idempotent; the last setup given
// is used), and the multisession check's comparison of imports with the disc's descriptors.
void RegisterDataTrackCreator(TLayoutSetup setup = nullptr);

}  // namespace orv::datatrack
