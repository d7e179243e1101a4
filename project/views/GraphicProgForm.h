// "GraphicProgForm": the image progress window with a still image and a search animation beside
// its texts (both hidden, as designed); the folder tree shows it while it lists a large folder.
#pragma once

#include "base/ui/ISOProgressForm.h"

class TGraphicProgForm : public TISOProgressForm {
  Q_OBJECT
 public:
  // A window of its own: the program's other windows are disabled while it is up.
  TGraphicProgForm();
  QLabel* Image = nullptr;      // hidden
  QLabel* Animation = nullptr;  // hidden
};
