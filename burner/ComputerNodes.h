// The root of the explorer tree (the computer) and the devices node.
//
// The devices node lists the drives of the bound hardware-access library by name, as plain
// nodes without actions; the drive views with their disc contents and commands take their
// place when the hardware tree is built.
#pragma once

#include "base/ui/ViewData.h"

// The tree's root, "Computer": the devices node and the projects node below it.
class TTreeMyComputer : public TTreeData {
 public:
  TTreeMyComputer(QTreeWidget* tree, QTreeWidget* listView);
};

// "Hardware": one node per drive of the library's device list, read when it is made.
class TTreeHardwareList : public TTreeData {
 public:
  TTreeHardwareList(QTreeWidgetItem* parent, QTreeWidget* listView);
  void SetupColumns(QTreeWidget* columns) override;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  // Reads the device list again: one node per drive ("Recorder" or "Reader" beside it).
  void ReadDevices();
};

// A drive of the devices node.
class TTreeDriveEntry : public TTreeData {
 public:
  TTreeDriveEntry(QTreeWidgetItem* parent, QTreeWidget* listView, const QString& name, bool recorder);
  bool FRecorder;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
};
