// The audio tools in the explorer's list pane: the simple wave player and the wave editor of a
// selected audio track, and the audio arranger of a project, each wrapped as the pane the
// project views embed (project/views/AudioPane.h), with the actions the track offers for them.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class TTreeVCD;

// Installs the makers of the player, the editor and the arranger in AudioPaneServices().
// Merged receives the project a merge of the arranger has made (saved, with its tracks).
void InstallAudioPaneTools(std::function<void(std::unique_ptr<TTreeVCD>)> merged);
void RemoveAudioPaneTools();
