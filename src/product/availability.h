// Which components a local source can install: those whose package came
// with it.
#pragma once

#include <string_view>

class Product;

// Rebuilds the excluded-components set for a local source: a component with
// files stays excluded unless the full package holding its first file, in
// the version this build ships, is in `tempFolder` or `setupFolder`.
void ExcludeUnavailableComponents(Product& product, std::string_view tempFolder,
                                  std::string_view setupFolder);
