#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "os/registry.h"
#include "os/text.h"

namespace vordahost {
namespace {

// An empty subkey stands for the root key itself.
struct KeyPath {
  os::RegRoot root = os::RegRoot::kLocalMachine;
  std::string subkey;
};

// Splits at the first backslash: "HKLM\Software\X" gives root "HKLM" and subkey "Software\X".
// Without a backslash, substr up to npos takes the whole text as the root. The subkey is set even
// when the root turns out to be unknown, so use the result only after true.
bool ParseKey(const std::string& text, KeyPath* key) {
  std::size_t slash = text.find('\\');
  std::string root = text.substr(0, slash);
  key->subkey = slash == std::string::npos ? "" : text.substr(slash + 1);
  struct Name {
    const char* shortName;
    const char* longName;
    os::RegRoot root;
  };
  static const Name kRoots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", os::RegRoot::kLocalMachine},
                                {"HKCU", "HKEY_CURRENT_USER", os::RegRoot::kCurrentUser},
                                {"HKU", "HKEY_USERS", os::RegRoot::kUsers},
                                {"HKCR", "HKEY_CLASSES_ROOT", os::RegRoot::kClassesRoot}};
  for (const Name& name : kRoots) {
    if (os::EqualsNoCase(root, name.shortName) || os::EqualsNoCase(root, name.longName)) {
      key->root = name.root;
      return true;
    }
  }
  Complain("unknown registry root '" + root + "' (HKLM, HKCU, HKU or HKCR)");
  return false;
}

// Only List prints these names. A type without a case here still gets a line, as REG_OTHER.
const char* TypeName(std::uint32_t type) {
  switch (type) {
    case os::kRegNone:
      return "REG_NONE";
    case os::kRegSz:
      return "REG_SZ";
    case os::kRegExpandSz:
      return "REG_EXPAND_SZ";
    case os::kRegBinary:
      return "REG_BINARY";
    case os::kRegDword:
      return "REG_DWORD";
    case os::kRegMultiSz:
      return "REG_MULTI_SZ";
    default:
      return "REG_OTHER";
  }
}

// The data as text: strings as they are, a DWORD in decimal, the rest in hex.
std::string DataText(std::uint32_t type, const std::string& data) {
  // Registry strings are usually stored with their terminator, which must not reach the output.
  // All trailing NULs go, not just one.
  if (type == os::kRegSz || type == os::kRegExpandSz) {
    std::string text = data;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  if (type == os::kRegMultiSz) {
    // The strings are separated by NULs and the list ends with an extra one. Trimming first keeps
    // that end from turning into blank lines: "a\0b\0\0" becomes "a" and "b" on two lines.
    std::string text = data;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
      if (c == '\0') c = '\n';
    return text;
  }
  // A DWORD value whose data is not four bytes long falls through to the hex dump, so odd data is
  // still shown.
  if (type == os::kRegDword && data.size() == 4) {
    std::uint32_t value = 0;
    // The data is little-endian, so the loop starts at the highest byte: 2A 01 00 00 gives 0x12A,
    // printed as 298. The cast keeps bytes from 0x80 up from being sign-extended into the bits
    // above.
    for (int i = 3; i >= 0; --i)
      value = (value << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
    return std::to_string(value);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (char c : data) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside the digit
    // table.
    auto byte = static_cast<unsigned char>(c);
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// Always writes the short root name, even if the user typed the long one. Error 2 on
// HKLM\Software\X reads "HKLM\Software\X: error 2 (0x00000002)".
std::string Describe(const KeyPath& key, os::Error error) {
  return "HK" +
         std::string(key.root == os::RegRoot::kLocalMachine  ? "LM"
                     : key.root == os::RegRoot::kCurrentUser ? "CU"
                     : key.root == os::RegRoot::kUsers       ? "U"
                                                             : "CR") +
         "\\" + key.subkey + ": error " + std::to_string(error) + " (" + Hex(error) + ")";
}

int Get(const KeyPath& path, const Args& args, std::uint32_t view) {
  // args[0] is the key text that path was parsed from, so two arguments mean KEY and VALUE.
  if (args.size() != 2) return kUsage;
  os::RegKey key;
  if (os::Error error = os::RegKey::Open(path.root, path.subkey, os::kKeyRead | view, &key)) {
    Complain("cannot open " + Describe(path, error));
    return kFailed;
  }
  std::uint32_t type = 0, size = 0;
  // The first call, without a buffer, only asks for the size. The second fills a buffer of that
  // size.
  os::Error error = key.QueryValue(args[1], &type, nullptr, &size);
  std::string data(size, '\0');
  if (!error) error = key.QueryValue(args[1], &type, data.data(), &size);
  if (error) {
    Complain("cannot read value '" + args[1] + "' of " + Describe(path, error));
    return kFailed;
  }
  // The second call sets size again, so the text is cut to what was actually read.
  data.resize(size);
  std::printf("%s\n", DataText(type, data).c_str());
  return kOk;
}

int Set(const KeyPath& path, const Args& args, std::uint32_t view) {
  if (args.size() != 4) return kUsage;
  const std::string& kind = args[2];
  os::RegKey key;
  if (os::Error error = os::RegKey::Create(path.root, path.subkey, os::kKeyCreate | view, &key)) {
    Complain("cannot create " + Describe(path, error));
    return kFailed;
  }
  os::Error error;
  if (os::EqualsNoCase(kind, "sz") || os::EqualsNoCase(kind, "expand_sz")) {
    error = key.SetString(args[1], args[3],
                          os::EqualsNoCase(kind, "sz") ? os::kRegSz : os::kRegExpandSz);
  } else if (os::EqualsNoCase(kind, "dword")) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(args[3].c_str(), &end, 0);
    if (args[3].empty() || *end || value > 0xFFFFFFFFull) {
      Complain("not a DWORD: '" + args[3] + "'");
      return kUsage;
    }
    error = key.SetDword(args[1], static_cast<std::uint32_t>(value));
  } else if (os::EqualsNoCase(kind, "multi_sz")) {
    // The strings separated by "|"; empty data is the empty list.
    std::string list;
    std::size_t at = 0;
    while (at < args[3].size()) {
      std::size_t end = args[3].find('|', at);
      if (end == std::string::npos) end = args[3].size();
      list += args[3].substr(at, end - at) + '\0';
      at = end + 1;
    }
    list += '\0';
    if (list.size() == 1) list += '\0';
    error = key.SetValue(args[1], os::kRegMultiSz, list.data(),
                         static_cast<std::uint32_t>(list.size()));
  } else {
    Complain("unknown value type '" + kind + "' (sz, expand_sz, dword or multi_sz)");
    return kUsage;
  }
  if (error) {
    Complain("cannot write value '" + args[1] + "' of " + Describe(path, error));
    return kFailed;
  }
  return kOk;
}

// Deletes a key with everything below it.
os::Error DeleteTree(const os::RegKey& parent, const std::string& name, std::uint32_t view) {
  os::RegKey key;
  if (os::Error error = os::RegKey::Open(parent, name, os::kKeyAllAccess | view, &key))
    return error;
  std::string child;
  // Always index 0: each pass deletes the first child, and the next one moves into its place.
  // Counting upward would skip keys. A child that cannot be deleted ends the loop with its error,
  // so it is not tried forever.
  while (key.EnumKey(0, &child) == os::kOk)
    if (os::Error error = DeleteTree(key, child, view)) return error;
  // The handle is given up before the key itself is deleted through its parent, by now without
  // children.
  key.Close();
  return parent.DeleteSubKey(name, view);
}

int Delete(const KeyPath& path, const Args& args, std::uint32_t view) {
  if (args.size() != 1 && args.size() != 2) return kUsage;
  // With a VALUE only that value goes and the key stays. Without one the key goes with its whole
  // subtree.
  if (args.size() == 2) {
    os::RegKey key;
    os::Error error = os::RegKey::Open(path.root, path.subkey, os::kKeyAllAccess | view, &key);
    if (!error) error = key.DeleteValue(args[1]);
    if (error) {
      Complain("cannot delete value '" + args[1] + "' of " + Describe(path, error));
      return kFailed;
    }
    return kOk;
  }
  // A key is deleted by name through its parent: "Software\A\B" splits into "Software\A" and "B".
  // A subkey without a backslash, such as "A", gets an empty parent path, which opens the root.
  std::size_t slash = path.subkey.find_last_of('\\');
  std::string parentPath = slash == std::string::npos ? "" : path.subkey.substr(0, slash);
  std::string name = path.subkey.substr(slash == std::string::npos ? 0 : slash + 1);
  // A bare root such as "HKLM" leaves no name to delete, and DeleteTree must not be started with
  // an empty one.
  if (name.empty()) {
    Complain("a root key cannot be deleted");
    return kUsage;
  }
  os::RegKey parent;
  os::Error error = os::RegKey::Open(path.root, parentPath, os::kKeyAllAccess | view, &parent);
  if (!error) error = DeleteTree(parent, name, view);
  if (error) {
    Complain("cannot delete " + Describe(path, error));
    return kFailed;
  }
  return kOk;
}

int List(const KeyPath& path, const Args& args, std::uint32_t view) {
  if (args.size() != 1) return kUsage;
  os::RegKey key;
  if (os::Error error = os::RegKey::Open(path.root, path.subkey, os::kKeyRead | view, &key)) {
    Complain("cannot open " + Describe(path, error));
    return kFailed;
  }
  std::string name;
  // Subkeys come first, then values. The first column, "key" or "value", tells a reader of the
  // tab-separated lines which is which.
  for (std::uint32_t i = 0; key.EnumKey(i, &name) == os::kOk; ++i)
    std::printf("key\t%s\n", name.c_str());
  for (std::uint32_t i = 0; key.EnumValue(i, &name) == os::kOk; ++i) {
    std::uint32_t type = 0, size = 0;
    std::string data;
    if (key.QueryValue(name, &type, nullptr, &size) == os::kOk) {
      data.resize(size);
      // A value that cannot be read is still listed, with empty data: size 0 makes the resize
      // below drop the buffer.
      if (key.QueryValue(name, &type, data.data(), &size) != os::kOk) size = 0;
      data.resize(size);
    }
    std::printf("value\t%s\t%s\t%s\n", name.c_str(), TypeName(type), DataText(type, data).c_str());
  }
  return kOk;
}

}  // namespace

int RegCommand(const Args& all) {
  Args args;
  std::uint32_t view = 0;
  // The switches may stand anywhere among the arguments, and the last one wins. With neither, view
  // stays 0 and adds nothing to the access rights.
  for (const std::string& arg : all) {
    if (arg == "--64")
      view = os::kKeyWow64_64;
    else if (arg == "--32")
      view = os::kKeyWow64_32;
    else
      args.push_back(arg);
  }
  if (args.size() < 2) return kUsage;
  KeyPath path;
  if (!ParseKey(args[1], &path)) return kUsage;
  // The verb is dropped but the key text stays, so the handlers find the value name at args[1].
  Args rest(args.begin() + 1, args.end());
  const std::string& verb = args[0];
  if (verb == "get") return Get(path, rest, view);
  if (verb == "set") return Set(path, rest, view);
  if (verb == "delete") return Delete(path, rest, view);
  if (verb == "list") return List(path, rest, view);
  Complain("unknown reg command '" + verb + "'");
  return kUsage;
}

}  // namespace vordahost
