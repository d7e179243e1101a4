#include "project/jobs/DataTrackRegistration.h"

#include "project/DataTrack.h"
#include "project/datatrack/CreateDataTrack.h"
#include "project/datatrack/SessionImport.h"
#include "project/jobs/WizardTrackList.h"

namespace orv::datatrack {

void RegisterDataTrackCreator(TLayoutSetup setup) {
  TWizardTrackList::RegisterTrackCreator(
      1, [setup](TWizardTrackList* list, TStatusDisplay* display, TTreePersistentData* node) -> std::unique_ptr<TCreateCDTrack> {
        auto* track = dynamic_cast<TTreeDataTrack*>(node);
        if (!track) throw Exception("The track is not a data track.");
        auto target = [list]() {
          TLayoutTarget t;
          if (!list) return t;
          t.DiscKind = static_cast<std::uint32_t>(list->FDiscKind);
          t.DiscCapacity = static_cast<std::uint32_t>(list->FDiscCapacity);
          t.FirstAddress = static_cast<std::uint32_t>(list->FNextAddress);
          t.NoGaps = list->FNoGaps;
          t.TrackAtOnce = list->FWriteMethod == wmTAO;
          return t;
        };
        auto creator = std::make_unique<TCreateDataTrack>(list, target, display, track);
        if (setup) setup(creator->FContext, display);
        return creator;
      });
  // The multisession check compares imports with the disc's descriptors.
  TWizardTrackList::MultisessionServices().MatchesTrack = ImportMatchesDiscTrack;
}

}  // namespace orv::datatrack
