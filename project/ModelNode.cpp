#include "project/ModelNode.h"

#include <QString>

#include <algorithm>
#include <stdexcept>

namespace orv::project {

int TModelNode::IndexOfChild(const TModelNode* node) const {
  for (std::size_t i = 0; i < FChildren.size(); ++i)
    if (FChildren[i].get() == node) return static_cast<int>(i);
  return -1;
}

TModelNode* TModelNode::InsertChild(std::unique_ptr<TModelNode> node, int index) {
  TModelNode* raw = node.get();
  raw->FParentNode = this;
  if (index < 0 || static_cast<std::size_t>(index) >= FChildren.size())
    FChildren.push_back(std::move(node));
  else
    FChildren.insert(FChildren.begin() + index, std::move(node));
  ChildAdded(raw);
  return raw;
}

std::unique_ptr<TModelNode> TModelNode::ReleaseChild(TModelNode* node) {
  const int i = IndexOfChild(node);
  if (i < 0) throw std::logic_error("node is no child");
  ChildRemoved(node);
  std::unique_ptr<TModelNode> owned = std::move(FChildren[i]);
  FChildren.erase(FChildren.begin() + i);
  owned->FParentNode = nullptr;
  return owned;
}

void TModelNode::DeleteChildren() {
  while (!FChildren.empty()) DeleteChild(FChildren.back().get());
}

void TModelNode::MoveChild(TModelNode* node, std::size_t newIndex) {
  const int i = IndexOfChild(node);
  if (i < 0) throw std::logic_error("node is no child");
  std::unique_ptr<TModelNode> owned = std::move(FChildren[i]);
  FChildren.erase(FChildren.begin() + i);
  newIndex = std::min(newIndex, FChildren.size());
  FChildren.insert(FChildren.begin() + static_cast<std::ptrdiff_t>(newIndex), std::move(owned));
}

void TModelNode::SortChildren() {
  std::stable_sort(FChildren.begin(), FChildren.end(),
                   [](const auto& a, const auto& b) { return a->Compare(*b) < 0; });
}

int TModelNode::Compare(const TModelNode& other) const { return CompareNames(FCaption, other.FCaption); }

int CompareNames(const std::string& a, const std::string& b) {
  const int c = QString::compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                                 QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())),
                                 Qt::CaseInsensitive);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool SameName(const std::string& a, const std::string& b) { return CompareNames(a, b) == 0; }

}  // namespace orv::project
