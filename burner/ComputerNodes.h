// The root of the explorer tree (the computer); the devices node below it is HardwareTree.h's.
#pragma once

#include "base/ui/ViewData.h"

// The tree's root, "Computer": the devices node and the projects node below it.
class TTreeMyComputer : public TTreeData {
 public:
  TTreeMyComputer(QTreeWidget* tree, QTreeWidget* listView);
};
