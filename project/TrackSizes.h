// The one object through which the main window's size bar learns which project or drive it
// shows and when a project's size changed.
#pragma once

#include <functional>

class TTreeVCD;

class TTrackSizes {
 public:
  std::function<void()> OnProjectChanged;
  std::function<void()> OnDeviceChanged;
  std::function<void()> OnSizeChanged;
  TTreeVCD* FProject = nullptr;
  void* FDevice = nullptr;  // the drive node
  bool FDeviceMode = false;
  bool FShowScale = true;

  void SetVCD(TTreeVCD* project);
  void SetDevice(void* device);
  void Changed();
};

// The main window's instance; null when there is none (tests, tools).
extern TTrackSizes* TrackSizes;
inline void TrackSizesChanged() {
  if (TrackSizes) TrackSizes->Changed();
}
