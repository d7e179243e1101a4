/*
 * Switches the size display between a project and a drive: setting one clears the other, and
 * setting the current one again notifies nobody.
 */
#include "project/TrackSizes.h"

TTrackSizes* TrackSizes = nullptr;

void TTrackSizes::SetVCD(TTreeVCD* project) {
  if (project == FProject) return;
  FDevice = nullptr;
  FProject = project;
  FDeviceMode = false;
  if (OnProjectChanged) OnProjectChanged();
}

void TTrackSizes::SetDevice(void* device) {
  if (device == FDevice) return;
  FProject = nullptr;
  FDevice = device;
  FDeviceMode = true;
  if (OnDeviceChanged) OnDeviceChanged();
}

void TTrackSizes::Changed() {
  if (OnSizeChanged) OnSizeChanged();
}
