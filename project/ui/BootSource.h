// The boot drives of this system and the copy of a boot floppy into an image file, shared by the
// project's property dialog and the data track's boot frame.
#pragma once

#include <QString>

class QComboBox;
class QWidget;

// "A: (/dev/fd0)": the drive letter and the device it stands for.
QString BootDriveName(int drive);
// Adds one item per boot drive whose device exists (item data: the drive number, 0 = A:) and
// selects the first.
void FillBootDrives(QComboBox* box);

// Reads the floppy of boot drive Drive (A: or B:) into an image file the user chooses, asking
// again while the drive has no medium ("The device "%s" is not ready.", Retry/Cancel) and
// showing the copy in a progress window with Cancel. Returns the image's name when the whole
// medium was copied; empty when the user cancelled or the copy failed (the failure shown in a
// message box with Caption). A partial copy leaves no file.
QString CopyBootFloppy(QWidget* owner, const QString& caption, int drive);

// A dialog's boot choice.
struct TBootChoice {
  bool Bootable = false;
  bool FromDrive = false;  // else from the image file
  int Drive = -1;          // the selected boot drive, -1 when none
  QString Image;           // the image file, empty when none
};
// The checks when a dialog with a boot choice closes with OK. Drive A: or B: as the source: the
// question whether to save the floppy as an image (Cancel keeps the dialog open, No switches
// booting off, Yes copies it: the image becomes the source, a failed or cancelled copy switches
// booting off). File as the source without an image: the question whether to switch booting off
// (No keeps the dialog open). Returns false to keep the dialog open; Choice holds the outcome.
bool CheckBootChoiceOnOK(QWidget* owner, const QString& caption, TBootChoice& choice);
