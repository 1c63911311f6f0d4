/*
 * Builds and hands out the run-wide product state. The constructor creates the part objects from a
 * fixed list and copies the component flags out of the constant table, so a run can change its
 * flags without touching the table. Package information starts out null. The accessors check their
 * index and return null when it is out of range or the slot is empty, so callers must test the
 * result.
 */
#include "product/product.h"

#include "os/text.h"

namespace {

// The parts of this edition: their package rows.
struct PartRange {
  int type;
  std::uint32_t first, count;
};
// There is no npd entry, so Part(PART_NPD) returns null. The program covers rows 2 to 71, directly
// before the VPS rows at 72.
constexpr PartRange kPartRanges[] = {{PART_PROGRAM, 2, 70},
                                     {PART_VPS, kPackageVps, 2},
                                     {PART_NEWS, kPackageNews405, 2},
                                     {PART_SETUP, kPackageUpdlink, 2}};

template <typename Table>
int FindByName(const Table& table, const char* name) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (os::EqualsNoCase(table[i].m_pszName, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace

int FindPackage(const char* name) { return FindByName(PackageTable(), name); }
int FindComponent(const char* name) { return FindByName(ComponentTable(), name); }

Product::Product() {
  for (const PartRange& range : kPartRanges) {
    auto part = std::make_unique<PartInfo>();
    part->m_nType = range.type;
    part->m_dwFirstPackage = range.first;
    part->m_dwPackageCount = range.count;
    m_parts[static_cast<std::size_t>(range.type)] = std::move(part);
  }
  for (std::uint32_t c = 0; c < kComponentCount; ++c)
    m_dwComponentFlags[c] = ComponentTable()[c].m_dwFlags;
}

PartInfo* Product::Part(int type) {
  return type >= 0 && type < kPartTypeCount ? m_parts[static_cast<std::size_t>(type)].get()
                                            : nullptr;
}

const PartInfo* Product::Part(int type) const {
  return type >= 0 && type < kPartTypeCount ? m_parts[static_cast<std::size_t>(type)].get()
                                            : nullptr;
}

const PackageInfo* Product::Info(std::uint32_t package) const {
  return package < kPackageCount ? m_packageInfo[package].get() : nullptr;
}

PackageInfo* Product::Info(std::uint32_t package) {
  return package < kPackageCount ? m_packageInfo[package].get() : nullptr;
}

// Pointers obtained from Info() are invalid after this; the part objects stay.
void Product::DeletePackageInfos() {
  for (auto& info : m_packageInfo) info.reset();
}

Product& TheProduct() {
  // Created on the first call, and the same object is returned from then on.
  static Product product;
  return product;
}
