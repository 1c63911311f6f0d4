/*
 * Writes signed description packages for the tests, searches the setup log for whole lines and
 * prepares a product context.
 */
#include "product_test_support.h"

#include "maker.h"

namespace vtest {

void WriteDescription(const std::string& path, const vpumake::RecordWriter& records) {
  Bytes package;
  std::string error;
  // A failed ASSERT only returns from this function; the caller carries on without the file.
  ASSERT_TRUE(vpumake::MakeFullPackage(records.Data(), TestKey(), &package, &error)) << error;
  WriteBytes(path, package);
}

bool Logged(std::size_t from, const std::string& text) {
  const auto& entries = TheLog().Entries();
  for (std::size_t i = from; i < entries.size(); ++i)
    if (entries[i].text == text) return true;
  return false;
}

ProductContext ContextFor(const std::string& setupFolder) {
  ProductContext context;
  context.m_strSetupFolder = setupFolder;
  return context;
}

}  // namespace vtest
