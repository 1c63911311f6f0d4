// The program's own resources: the string table, data (RCDATA) resources and
// the dialog templates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// The string `id` of the running program's string table in `language`; false
// when the table has no such string in that language.
bool LoadStringResource(std::uint32_t id, std::uint16_t language, std::u16string* text);

// The bytes of data resource (RCDATA) `id` in `language`; false when there
// is none in that language.
bool LoadDataResource(std::uint32_t id, std::uint16_t language, std::string* data);

namespace host {
// The host build links the resources as data (the Windows build has them as
// resources of the executable); a program without them has none.
struct StringResource {
  std::uint16_t language;
  std::uint32_t id;
  const char16_t* text;
};

struct DataResource {
  std::uint16_t language;
  std::uint32_t id;
  const char* data;
  std::size_t size;
};

// A control of a dialog template as the host machine's dialogs need it.
inline constexpr std::uint32_t kControlDisabled = 0x1;
inline constexpr std::uint32_t kControlHidden = 0x2;
inline constexpr std::uint32_t kControlGroup = 0x4;     // starts a group of radio buttons
inline constexpr std::uint32_t kControlReadOnly = 0x8;  // an edit field the user cannot change
inline constexpr std::uint32_t kControlDefault = 0x10;  // the default button (Enter presses it)
struct DialogControl {
  std::int32_t id;
  const char* kind;  // "button", "check", "radio", "edit", "static", "combo", "list", "tree", ...
  const char16_t* text;
  std::uint32_t flags;
};

struct DialogResource {
  std::uint16_t language;
  std::uint32_t id;
  const char16_t* caption;
  const DialogControl* controls;
  std::size_t controlCount;
};

// The dialog template `id` in `language`, null when the program has none.
const DialogResource* FindDialogResource(std::uint32_t id, std::uint16_t language);
}  // namespace host

}  // namespace os
