// The node collection of a tree view: texts with a data pointer each, in a
// tree. A UI backend renders it; code that fills a tree view fills this.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace qx {

class TTreeNode {
 public:
  TTreeNode(TTreeNode* parent, std::string text, void* data)
      : Text(std::move(text)), Data(data), parent_(parent) {}
  std::string Text;
  void* Data = nullptr;  // not owned
  TTreeNode* Parent() const { return parent_; }
  int Count() const { return static_cast<int>(children_.size()); }
  TTreeNode* Item(int i) const { return children_.at(static_cast<size_t>(i)).get(); }

 private:
  friend class TTreeNodes;
  TTreeNode* parent_;
  std::vector<std::unique_ptr<TTreeNode>> children_;
};

class TTreeNodes {
 public:
  // Appends a node below `parent` (null: a top-level node) and returns it.
  TTreeNode* AddChild(TTreeNode* parent, const std::string& text, void* data) {
    auto& list = parent ? parent->children_ : top_;
    list.push_back(std::make_unique<TTreeNode>(parent, text, data));
    return list.back().get();
  }
  int Count() const { return static_cast<int>(top_.size()); }  // top-level nodes
  TTreeNode* Item(int i) const { return top_.at(static_cast<size_t>(i)).get(); }
  void Clear() { top_.clear(); }

 private:
  std::vector<std::unique_ptr<TTreeNode>> top_;
};

}  // namespace qx
