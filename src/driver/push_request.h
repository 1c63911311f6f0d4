// Push requests: a signed text that names a part and a version, checked
// against the maker's key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct PushRequest {
  std::string name;
  std::uint32_t version = 0;
};

// True when the request is well formed and its signature verifies.
bool CheckPushRequest(std::string_view request, PushRequest* parsed);
