// What a disc project puts into a new label and takes back: the default objects of a project's
// label, the texts kept equal to the project's fields, and the whole modal editing round from
// the project file's label tail to the new tail. The project side gathers its data into
// TLabelProjectData; nothing here knows the project classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class TLabelEditForm;

struct TLabelProjectData {
  struct TTrack {
    std::string Title;   // 8-bit bytes as the project file holds them
    std::string Length;  // the track's length text ("3:12")
    const void* Object = nullptr;
  };
  struct TFolder {
    std::string Name;
    const void* Object = nullptr;
  };
  std::string Title, Artist;
  const void* Project = nullptr;
  bool HasDataTrack = false;
  std::vector<TFolder> Folders;  // subfolders of the first data track's root
  std::vector<TTrack> Tracks;
};

// The spine text: artist " - " title, or the title alone without an artist.
std::string SpineText(const TLabelProjectData& data);
// The default objects of a new label (front, back and disc views, and the list of folders or
// tracks); listed objects are flagged not stored.
void BuildNewProjectLabel(TLabelEditForm& editor, const TLabelProjectData& data);
// Sets the bound texts: 1 the title, 2 the artist, 4 the spine text.
void SetProjectFields(TLabelEditForm& editor, const TLabelProjectData& data);
// The editing round: loads StoredTail when there is one (else builds a new label), sets the
// fields, shows the editor modally and returns the document to write as the new label tail.
// A stored tail that cannot be read raises its error, and nothing is shown.
std::vector<std::uint8_t> EditProjectLabel(const TLabelProjectData& data, const std::vector<std::uint8_t>& storedTail,
                                           QWidget* parent = nullptr);
