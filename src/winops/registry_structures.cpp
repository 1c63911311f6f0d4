/*
 * Edits registry structures that other programs use too, keeping nothing in memory between calls.
 * The driver list is handled as a whole: it is read into a local buffer, normalised, changed and
 * written back, and adding a path first calls the removal. Work on all users walks the profile
 * list, and for each profile opens the hive, deletes the key, closes the hive and unloads it, in
 * that order. Startup entries, application paths and context-menu handlers are plain sets of
 * values, each with a function that writes them and one that takes them away.
 */
#include "winops/registry_structures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "log/setup_log.h"
#include "os/system.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/file_ops.h"

namespace {

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunOnce = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const char* kProfileListNt =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr const char* kProfileList9x = "Software\\Microsoft\\Windows\\CurrentVersion\\ProfileList";
constexpr const char* kVddKey = "SYSTEM\\CurrentControlSet\\Control\\VirtualDeviceDrivers";
constexpr const char* kVddValue = "VDD";
// In bytes. A list of exactly this size is still accepted; above it, adding reports invalid data
// and removing returns false, and neither writes the list.
constexpr std::uint32_t kVddLimit = 32768;
constexpr const char* kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr const char* kApproved =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

bool OnNt() { return TheSettings().OsIs(OS_NT); }

// The list as an empty multi-string, its key made component by component.
void ResetVddList() {
  std::string path;
  // Each pass moves one component from `rest` to `path`: "SYSTEM", then
  // "SYSTEM\CurrentControlSet", and so on down to the full key. The loop ends when the last
  // component, which has no backslash after it, leaves `rest` empty.
  for (std::string_view rest = kVddKey; !rest.empty();) {
    std::size_t slash = rest.find('\\');
    path += (path.empty() ? "" : "\\") + std::string(rest.substr(0, slash));
    os::RegKey key;
    os::RegKey::Create(os::RegRoot::kLocalMachine, path, os::kKeyCreate, &key);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  // The results of the creating calls are not looked at; this open decides whether the value is
  // written. The length 2 is given outright because the data is nothing but zero bytes.
  os::RegKey key;
  if (os::RegKey::Open(os::RegRoot::kLocalMachine, kVddKey, os::kKeyAllAccess, &key) == os::kOk)
    key.SetValue(kVddValue, os::kRegMultiSz, "\0\0", 2);
}

// The error of a failed step; the system's status, never 0.
os::Error Failure(os::Error error) { return error ? error : os::kErrorInvalidData; }

// The entries of a normalised multi-string of `used` bytes.
std::vector<std::string> Entries(const char* data, std::uint32_t used) {
  std::vector<std::string> entries;
  // Leaves the two terminators out of the scan and avoids unsigned wrap-around below 2. For
  // "a\0b\0\0", `used` is 5 and `end` is 3: the first pass takes "a" and moves to 2, the second
  // takes "b" and moves to 4, which ends the loop.
  std::uint32_t end = used >= 2 ? used - 2 : 0;
  for (std::uint32_t pos = 0; pos < end;) {
    std::size_t length =
        static_cast<std::size_t>(std::find(data + pos, data + end, '\0') - (data + pos));
    if (length) entries.emplace_back(data + pos, length);
    pos += static_cast<std::uint32_t>(length) + 1;
  }
  return entries;
}

// Keeps the earliest error, so a later success cannot hide it. As `next` is a finished result, the
// later step has run in either case: a failure does not stop the sequence.
os::Error FirstFailure(os::Error current, os::Error next) { return current ? current : next; }

}  // namespace

os::Error CreateStartupEntry(os::RegRoot root, std::string_view valueName, std::string_view program,
                             std::string_view arguments, bool runOnce, bool log) {
  // A program that does not exist has no 8.3 form (ShortPath would hand
  // back its long path): no entry is made for it.
  std::string shortForm;
  if (FileExists(program)) ShortPath(program, &shortForm, 260, true);
  if (shortForm.empty()) {
    LogConcat(kLogMin, kLogRegistry, "File not exist, cannot create startup for:", program);
    return os::kErrorFileNotFound;
  }
  // A string_view need not end with a zero, while the registry call takes a C string.
  std::string name(valueName);
  return SetRegString(root, runOnce ? kRunOnce : kRun, name.c_str(),
                      shortForm + " " + std::string(arguments), log);
}

// `runOnce` must be the same as when the entry was made, as it selects the key that is searched.
bool DeleteStartupEntry(os::RegRoot root, std::string_view valueName, bool runOnce) {
  std::string name(valueName);
  return DeleteRegValue(root, runOnce ? kRunOnce : kRun, name.c_str());
}

os::RegKey OpenUserHive(const char* profileName, const os::RegKey& profileList, bool defaultUser,
                        std::string* loadedName) {
  // Cleared before anything can return, so that every early exit tells the caller there is nothing
  // to unload.
  if (loadedName) loadedName->clear();
  bool nt = OnNt();
  const char* hiveFile = nt ? "\\NtUser.dat" : "\\User.dat";
  os::RegKey key;
  if (!profileName) {
    if (!defaultUser) return os::RegKey::Root(os::RegRoot::kCurrentUser);
    os::RegKey::Open(os::RegRoot::kUsers, ".DEFAULT", os::kKeyCreate, &key);
    return key;
  }
  os::RegKey profile;
  if (os::RegKey::Open(profileList, profileName, os::kKeyRead, &profile) != os::kOk) {
    LogConcat(kLogVrb, kLogRegistry, "Cannot open registry profile:", profileName);
    return key;
  }
  std::string image;
  profile.GetString("ProfileImagePath", &image);
  // 259 characters and a terminating zero fill the classic Windows path limit of 260.
  if (image.size() > 259) image.resize(259);
  std::string file = os::ExpandEnvironment(image, 259);
  // When the profile entry names a folder, the hive file's name is added; any other path is taken
  // as the file itself.
  if (IsDirectory(file)) file += hiveFile;
  if (!nt) file = ShortPathOrPath(file);
  std::string hive = std::string("Qv_") + profileName;
  os::Error error = os::RegKey::LoadHive(hive, file);
  LogMessage(kLogVrb, kLogRegistry, "RegLoadKey(HKEY_USERS, %s, %s)", hive.c_str(), file.c_str());
  // Set before the result is examined; both failure branches below clear it again. If the load
  // works but the open after it fails, the name stays set beside a closed key, and the caller
  // still has to unload the hive.
  if (loadedName) *loadedName = hive;
  if (error == os::kOk) {
    os::RegKey::Open(os::RegRoot::kUsers, hive, os::kKeyCreate, &key);
  } else if (error == os::kErrorSharingViolation) {
    // The user is logged on: the system loaded the hive under the profile's
    // own name, and there is nothing to unload.
    LogText(kLogVrb, kLogRegistry, "Load registry hive ERROR_SHARING_VIOLATION");
    if (loadedName) loadedName->clear();
    // Dropping the three characters of "Qv_" gives back the profile's own name: "Qv_S-1-5-18"
    // becomes "S-1-5-18".
    os::RegKey::Open(os::RegRoot::kUsers, hive.substr(3), os::kKeyCreate, &key);
  } else {
    LogMessage(kLogVrb, kLogRegistry, "Cannot load registry hive %s, err=%d.", file.c_str(),
               static_cast<int>(error));
    if (loadedName) loadedName->clear();
  }
  return key;
}

void DeleteKeyInAllUserHives(std::string_view keyPath) {
  os::RegKey::CloseCurrentUser();
  os::RegKey list;
  os::RegKey::Open(os::RegRoot::kLocalMachine, OnNt() ? kProfileListNt : kProfileList9x,
                   os::kKeyCreate, &list);
  auto clean = [&](const char* profile, bool defaultUser) {
    std::string loaded;
    os::RegKey hive = OpenUserHive(profile, list, defaultUser, &loaded);
    if (hive.IsOpen()) DeleteRegKeyTree(hive, keyPath);
    // Windows does not unload a hive while a key in it is open, so the close has to come first.
    hive.Close();
    // Tested apart from IsOpen, because a hive can be loaded even though its key could not be
    // opened. An empty name means this call loaded nothing.
    if (!loaded.empty()) {
      os::RegKey::UnloadHive(loaded);
      LogText(kLogVrb, kLogRegistry, "RegUnloadKey");
    }
  };
  std::uint32_t profiles = 0;
  std::string name;
  // Hives are loaded below HKEY_USERS, not below the list being read, so the index stays valid
  // while profiles are processed. A list that did not open leaves the count at 0.
  while (list.IsOpen() && list.EnumKey(profiles, &name) == os::kOk) {
    clean(name.c_str(), false);
    ++profiles;
  }
  if (profiles == 0) clean(nullptr, false);  // no profile list: the current user alone
  clean(nullptr, true);
  os::RegKey::CloseCurrentUser();
}

// Works in place: zeros are trimmed at both ends, the text is cut if the terminators would not
// fit, zeros inside are squeezed out, and the terminators are added last. A null or zero-sized
// buffer gives 0.
std::uint32_t NormalizeMultiString(char* buffer, std::uint32_t type, std::uint32_t dataLength,
                                   std::uint32_t bufferSize) {
  if (!buffer || bufferSize == 0) return 0;
  std::uint32_t length = std::min(dataLength, bufferSize);
  auto trimEnd = [&] {
    while (length > 0 && buffer[length - 1] == '\0') --length;
  };
  trimEnd();
  std::uint32_t lead = 0;
  while (lead < length && buffer[lead] == '\0') ++lead;
  std::memmove(buffer, buffer + lead, length - lead);
  length -= lead;
  bool multi = type == os::kRegMultiSz;
  std::uint32_t terminators = multi ? 2 : 1;
  // Reached only by a multi-string in a one-byte buffer. The result 1 is below the 2 that the
  // callers in this file require.
  if (bufferSize < terminators) {
    std::memset(buffer, 0, bufferSize);
    return bufferSize;
  }
  if (length + terminators > bufferSize) {
    // The cut can land just behind a separator, hence the second trim. With 6 bytes of buffer, the
    // multi-string "abc\0d" is cut from 5 to 4 bytes, trimmed to "abc", and ends as 5 bytes with
    // its terminators.
    length = bufferSize - terminators;
    trimEnd();
  }
  // Multi-strings lose their empty strings, other data every zero inside.
  std::uint32_t out = 0;
  // `out` never overtakes `in`, so no unread byte is overwritten. The multi-string "a\0\0b" keeps
  // its first zero and drops the second, giving "a\0b" and a length of 5 with terminators; as any
  // other type it becomes "ab" and a length of 3.
  for (std::uint32_t in = 0; in < length; ++in) {
    if (buffer[in] == '\0' && (!multi || (out > 0 && buffer[out - 1] == '\0'))) continue;
    buffer[out++] = buffer[in];
  }
  for (std::uint32_t i = 0; i < terminators; ++i) buffer[out++] = '\0';
  return out;
}

os::Error AddToVDDs(std::string_view path) {
  if (!OnNt()) return os::kOk;
  // The result does not matter here: a missing key or value makes the removal return false and is
  // dealt with below. Matching is by ending, so a longer entry that ends with `path` goes too.
  RemoveFromVDDs(path);  // never listed twice
  os::RegKey key;
  if (os::RegKey::Open(os::RegRoot::kLocalMachine, kVddKey, os::kKeyAllAccess, &key) != os::kOk) {
    ResetVddList();
    if (os::Error error =
            os::RegKey::Open(os::RegRoot::kLocalMachine, kVddKey, os::kKeyAllAccess, &key)) {
      LogConcat(kLogMin, kLogRegistry, "AddToVDDs: Cannot open reg. key:", kVddKey);
      return Failure(error);
    }
  }
  std::uint32_t type = 0, size = 0;
  // A query without a buffer yields only type and size. If the value is missing, an empty list is
  // written and the same open key is asked again.
  if (key.QueryValue(kVddValue, &type, nullptr, &size) != os::kOk) {
    LogMessage(kLogMin, kLogRegistry, "AddToVDDs: RegQuery failed:%s\\%s", kVddKey, kVddValue);
    ResetVddList();
    if (os::Error error = key.QueryValue(kVddValue, &type, nullptr, &size)) {
      LogMessage(kLogMin, kLogRegistry, "AddToVDDs: RegQuery failed2:%s\\%s", kVddKey, kVddValue);
      return Failure(error);
    }
  }
  if (size > kVddLimit) {
    char text[64];
    std::snprintf(text, sizeof text, "Buffer length bad %ld", static_cast<long>(size));
    LogMessage(kLogMin, kLogRegistry, "AddToVDDs: %s - %s\\%s", text, kVddKey, kVddValue);
    return os::kErrorInvalidData;
  }
  // Fewer than two bytes cannot hold even the terminators of an empty list.
  if (size < 2) {
    ResetVddList();
    size = 2;
  }
  std::vector<char> buffer;
  try {
    // The spare 260 bytes leave room for the terminators and for a value that has grown since its
    // size was read.
    buffer.assign(std::size_t{size} + 260, '\0');
  } catch (const std::bad_alloc&) {
    LogMessage(kLogMin, kLogRegistry, "AddToVDDs: buffer too small - %ld", static_cast<long>(size));
    return os::kErrorNotEnoughMemory;
  }
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  if (os::Error error = key.QueryValue(kVddValue, &type, buffer.data(), &length)) {
    LogMessage(kLogMin, kLogRegistry, "AddToVDDs: RegQuery failed3:%s\\%s", kVddKey, kVddValue);
    return Failure(error);
  }
  std::uint32_t used =
      NormalizeMultiString(buffer.data(), type, length, static_cast<std::uint32_t>(buffer.size()));
  std::string data;
  if (used == 2) {
    data = std::string(path) + std::string(2, '\0');
  } else {
    // Other types are closed with a single zero, so this also refuses longer data that is not a
    // multi-string: "ab" as a plain string gives 3 bytes with 'b' before the zero.
    if (used < 2 || buffer[used - 1] != '\0' || buffer[used - 2] != '\0') {
      LogMessage(kLogMin, kLogRegistry, "AddToVDDs: Input buffer bad:%s\\%s", kVddKey, kVddValue);
      return os::kErrorInvalidData;
    }
    // The new entry takes the place of the final zero.
    data.assign(buffer.data(), used - 1);
    // With "a\0\0" in the buffer, `used` is 3 and "a\0" was kept; adding "b" gives "a\0b\0\0", 5
    // bytes.
    data += std::string(path) + std::string(2, '\0');
  }
  return key.SetValue(kVddValue, type, data.data(), static_cast<std::uint32_t>(data.size()));
}

// True means that the list was read and a write was attempted, not that an entry matched.
bool RemoveFromVDDs(std::string_view text) {
  if (!OnNt()) return false;
  os::RegKey key;
  if (os::RegKey::Open(os::RegRoot::kLocalMachine, kVddKey, os::kKeyAllAccess, &key) != os::kOk)
    return false;
  std::uint32_t type = 0, size = 0;
  if (key.QueryValue(kVddValue, &type, nullptr, &size) != os::kOk || size <= 1 || size > kVddLimit)
    return false;
  std::vector<char> buffer(std::size_t{size} + 260, '\0');
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  if (key.QueryValue(kVddValue, &type, buffer.data(), &length) != os::kOk) return false;
  std::uint32_t used =
      NormalizeMultiString(buffer.data(), type, length, static_cast<std::uint32_t>(buffer.size()));
  if (used < 2 || buffer[used - 1] != '\0' || buffer[used - 2] != '\0') return false;
  std::vector<std::string> entries = Entries(buffer.data(), used);
  // Erasing invalidates the iterator, so each pass removes one entry at most and the search starts
  // again. One call therefore removes up to 100 entries.
  for (int pass = 0; pass < 100; ++pass) {
    bool removed = false;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // The size test keeps the subtraction from wrapping. An empty `text` matches every entry.
      if (it->size() >= text.size() &&
          os::EqualsNoCase(std::string_view(*it).substr(it->size() - text.size()), text)) {
        entries.erase(it);
        removed = true;
        break;
      }
    }
    if (!removed) break;
  }
  std::string data;
  for (const std::string& entry : entries) data += entry + '\0';
  // Each entry already brought its own zero, so one more closes the list: "a" and "b" give
  // "a\0b\0\0". An empty list needs both.
  data += entries.empty() ? std::string(2, '\0') : std::string(1, '\0');
  key.SetValue(kVddValue, type, data.data(), static_cast<std::uint32_t>(data.size()));
  return true;
}

os::Error AddAppPath(std::string_view folder, std::string_view program, bool log) {
  std::string key = JoinPath(kAppPaths, program);
  std::string folderText(folder);
  os::Error error = SetRegString(os::RegRoot::kLocalMachine, key, "Path", folderText, log);
  // The default value, written below under a null name, is set only once "Path" is in place.
  if (error) return error;
  return SetRegString(os::RegRoot::kLocalMachine, key, nullptr, JoinPath(folder, program), log);
}

os::Error RemoveAppPath(std::string_view folder, std::string_view program, bool log) {
  std::string key = JoinPath(kAppPaths, program);
  std::string value;
  os::Error error = GetRegString(os::RegRoot::kLocalMachine, key, "Path", &value, 260, log);
  if (!folder.empty() && folder.back() == '\\') value += '\\';
  if (error == os::kOk && os::EqualsNoCase(value, folder))
    DeleteRegKeyTree(os::RegRoot::kLocalMachine, key);
  // This is the result of reading "Path". A registration for another folder is left alone and
  // still gives success, and the outcome of the deletion is not reported.
  return error;
}

os::Error RegisterContextMenuHandler(std::string_view name, std::string_view classId,
                                     std::string_view library, bool log, const char* library32) {
  const os::RegRoot classes = os::RegRoot::kClassesRoot;
  std::string handler(name), clsid = "CLSID\\" + std::string(classId), id(classId);
  std::string server = clsid + "\\InProcServer32";
  os::Error result = os::kOk;
  for (const std::string& key :
       {"*\\shellex\\ContextMenuHandlers\\" + handler, handler + "\\ShellEx\\ContextMenuHandlers",
        "Folder\\shellex\\ContextMenuHandlers\\" + handler}) {
    result = FirstFailure(result, CreateRegKey64(classes, key));
    result = FirstFailure(result, SetRegString64(classes, key, nullptr, id, log));
  }
  // Captures `result` by reference, so both views feed the same first failure.
  auto serverKeys = [&](RegView view, std::string_view path) {
    result = FirstFailure(result, CreateRegKey(classes, clsid, view));
    result = FirstFailure(result, SetRegString(classes, clsid, nullptr, handler, log, view));
    result = FirstFailure(result, CreateRegKey(classes, server, view));
    std::string text(path);
    result = FirstFailure(result, SetRegString(classes, server, nullptr, text, log, view));
    result = FirstFailure(result, SetRegString(classes, server, "ReleaseName", text, log, view));
    result = FirstFailure(result,
                          SetRegString(classes, server, "ThreadingModel", "Apartment", log, view));
  };
  serverKeys(RegView::k64, library);
  // Without a 32-bit library the class is written to the 64-bit view alone, while the approval
  // below goes into both views.
  if (library32) serverKeys(RegView::k32, library32);
  result = FirstFailure(
      result, SetRegString64(os::RegRoot::kLocalMachine, kApproved, id.c_str(), handler, log));
  result = FirstFailure(
      result, SetRegString32(os::RegRoot::kLocalMachine, kApproved, id.c_str(), handler, log));
  return result;
}

void UnregisterContextMenuHandler(std::string_view name, std::string_view classId) {
  const os::RegRoot classes = os::RegRoot::kClassesRoot;
  std::string handler(name), clsid = "CLSID\\" + std::string(classId), id(classId);
  DeleteRegKeyTree64(classes, "*\\shellex\\ContextMenuHandlers\\" + handler);
  DeleteRegKeyTree64(classes, handler + "\\ShellEx\\ContextMenuHandlers");
  DeleteRegKeyTree64(classes, "Folder\\shellex\\ContextMenuHandlers\\" + handler);
  // Takes the server subkey along with the class. `classId` must be given, as it alone narrows the
  // path to one class. The 32-bit view is cleared whether or not a 32-bit library was registered.
  DeleteRegKeyTree64(classes, clsid);
  DeleteRegKeyTree32(classes, clsid);
  // Only the value named after the class goes, because the key also lists the extensions of other
  // programs.
  DeleteRegValue64(os::RegRoot::kLocalMachine, kApproved, id.c_str());
  DeleteRegValue32(os::RegRoot::kLocalMachine, kApproved, id.c_str());
}
