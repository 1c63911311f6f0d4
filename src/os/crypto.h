// Secrets kept on disk: data protection bound to this machine (the system's
// data protection API with machine scope on Windows). Any process of the
// machine can read such data back; a copy on another machine cannot.
#pragma once

#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

Error ProtectData(std::string_view plain, std::string* blob);
Error UnprotectData(std::string_view blob, std::string* plain);

}  // namespace os
