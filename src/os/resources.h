// The program's own resources: the string table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// The string `id` of the running program's string table in `language`; false
// when the table has no such string in that language.
bool LoadStringResource(std::uint32_t id, std::uint16_t language, std::u16string* text);

namespace host {
// The host build links the string table as data (the Windows build has it as
// a resource of the executable); a program without one has no strings.
struct StringResource {
  std::uint16_t language;
  std::uint32_t id;
  const char16_t* text;
};
}  // namespace host

}  // namespace os
