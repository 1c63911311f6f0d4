// The exports that read or write setup.ini directly: no process is started.
#include <cstring>
#include <string>

#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "updlink/export_support.h"
#include "updlink/program_folder.h"
#include "updlink/setup_ini.h"
#include "updlink/updlink.h"

using namespace updlink;

namespace {

// The short codes of the maker's editions and products by which other
// components keep values in section "Mirror".
constexpr const char* kProductCodes[] = {
    "ed_pro",  "ed_home", "ed_srv",   "ed_mail", "ed_web", "ed_std", "ed_net",  "ed_file",
    "ed_gate", "ed_lite", "ed_trial", "ed_oem",  "ed_edu", "ed_biz", "ed_ent",  "ed_mob",
    "vps",     "news",    "npd",      "prg",     "setup",  "updl",   "addfiles"};
// The position in the table is what callers of updlinkGetInfo pass, so entries must keep their
// order. The count also catches a lost comma, which would silently join two codes into one and
// leave 22.
static_assert(sizeof kProductCodes / sizeof kProductCodes[0] == 23);

// These numbers go to callers through updlinkGetInfo and have to stay as they are.
enum : std::int32_t { kTypeNone = -1, kTypeString = 0, kTypeNumber = 2 };

// Joins prefix and code into the key: "ver_" with index 16 reads "ver_vps". A missing key gives 0.
// The index is not checked here, so the caller has to keep it below the table's size.
std::uint32_t MirrorValue(const std::string& ini, const char* prefix, std::uint32_t index) {
  return static_cast<std::uint32_t>(
      os::GetProfileInt(ini, "Mirror", std::string(prefix) + kProductCodes[index], 0));
}

}  // namespace

extern "C" {

uint32_t UPDLINK_CALL updlinkGimmePathToUpdlinkVpu(const char* oem, char* buffer, uint32_t size) {
  return Guarded([&]() -> Result {
    if (!buffer || size == 0) return kBadArgument;
    // Leaves an empty text for a caller that ignores an error. With kBufferTooSmall the buffer
    // holds the beginning of the path instead.
    buffer[0] = '\0';
    std::string folder, path;
    if (!FindProgramFolder(OemName(oem), &folder) || !SetupPath(folder, "updlink.ovr", &path))
      return kNoProgramFolder;
    return CopyOut(path, buffer, size) ? kOk : kBufferTooSmall;
  });
}

// The sign is the mere existence of a file that carries the OEM name, so for "X" it is
// "rebootX.txt"; its content is not read. A program folder that can't be found also gives 0.
uint32_t UPDLINK_CALL updlinkIsRebootNeeded(const char* oem) {
  return Guarded([&]() -> Result {
    std::string folder, path;
    if (!FindProgramFolder(OemName(oem), &folder) ||
        !SetupPath(folder, "reboot" + OemName(oem) + ".txt", &path))
      return 0;
    return os::PathExists(path) ? 1 : 0;
  });
}

// The part type is checked before setup.ini is looked for, so an unknown one gives kBadArgument
// even without a program folder. Either output may be null and is then skipped.
uint32_t UPDLINK_CALL updlinkGetPartVersions(const char* oem, uint32_t partType, int32_t* latest,
                                             int32_t* installed) {
  return Guarded([&]() -> Result {
    const char* part = PartName(partType);
    if (!part) return kBadArgument;
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    if (latest) *latest = LatestPartVersion(ini, part);
    if (installed) *installed = InstalledPartVersion(ini, part);
    return kOk;
  });
}

// A time that was never stored comes back as 0 with kOk; kind 8 of updlinkGetInfo reads the same
// key but answers kNoValue for it.
uint32_t UPDLINK_CALL updlinkGetPartTimestamp(const char* oem, uint32_t partType, uint32_t* time) {
  return Guarded([&]() -> Result {
    const char* part = PartName(partType);
    if (!part) return kBadArgument;
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    if (time)
      *time = static_cast<std::uint32_t>(
          os::GetProfileInt(ini, "PartsLatestTimes", std::string("part.") + part, 0));
    return kOk;
  });
}

uint32_t UPDLINK_CALL updlinkGetLastCheckTime(const char* oem, uint32_t* time) {
  return Guarded([&]() -> Result {
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    if (time)
      *time = static_cast<std::uint32_t>(os::GetProfileInt(ini, "Info", "LastCheckTime", 0));
    return kOk;
  });
}

// For kinds 8, 12 and 13 value is input and output at once: it brings a part type or a table index
// and takes the answer, so a caller has to set it again before each call. For kind 0 it is a plain
// text buffer.
uint32_t UPDLINK_CALL updlinkGetInfo(const char* oem, uint32_t kind, void* value, uint32_t* size,
                                     int32_t* valueType) {
  return Guarded([&]() -> Result {
    // Set before the first check, so errors that come before a kind is handled leave the type at
    // kTypeNone.
    if (valueType) *valueType = kTypeNone;
    if (!value) return kBadArgument;
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    // Only the number kinds look through this pointer; kind 0 uses value as characters and never
    // reads what the buffer held.
    auto* number = static_cast<std::uint32_t*>(value);
    switch (kind) {
      case 0: {
        if (!size) return kBadArgument;
        if (valueType) *valueType = kTypeString;
        std::string guid = os::GetProfileString(ini, "Common", "GUID", "");
        std::uint32_t needed = static_cast<std::uint32_t>(guid.size() + 1);
        // The caller's size has to be saved before the needed one overwrites it. A text of 36
        // characters needs 37 bytes: with room for 20 the caller gets 37 and kBufferTooSmall, the
        // buffer stays untouched, and a second call can succeed. Even to ask for the size, value
        // must not be null.
        std::uint32_t room = *size;
        *size = needed;
        if (room < needed) return kBufferTooSmall;
        CopyOut(guid, static_cast<char*>(value), room);
        return kOk;
      }
      case 8: {
        const char* part = PartName(*number);
        if (!part) return kBadArgument;
        *number = static_cast<std::uint32_t>(
            os::GetProfileInt(ini, "PartsLatestTimes", std::string("part.") + part, 0));
        if (size) *size = 4;
        if (valueType) *valueType = kTypeNumber;
        // The 0 has already been stored and typed as a number, so kNoValue only adds that no time
        // is known.
        return *number == 0 ? kNoValue : kOk;
      }
      case 12:
      case 13: {
        // Index 22, "addfiles", is the last one accepted. The check has to come before
        // MirrorValue, which uses the index as it is.
        if (*number >= sizeof kProductCodes / sizeof kProductCodes[0]) return kBadArgument;
        *number = MirrorValue(ini, kind == 12 ? "ver_" : "date_", *number);
        if (size) *size = 4;
        if (valueType) *valueType = kTypeNumber;
        return kOk;
      }
      default:
        // An unknown kind is no error: the caller can recognise it by the type, which is still
        // kTypeNone.
        return kOk;
    }
  });
}

// Replaces the whole stored setting except NTLM. A null host or user is written as an empty text,
// and a null password deletes the stored one, so a caller that wants to keep it has to pass it
// again.
uint32_t UPDLINK_CALL updlinkSetProxy(const char* oem, int32_t accessType, const char* host,
                                      uint32_t port, const char* user, const char* password) {
  return Guarded([&]() -> Result {
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    ProxyValues values{accessType, host ? host : "", port, user ? user : "", {}, {}};
    if (password) values.password = password;
    WriteProxyValues(ini, values);
    return kOk;
  });
}

uint32_t UPDLINK_CALL updlinkSetProxy2(const char* oem, int32_t accessType, const char* host,
                                       uint32_t port, const char* user, const char* password,
                                       uint32_t ntlm) {
  return Guarded([&]() -> Result {
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    // The last member is given a value here, so UseNTLM is always written, as "1" for any nonzero
    // argument.
    ProxyValues values{accessType, host ? host : "", port, user ? user : "", {}, ntlm != 0};
    if (password) values.password = password;
    WriteProxyValues(ini, values);
    return kOk;
  });
}

// Each text buffer must hold kProxyTextSize bytes, because no sizes are passed. A longer value is
// cut and the result is still kOk. Null pointers can be given for values that are not wanted.
uint32_t UPDLINK_CALL updlinkGetProxy(const char* oem, int32_t* accessType, char* host,
                                      uint32_t* port, char* user, char* password) {
  return Guarded([&]() -> Result {
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    CopyProxyValues(ReadProxyValues(ini), accessType, host, port, user, password, nullptr);
    return kOk;
  });
}

uint32_t UPDLINK_CALL updlinkGetProxy2(const char* oem, int32_t* accessType, char* host,
                                       uint32_t* port, char* user, char* password, uint32_t* ntlm) {
  return Guarded([&]() -> Result {
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    CopyProxyValues(ReadProxyValues(ini), accessType, host, port, user, password, ntlm);
    return kOk;
  });
}

uint32_t UPDLINK_CALL updlinkUpdateSetupIni(const char* oem, uint32_t action, const char* group) {
  return Guarded([&]() -> Result {
    if (!group) return kBadArgument;
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    // The action is handed on unchecked and nothing comes back, so kOk means only that setup.ini
    // was found.
    UpdateGroups(ini, action, group);
    return kOk;
  });
}

uint32_t UPDLINK_CALL updlinkSetInfo(const char* oem, uint32_t kind, const char* text) {
  return Guarded([&]() -> Result {
    // Three kinds can be written, each to its own key of "Common", and none of them can be read
    // through updlinkGetInfo. Other kinds leave the key null and are refused before a file is
    // looked for.
    const char* key = kind == 1    ? "FirstMirrorUrl"
                      : kind == 2  ? "ServersDefPriorities"
                      : kind == 11 ? "RemediationMirrorUrl"
                                   : nullptr;
    if (!text || !key) return kBadArgument;
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    os::WriteProfileString(ini, "Common", key, text);
    return kOk;
  });
}

uint32_t UPDLINK_CALL updlinkStartStat(const char* oem) {
  return Guarded([&]() -> Result {
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    // Without key and value the whole section goes, so a LastError of an earlier update can't be
    // taken for one of this run. It has to happen before the new start values are written to the
    // same section.
    os::WriteProfileString(ini, "UpdateSummary", std::nullopt, std::nullopt);
    WriteUpdateStart(ini, CurrentStart(ini, os::TickCount()));
    return kOk;
  });
}

// Gives the start values to the caller instead of writing them to setup.ini, and the caller
// returns them through updlinkStopStat2. The field lastError is not set here.
uint32_t UPDLINK_CALL updlinkStartStat2(const char* oem, UpdateStatRecord* record) {
  return Guarded([&]() -> Result {
    if (!record) return kBadArgument;
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    // A record that is switched off stays as it was, and the call still succeeds; a missing
    // program folder is reported even then, as it is looked for first.
    if (record->enabled == 0) return kOk;
    UpdateStart start = CurrentStart(ini, os::TickCount());
    record->startTicks = start.ticks;
    record->setupVersion = start.setupOld;
    record->programVersion = start.programOld;
    record->databaseVersion = start.databaseOld;
    return kOk;
  });
}

}  // extern "C"
