// The drives of the new-track wizard's disc pages: the device tree of the drives, the list of
// the tracks of the disc in the chosen one, and what the wizard needs to read those tracks. The
// hardware tree provides them (its drive nodes, bound to the wizard's lists); the wizard only
// asks through this interface.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// A track of the chosen disc as the wizard reads it.
struct TWizardDiscTrack {
  orv::hw::TTrackInfo Info{};
  QString Caption;   // the row's title (CD-Text, the title files, or "Track n")
  // The track's CD-Text when the disc has some: title, performer, songwriter, composer,
  // arranger, message.
  bool HasCDText = false;
  QString CDText[6];
};

class TWizardDiscDrives {
 public:
  virtual ~TWizardDiscDrives() = default;
  // Fills `devices` with one node per drive (stand-alone drives, then the drives of every
  // changer), each listing its disc in `tracks`; selects the first. Returns the count.
  virtual int Fill(QTreeWidget* devices, QTreeWidget* tracks) = 0;
  // The drive at `node` becomes the shown one (the one shown before unloads its disc) and lists
  // its disc's tracks; false when `node` is no drive.
  virtual bool Show(QTreeWidgetItem* node) = 0;
  // The shown drive unloads its disc and is forgotten.
  virtual void Release() = 0;
  // Of the shown drive: its device, the tracks selected in the list, whether its disc has an
  // entry in the title files, the disc's title (the CD-Text title when the disc has one).
  virtual ComPtr<ICDRomDevice> Device() = 0;
  virtual std::vector<TWizardDiscTrack> SelectedTracks() = 0;
  virtual bool HasTitleEntry() = 0;
  virtual QString DiscTitle() = 0;
  // Stores a changed disc title in the disc's title entry.
  virtual void SetDiscTitle(const QString& title) = 0;
  // Asks the title server for the shown disc (the request window without its own buttons);
  // true when titles were found, the track list then shows them.
  virtual bool FetchTitles(QWidget* parent) = 0;
};

// Makes the wizard's drives; empty while no hardware tree provides them (the disc choice is
// then not offered).
std::function<std::unique_ptr<TWizardDiscDrives>()>& WizardDiscDrives();
