// The tree that holds a disc project's nodes: the project, its tracks and the folders of its data
// tracks. Each node owns its child nodes; the explorer's view objects show the tree.
//
// Note for the lead: this is the model side that the explorer's TTreeData carries. The project
// nodes derive from TModelNode until the view objects are bound to it; the names (caption,
// flags, children, Sort, Compare) follow TTreeData so the switch is mechanical.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::project {

// An object that a view layer keeps for a node (the explorer's view object of the node). The
// node owns it and frees it when the node goes, after its children: so a view that outlives its
// node never exists. The model never looks inside.
class TModelNodeView {
 public:
  virtual ~TModelNodeView() = default;
};

// Tells others whether an object still exists: they keep a weak reference that expires when
// the object is freed (objects that hold plain references to nodes, such as automation objects,
// check it before each use). Made on first demand. Main thread only.
class TLifeToken {
 public:
  std::weak_ptr<void> Watch() const {
    if (!FToken) FToken = std::make_shared<char>(0);
    return FToken;
  }

 private:
  mutable std::shared_ptr<void> FToken;
};

class TModelNode {
 public:
  TModelNode() = default;
  virtual ~TModelNode() = default;
  TModelNode(const TModelNode&) = delete;
  TModelNode& operator=(const TModelNode&) = delete;

  const std::string& GetCaption() const { return FCaption; }
  virtual void SetCaption(const std::string& caption) { FCaption = caption; }

  std::uint32_t Flags = 0;
  TLifeToken Life;

  TModelNode* ParentNode() const { return FParentNode; }
  std::size_t ChildCount() const { return FChildren.size(); }
  TModelNode* Child(std::size_t i) const { return FChildren.at(i).get(); }
  // -1 when Node is no child of this node.
  int IndexOfChild(const TModelNode* node) const;

  // Takes ownership; Index -1 appends.
  TModelNode* InsertChild(std::unique_ptr<TModelNode> node, int index = -1);
  // Gives the node up without freeing it.
  std::unique_ptr<TModelNode> ReleaseChild(TModelNode* node);
  // Frees the child and its subtree.
  void DeleteChild(TModelNode* node) { ReleaseChild(node).reset(); }
  void DeleteChildren();
  // Moves a child to a new position among its siblings.
  void MoveChild(TModelNode* node, std::size_t newIndex);

  // The node's view object (owned; null when no view shows the node).
  TModelNodeView* GetView() const { return FView.get(); }
  void SetView(std::unique_ptr<TModelNodeView> view) { FView = std::move(view); }
  std::unique_ptr<TModelNodeView> TakeView() { return std::move(FView); }

  // Sorts the child nodes with their Compare (stable).
  void SortChildren();
  // Negative, 0 or positive; the base compares captions ignoring case.
  virtual int Compare(const TModelNode& other) const;

 protected:
  // Called after a child was inserted or before it is released.
  virtual void ChildAdded(TModelNode*) {}
  virtual void ChildRemoved(TModelNode*) {}

 private:
  // Declared before the children so that it is freed after them.
  std::unique_ptr<TModelNodeView> FView;
  std::string FCaption;
  TModelNode* FParentNode = nullptr;
  std::vector<std::unique_ptr<TModelNode>> FChildren;
};

// Compares names as the folder lists sort them: case-insensitive, by Unicode characters.
int CompareNames(std::string_view a, std::string_view b);
bool SameName(const std::string& a, const std::string& b);
// The key under which names that SameName finds equal meet (for indexes of names).
std::string FoldName(const std::string& name);

}  // namespace orv::project
