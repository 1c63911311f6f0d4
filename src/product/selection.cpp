// The component selection rules: which components a system allows, and how
// selecting or deselecting one carries over to the components it requires,
// conflicts with and is required by.
#include "os/text.h"
#include "product/product.h"

namespace {

// Visits list[first] up to list[first + count - 1]: first 10 and count 3 give entries 10, 11 and
// 12. A count of 0 visits nothing, and a range that runs past the end of the list is cut there.
template <typename Visit>
void ForEachIndex(std::span<const std::uint32_t> list, std::uint32_t first, std::uint32_t count,
                  Visit visit) {
  for (std::uint32_t i = first; i < first + count && i < list.size(); ++i) visit(list[i]);
}

}  // namespace

bool Product::IsComponentAllowed(std::uint32_t component, bool checkLanguage, bool checkPlatform,
                                 bool checkServer, const ProductContext& context) const {
  // The range test must come first: the excluded set and the flags array are both indexed with
  // this number.
  if (component >= kComponentCount || m_excluded.Test(component)) return false;
  const std::uint32_t flags = m_dwComponentFlags[component];
  // A component with all three platform bits runs everywhere and skips the test. With some of
  // them, one bit that matches the running system is enough; with none, the component is refused
  // on every system.
  if (checkPlatform && (flags & kCompPlatforms) != kCompPlatforms) {
    bool allowed = ((flags & kComp9x) && context.m_b9xFamily) ||
                   ((flags & kCompNt) && context.m_bNtFamily) ||
                   ((flags & kCompXp) && context.m_bXpOrLater);
    if (!allowed) return false;
  }
  if (checkServer && (flags & kCompSystems) != kCompSystems) {
    bool allowed = ((flags & kCompWorkstation) && !context.m_bServer) ||
                   ((flags & kCompServer) && context.m_bServer);
    if (!allowed) return false;
  }
  if (checkLanguage) {
    const std::uint16_t language = ComponentTable()[component].m_wLanguage;
    return language == 0 || language == context.m_wLanguage;
  }
  return true;
}

// Works depth first: sets the component, clears its conflicts with their dependents, then selects
// what it requires by the same rules. No visited mark is kept, so the required lists must not form
// a cycle.
void Product::SelectComponent(BitSet& set, std::uint32_t component, const ProductContext& context) {
  // An excluded component is not selected, and so it neither removes its
  // conflicts nor brings in what it requires.
  if (component >= kComponentCount || m_excluded.Test(component)) return;
  set.Set(component);
  if (context.m_adjustComponentFlags) context.m_adjustComponentFlags(*this, component);
  const ComponentEntry& entry = ComponentTable()[component];
  ForEachIndex(ConflictsList(), entry.m_wFirstConflict, entry.m_wConflictCount,
               [&](std::uint32_t other) { DeselectComponent(set, other, context); });
  ForEachIndex(RequiresList(), entry.m_wFirstRequired, entry.m_wRequiredCount,
               [&](std::uint32_t required) {
                 // The language is not checked here, so a required component of another language
                 // still comes in. One refused for its platform, its system or its exclusion is
                 // left out, while the component that requires it stays selected.
                 if (IsComponentAllowed(required, false, true, true, context))
                   SelectComponent(set, required, context);
               });
}

// Carries upwards only: everything that depends on the component goes too, while what it required
// itself stays selected. Excluded components are cleared like others.
void Product::DeselectComponent(BitSet& set, std::uint32_t component,
                                const ProductContext& context) {
  if (component >= kComponentCount) return;
  set.Clear(component);
  if (context.m_adjustComponentFlags) context.m_adjustComponentFlags(*this, component);
  const ComponentEntry& entry = ComponentTable()[component];
  ForEachIndex(DependentsList(), entry.m_wFirstDependent, entry.m_wDependentCount,
               [&](std::uint32_t dependent) { DeselectComponent(set, dependent, context); });
  // Runs at the end of each nested call as well, so the last run sees the set after the whole
  // cascade.
  if (context.m_editionRule) context.m_editionRule(set);
}

void Product::SelectByInstallType(BitSet& set, std::uint32_t partMask, std::uint32_t installTypeBit,
                                  const ProductContext& context) {
  set.ClearAll();
  if (!(partMask & (1u << PART_PROGRAM))) return;
  for (std::uint32_t c = 0; c < kComponentCount; ++c) {
    const bool allowed = IsComponentAllowed(c, true, true, true, context);
    // Rows are taken in ascending order, so a later row wins a conflict: if rows 5 and 9 both
    // qualify and 9 lists 5 as a conflict, 5 is cleared again. The else branch removes a component
    // of another language that an earlier row's requirement brought in.
    if ((m_dwComponentFlags[c] & installTypeBit) && allowed)
      SelectComponent(set, c, context);
    else if (!allowed)
      set.Clear(c);
  }
}

BitSet Product::FilesOfComponents(const BitSet& components) {
  BitSet files(kFileCount);
  for (std::uint32_t c = 0; c < kComponentCount; ++c) {
    if (!components.Test(c)) continue;
    const ComponentEntry& entry = ComponentTable()[c];
    ForEachIndex(ComponentFileList(), entry.m_wFirstFile, entry.m_wFileCount,
                 [&](std::uint32_t file) { files.Set(file); });
  }
  return files;
}

// A package owns one contiguous run of file rows, so its first wanted file settles the matter and
// the scan of that run stops.
BitSet Product::PackagesOfFiles(const BitSet& files) {
  BitSet packages(kPackageCount);
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    const PackageEntry& entry = PackageTable()[p];
    for (std::uint32_t f = entry.m_dwFirstFile; f < entry.m_dwFirstFile + entry.m_dwFileCount;
         ++f) {
      if (files.Test(f)) {
        packages.Set(p);
        break;
      }
    }
  }
  return packages;
}

bool Product::HoldsCoreLibrary(const BitSet& components) {
  const BitSet files = FilesOfComponents(components);
  const auto table = FileTable();
  for (std::uint32_t f = 0; f < table.size(); ++f)
    if (files.Test(f) && os::EqualsNoCase(table[f].m_pszFolder, "%ROPATH%\\") &&
        os::EqualsNoCase(table[f].m_pszName, kCoreLibrary))
      return true;
  return false;
}
