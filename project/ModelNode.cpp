/*
 * Keeps the ordered, owned children of a tree node and compares names without regard to case. A
 * node enters through InsertChild and leaves through ReleaseChild, which keep the parent pointer
 * right and call the ChildAdded and ChildRemoved hooks; moving and sorting change only the order.
 * Sorting goes by caption through CompareNames, which takes a fast path for ASCII and leaves other
 * names to Qt.
 */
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

// Node must not be null. With three children, index 1 puts it before the second, while -1 or 3
// appends it. The hook runs once the node is in place.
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
  // The hook runs while the node is still in the list and still has its parent.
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
  // The index applies to the list without the node: moving A to 1 in A, B, C gives B, A, C. Larger
  // values mean the end.
  newIndex = std::min(newIndex, FChildren.size());
  FChildren.insert(FChildren.begin() + static_cast<std::ptrdiff_t>(newIndex), std::move(owned));
}

void TModelNode::SortChildren() {
  // Stable, so children with equal captions keep their order.
  std::stable_sort(FChildren.begin(), FChildren.end(),
                   [](const auto& a, const auto& b) { return a->Compare(*b) < 0; });
}

int TModelNode::Compare(const TModelNode& other) const { return CompareNames(FCaption, other.FCaption); }

namespace {

int CompareNamesUnicode(std::string_view a, std::string_view b) {
  const int c = QString::compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                                 QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())),
                                 Qt::CaseInsensitive);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

constexpr unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

int CompareNames(std::string_view a, std::string_view b) {
  // ASCII characters fold to lower case, as the case-insensitive comparison of the UTF-16 forms
  // folds them, and each is one UTF-16 unit: up to the first other byte the names compare byte
  // by byte without conversion. A name that ends first sorts first, as there.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // An earlier ASCII difference has already decided; otherwise Qt compares both names from the
    // start.
    if ((x | y) & 0x80) return CompareNamesUnicode(a, b);
    // Folding to lower case puts "_" (0x5F) before every letter, "Z" included.
    const unsigned char fx = AsciiLower(x), fy = AsciiLower(y);
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string FoldName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    const auto u = static_cast<unsigned char>(c);
    // Starts over from the untouched name, as Folded is already partly changed.
    if (u & 0x80)
      return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded().toStdString();
    c = static_cast<char>(AsciiLower(u));
  }
  return folded;
}

bool SameName(const std::string& a, const std::string& b) { return CompareNames(a, b) == 0; }

}  // namespace orv::project
