/*
 * Makes the explorer tree's top-level "Computer" item, which the user cannot rename, and gives it
 * its picture and view style.
 */
#include "burner/ComputerNodes.h"

#include <QTreeWidget>

#include "project/views/ProjectViews.h"

using namespace orv::ui;

namespace {
// Image indexes of the program's icons for these nodes (see LoadProgramIcons).
constexpr int iiComputer = 13;

// The same index goes into both roles, so selecting the node does not change its picture.
void SetImage(QTreeWidgetItem* node, int image) {
  node->setData(0, ImageIndexRole, image);
  node->setData(0, SelectedIndexRole, image);
  node->setIcon(0, IconAt(ImageLists().SmallCustom, image));
}
}  // namespace

TTreeMyComputer::TTreeMyComputer(QTreeWidget* tree, QTreeWidget* listView)
    : TTreeData(new QTreeWidgetItem(tree), listView) {
  FNode->setText(0, QStringLiteral("Computer"));
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiComputer);
  FViewStyleId = 5;
}
