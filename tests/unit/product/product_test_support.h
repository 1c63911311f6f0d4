// Helpers of the product model's tests: descriptions signed with the
// development key, log lines, a context for the emulated machine.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "log/setup_log.h"
#include "pkg_fixture.h"
#include "product/product.h"
#include "records.h"

namespace vtest {

// A signed full package of a record stream, written to `path`.
void WriteDescription(const std::string& path, const vpumake::RecordWriter& records);

// Whether a log entry written since `from` (an index into the entries) is `text`.
bool Logged(std::size_t from, const std::string& text);

// A product context over a setup folder: the NT family, a workstation, English.
ProductContext ContextFor(const std::string& setupFolder);

}  // namespace vtest
