// Picture acquisition for the label editor, through SANE (the scanner access of Linux).
//
// TTwainSourceManager keeps its name and role: it is made with the editor window,
// lists the sources, lets the user choose one and transfers one picture from it into a bitmap
// file in the temporary folder, which the editor loads and then deletes. SANE has no source
// manager dialog and no source user interface: the choice is a list of SANE devices, and a
// transfer shows a progress window whose Cancel stops the scan. Failures are told to the user
// through Error(); a cancel is no failure.
#pragma once

#include <string>
#include <vector>

class QWidget;

class TTwainSourceManager {
 public:
  // Initialises SANE; Loaded() is false when it could not be.
  TTwainSourceManager();
  ~TTwainSourceManager();
  TTwainSourceManager(const TTwainSourceManager&) = delete;
  TTwainSourceManager& operator=(const TTwainSourceManager&) = delete;

  bool Loaded() const { return FLoaded; }

  struct TSource {
    std::string Name;         // the device name SANE opens ("test:0")
    std::string ProductName;  // vendor and model as shown
  };
  std::vector<TSource> Sources() const;

  // The selection dialog; the chosen source is used by Acquire from then on. False on cancel or
  // when there is no source (Error() says which).
  bool SelectSource(QWidget* owner);
  // The source Acquire opens: the chosen one, else the first SANE lists.
  std::string Source() const { return FSource; }
  void SetSource(const std::string& name) { FSource = name; }

  // Scans one picture (at 254 dpi where the source offers a choice, so that a pixel is a tenth
  // of a millimetre) into a bitmap file in the temporary folder. True when a file was received
  // (AcquiredFile() names it; the caller deletes it after loading). False on cancel (Error()
  // empty) or failure (Error() says why).
  bool Acquire(QWidget* owner);
  const std::string& AcquiredFile() const { return FAcquiredFile; }
  const std::string& Error() const { return FError; }

 private:
  bool FLoaded = false;
  std::string FSource;
  std::string FAcquiredFile;
  std::string FError;
};
