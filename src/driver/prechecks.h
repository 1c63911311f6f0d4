// Helpers of the checks before an operation.
#pragma once

#include <string>

// Whether a file can be created in `folder`: one of a unique name, created
// only where nothing of that name exists, then deleted. `tried` receives
// the path of the last attempt.
bool CanCreateFileIn(const std::string& folder, std::string* tried);
