// Instances of the Windows Management Instrumentation, as far as setup
// needs them: the deletion of one instance by its path in a namespace (the
// Security Center's). Results are COM results. On the host machine a
// namespace is a folder <root>/wmi/<namespace> and an instance a file in
// it named by its path; a test puts them there (PutWmiInstance).
#pragma once

#include <cstdint>
#include <string_view>

#include "os/error.h"

namespace os {

inline constexpr std::int32_t kWbemNotFound = static_cast<std::int32_t>(0x80041002);
inline constexpr std::int32_t kWbemInvalidNamespace = static_cast<std::int32_t>(0x8004100E);

// IWbemLocator::ConnectServer (no user, password or locale) and
// IWbemServices::DeleteInstance. kWbemInvalidNamespace when the namespace
// does not exist, kWbemNotFound when the instance does not.
std::int32_t DeleteWmiInstance(std::string_view nameSpace, std::string_view path);

// Host only: makes the instance exist (creating its namespace); on Windows
// kErrorNotSupported.
Error PutWmiInstance(std::string_view nameSpace, std::string_view path);
// Host only: whether the instance exists.
bool WmiInstanceExists(std::string_view nameSpace, std::string_view path);

}  // namespace os
