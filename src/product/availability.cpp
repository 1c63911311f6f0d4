/*
 * Walks the component table and sets or clears each component's bit in the product's excluded set,
 * so earlier contents do not matter. The first file of a component is mapped to a package through
 * the half-open file ranges, and that package's full name is looked for in both folders.
 */
#include "product/availability.h"

#include "os/file.h"
#include "product/part_names.h"
#include "product/product.h"
#include "winops/base/path.h"

namespace {

// The package whose file range holds the file.
const PackageEntry* PackageOfFile(std::uint32_t file) {
  for (const PackageEntry& package : PackageTable())
    if (file >= package.m_dwFirstFile && file < package.m_dwFirstFile + package.m_dwFileCount) return &package;
  return nullptr;
}

}  // namespace

void ExcludeUnavailableComponents(Product& product, std::string_view tempFolder, std::string_view setupFolder) {
  auto components = ComponentTable();
  for (std::uint32_t c = 0; c < components.size(); ++c) {
    const ComponentEntry& component = components[c];
    bool available = component.m_wFileCount == 0;
    if (!available) {
      // A first file outside all package ranges leaves the component excluded.
      const PackageEntry* package = PackageOfFile(ComponentFileList()[component.m_wFirstFile]);
      if (package) {
        std::string name = FullPackageName(package->m_pszName, package->m_dwVersion);
        available = os::PathExists(JoinPath(tempFolder, name)) || os::PathExists(JoinPath(setupFolder, name));
      }
    }
    if (available)
      product.m_excluded.Clear(c);
    else
      product.m_excluded.Set(c);
  }
}
