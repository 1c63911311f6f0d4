// The storage form of passwords in the ini files: empty stays empty, any
// other is "b?" followed by its Base64 form. A stored value without the
// marker is taken as the plain password.
#pragma once

#include <string>
#include <string_view>

std::string EncodeStoredPassword(std::string_view password);
std::string DecodeStoredPassword(std::string_view stored);

std::string Base64Encode(std::string_view data);
// False for text that is not Base64.
bool Base64Decode(std::string_view text, std::string* data);
