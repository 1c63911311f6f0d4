// The built-in component tree of the configuration page, generated from
// product/component_tree.txt: the top entries first, the children of an
// entry in consecutive rows.
#pragma once

#include <cstdint>

struct ComponentTreeEntry {
  std::uint32_t m_dwTextId;      // string id of its text
  std::int32_t m_nComponent;     // its component, -1 for a heading
  std::uint32_t m_dwFirstChild;  // row of its first child
  std::uint32_t m_dwChildCount;
  std::uint32_t m_dwDescriptionId;  // 0: the heading's description
};

extern const ComponentTreeEntry kComponentTree[];
extern const std::uint32_t kComponentTreeSize;
extern const std::uint32_t kComponentTreeTopCount;
