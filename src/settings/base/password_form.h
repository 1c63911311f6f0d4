// The storage form of passwords in the ini files. Empty stays empty. A
// password is written as "d?" and the Base64 form of the data the machine's
// data protection made of it, so that setup.ini never holds it readable.
// Reading also takes the older form, "b?" and the Base64 form of the plain
// password (admin.ini files and setup.ini files of earlier versions hold
// it), and a value without a marker as the plain password.
#pragma once

#include <string>
#include <string_view>

std::string EncodeStoredPassword(std::string_view password);
std::string DecodeStoredPassword(std::string_view stored);

std::string Base64Encode(std::string_view data);
// False for text that is not Base64.
bool Base64Decode(std::string_view text, std::string* data);
