// File commands: hold a file open as a running program does, list and carry
// out the pending file operations, look at and set security descriptors and
// account rights.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/restart.h"
#include "os/security.h"
#include "os/text.h"

namespace vordahost {
namespace {

// Accepts a whole decimal number: "10s" fails on its trailing character, and empty text needs a
// separate test because strtoul then stops on the terminator. It prints its own message, so
// callers just return kUsage. On failure *seconds is left as it was.
bool ParseSeconds(const std::string& text, std::uint32_t* seconds) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end) {
    Complain("not a number of seconds: '" + text + "'");
    return false;
  }
  *seconds = static_cast<std::uint32_t>(value);
  return true;
}

// hold PATH SECONDS [--share none|read|readwrite|all] [--access read|write|readwrite]
//      [--ready FILE]: FILE is written once the file is open, for callers that
//      cannot read the "held" line.
int Hold(const Args& args) {
  // args[0] is the command's own name, put there by Named, so a size of 3 means that PATH and
  // SECONDS are present.
  if (args.size() < 3) return kUsage;
  std::uint32_t seconds = 0;
  if (!ParseSeconds(args[2], &seconds)) return kUsage;
  // Without --share, other openers are shut out for as long as the file is held.
  std::uint32_t share = os::kShareNone;
  os::FileAccess access = os::FileAccess::kRead;
  std::string ready;
  // Options come as name and value pairs, hence the step of two. In "hold f 5 --share" the option
  // is at index 3 and index 4 does not exist, which the next test catches before the value is
  // read.
  for (std::size_t i = 3; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return kUsage;
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "--share") {
      if (value == "none")
        share = os::kShareNone;
      else if (value == "read")
        share = os::kShareRead;
      else if (value == "readwrite")
        share = os::kShareRead | os::kShareWrite;
      else if (value == "all")
        share = os::kShareAll;
      else
        return kUsage;
    } else if (option == "--ready") {
      ready = value;
    } else if (option == "--access") {
      if (value == "read")
        access = os::FileAccess::kRead;
      else if (value == "write")
        access = os::FileAccess::kWrite;
      else if (value == "readwrite")
        access = os::FileAccess::kReadWrite;
      else
        return kUsage;
    } else {
      return kUsage;
    }
  }
  // Filled in by Open for the message below. The disposition requires the file to exist, so a
  // mistyped path fails and does not create a new file.
  os::Error error = os::kOk;
  os::File file =
      os::File::Open(args[1], access, os::FileDisposition::kOpenExisting, share, &error);
  if (!file.IsOpen()) {
    Complain("cannot open '" + args[1] + "': error " + std::to_string(error));
    return kFailed;
  }
  std::printf("held\n");
  // A caller reading through a pipe would otherwise not see the line until the sleep is over, as
  // piped output is buffered.
  std::fflush(stdout);
  // Written after the open has succeeded, so the presence of this file tells a waiting caller that
  // the hold has begun.
  if (!ready.empty()) os::WriteWholeFile(ready, "held");
  // The sleep must come while file is still in scope, since keeping it open for that time is the
  // point of the command.
  os::Sleep(seconds * 1000);
  return kOk;
}

// move SOURCE DESTINATION [--replace] [--delay]: MoveFileEx; an empty
// destination with --delay schedules a deletion.
int Move(const Args& args) {
  if (args.size() < 3) return kUsage;
  // The options are separate bits and may be given together, in either order. An unknown option
  // returns before anything is moved.
  std::uint32_t flags = 0;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--replace")
      flags |= os::kMoveReplaceExisting;
    else if (args[i] == "--delay")
      flags |= os::kMoveDelayUntilReboot;
    else
      return kUsage;
  }
  if (os::Error error = os::MoveFileEx(args[1], args[2], flags)) {
    Complain("cannot move '" + args[1] + "': error " + std::to_string(error));
    return kFailed;
  }
  return kOk;
}

// pending: "source -> destination", an empty destination for a deletion,
// "!" before a destination that replaces an existing file.
int Pending(const Args& args) {
  if (args.size() != 1) return kUsage;
  // With no pending operations the list stays empty, nothing is printed and the status is still
  // kOk.
  std::vector<os::PendingFileOperation> operations;
  if (os::Error error = os::ReadPendingFileOperations(&operations)) {
    Complain("cannot read the pending operations: error " + std::to_string(error));
    return kFailed;
  }
  for (const os::PendingFileOperation& operation : operations)
    std::printf("%s -> %s%s\n", operation.source.c_str(), operation.replaceExisting ? "!" : "",
                operation.destination.c_str());
  return kOk;
}

int Restart(const Args& args) {
  if (args.size() != 1) return kUsage;
  os::Error error = os::RestartEmulatedMachine();
  // This code is nonzero as well, so it must be tested before the general failure below, or the
  // hint about Wine would never be shown.
  if (error == os::kErrorNotSupported) {
    Complain("only the emulated machine restarts here; under Wine use \"wineboot -r\"");
    return kFailed;
  }
  if (error) {
    Complain("restart failed: error " + std::to_string(error));
    return kFailed;
  }
  std::printf("restarted\n");
  return kOk;
}

// Joins the names of the set bits in table order, for example "OI|CI" when both object and
// container inheritance are set. Bits outside the table are not shown. ParseAce reads the same
// names back, except INHERITED.
std::string FlagText(std::uint8_t flags) {
  static const struct {
    std::uint8_t bit;
    const char* name;
  } kFlags[] = {{os::kObjectInheritAce, "OI"},
                {os::kContainerInheritAce, "CI"},
                {os::kNoPropagateInheritAce, "NP"},
                {os::kInheritOnlyAce, "IO"},
                {os::kInheritedAce, "INHERITED"}};
  std::string text;
  for (const auto& flag : kFlags)
    if (flags & flag.bit) text += (text.empty() ? "" : "|") + std::string(flag.name);
  // A dash keeps the fourth column filled, so each printed entry has the same number of fields.
  return text.empty() ? "-" : text;
}

// "allow:SID:MASK[:OI|CI|NP|IO]" or "deny:..."
bool ParseAce(const std::string& text, os::Ace* ace) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t colon = text.find(':', pos);
    // The last part has no colon after it, so npos is passed on as the length and takes the rest.
    // "allow:S-1-1-0:0x1:OI|CI" gives four parts, and SIDs contain no colons that could split
    // them.
    parts.push_back(text.substr(pos, colon == std::string::npos ? colon : colon - pos));
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  if (parts.size() < 3 || parts.size() > 4) return false;
  if (parts[0] == "allow")
    ace->type = os::kAccessAllowedAce;
  else if (parts[0] == "deny")
    ace->type = os::kAccessDeniedAce;
  else
    return false;
  // The type is already stored when this fails, so a caller must not use the entry after a false
  // result.
  if (!os::Sid::FromString(parts[1], &ace->sid)) return false;
  // Base 0 lets the mask be written in decimal or, with 0x, in hexadecimal as the listing prints
  // it.
  ace->mask = static_cast<std::uint32_t>(std::strtoul(parts[2].c_str(), nullptr, 0));
  // An entry of three parts carries no inheritance flags.
  ace->flags = 0;
  if (parts.size() == 4) {
    for (const char* name : {"OI", "CI", "NP", "IO"}) {
      if (parts[3].find(name) == std::string::npos) continue;
      // The view makes the comparisons below work on characters. Comparing the bare pointers with
      // literals would compare addresses.
      std::string_view n(name);
      ace->flags |= n == "OI"   ? os::kObjectInheritAce
                    : n == "CI" ? os::kContainerInheritAce
                    : n == "NP" ? os::kNoPropagateInheritAce
                                : os::kInheritOnlyAce;
    }
  }
  return true;
}

// Changing another's descriptor the way a backup program restores one.
void EnableRestorePrivilege() {
  // This privilege lets a process write descriptors, and set owners other than itself, where its
  // ordinary rights would not allow it. A failure here is not reported, and the change that
  // follows then reports its own error.
  os::AccessToken token;
  if (os::AccessToken::OpenProcessToken(&token) == os::kOk)
    token.SetPrivilege("SeRestorePrivilege", true);
}

// acl PATH | acl PATH set [--protected] ACE...
int AclCommand(const Args& args) {
  if (args.size() < 2) return kUsage;
  os::SecurityLibrary library;
  if (os::Error error = library.Load(os::kSecNamedInfo)) {
    Complain("the security functions are missing: error " + std::to_string(error));
    return kFailed;
  }
  const std::string& path = args[1];
  if (args.size() == 2) {
    os::Acl dacl;
    if (os::Error error = library.GetNamedDacl(path, os::SecurityObject::kFile, &dacl)) {
      Complain("cannot read the access list of '" + path + "': error " + std::to_string(error));
      return kFailed;
    }
    // A null list and an empty one mean opposite things: with no list access is unrestricted,
    // while a list without entries grants nobody access. Hence the word, where an empty list
    // prints nothing.
    if (dacl.IsNull()) std::printf("null\n");
    for (const os::Ace& ace : dacl.Aces())
      std::printf("%s %s %s %s\n", ace.type == os::kAccessDeniedAce ? "deny" : "allow",
                  ace.sid.ToString().c_str(), Hex(ace.mask).c_str(), FlagText(ace.flags).c_str());
    return kOk;
  }
  if (args[2] != "set") return kUsage;
  os::Acl dacl;
  bool isProtected = false;
  // Entries are added in the order given, and no sorting is done here. The system checks entries
  // in sequence, so denials normally belong before the grants they should override. --protected
  // may stand anywhere among them.
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--protected") {
      isProtected = true;
      continue;
    }
    os::Ace ace;
    // One bad entry ends the command before the file is touched, because the list is written after
    // all of them have been parsed.
    if (!ParseAce(args[i], &ace)) {
      Complain("not an entry: '" + args[i] + "' (allow|deny:SID:MASK[:OI|CI|NP|IO])");
      return kUsage;
    }
    dacl.AddAce(ace);
  }
  EnableRestorePrivilege();
  // A protected list blocks entries inherited from the parent directory, while an unprotected one
  // lets them flow in beside those given here.
  os::Error error = library.SetNamedDacl(
      path, os::SecurityObject::kFile, dacl,
      isProtected ? os::DaclInheritance::kProtected : os::DaclInheritance::kUnprotected);
  if (error) {
    Complain("cannot set the access list of '" + path + "': error " + std::to_string(error));
    return kFailed;
  }
  return kOk;
}

// owner PATH [SID]
int Owner(const Args& args) {
  // Two arguments read the owner and three set it.
  if (args.size() != 2 && args.size() != 3) return kUsage;
  os::SecurityLibrary library;
  if (os::Error error = library.Load(os::kSecNamedInfo)) {
    Complain("the security functions are missing: error " + std::to_string(error));
    return kFailed;
  }
  if (args.size() == 2) {
    os::Sid owner;
    if (os::Error error = library.GetNamedOwner(args[1], os::SecurityObject::kFile, &owner)) {
      Complain("cannot read the owner of '" + args[1] + "': error " + std::to_string(error));
      return kFailed;
    }
    std::printf("%s\n", owner.ToString().c_str());
    return kOk;
  }
  os::Sid owner;
  // The SID is parsed before the privilege is raised, so a typing error changes nothing.
  if (!os::Sid::FromString(args[2], &owner)) {
    Complain("not a SID: '" + args[2] + "'");
    return kUsage;
  }
  EnableRestorePrivilege();
  if (os::Error error = library.SetNamedOwner(args[1], os::SecurityObject::kFile, owner)) {
    Complain("cannot set the owner of '" + args[1] + "': error " + std::to_string(error));
    return kFailed;
  }
  return kOk;
}

// rights SID | rights SID add|remove RIGHT
int Rights(const Args& args) {
  // Three would mean an action without a right, so that count is refused.
  if (args.size() != 2 && args.size() != 4) return kUsage;
  os::Sid account;
  if (!os::Sid::FromString(args[1], &account)) {
    Complain("not a SID: '" + args[1] + "'");
    return kUsage;
  }
  os::LsaPolicy policy;
  // Adding a right to an account the policy does not know yet creates an entry for it, which needs
  // the create-account access.
  if (os::Error error = policy.Open(os::kPolicyCreateAccount | os::kPolicyLookupNames)) {
    Complain("cannot open the local policy: error " + std::to_string(error));
    return kFailed;
  }
  if (args.size() == 2) {
    std::vector<std::u16string> rights;
    os::Error error = policy.EnumerateAccountRights(account, &rights);
    // The policy answers "not found" for an account that has no rights assigned. That counts as an
    // empty list and not as a failure.
    if (error && error != os::kErrorFileNotFound) {
      Complain("cannot list the rights: error " + std::to_string(error));
      return kFailed;
    }
    for (const std::u16string& right : rights) std::printf("%s\n", os::FromUtf16(right).c_str());
    return kOk;
  }
  std::u16string right = os::ToUtf16(args[3]);
  // For a word other than add or remove neither policy function is called. The error value just
  // fills the third branch.
  os::Error error = args[2] == "add"      ? policy.AddAccountRights(account, right)
                    : args[2] == "remove" ? policy.RemoveAccountRights(account, right)
                                          : os::kErrorInvalidParameter;
  // Must come before the test of error, or a mistyped action would return kFailed where kUsage is
  // meant.
  if (args[2] != "add" && args[2] != "remove") return kUsage;
  if (error) {
    Complain("cannot change the right: error " + std::to_string(error));
    return kFailed;
  }
  return kOk;
}

// attrib PATH [+h|-h|+s|-s|+r|-r|+a|-a ...]: changes the attributes as the
// system's attrib does, then prints them in hexadecimal.
int Attrib(const Args& args) {
  if (args.size() < 2) return kUsage;
  os::Error error = os::kOk;
  std::uint32_t attributes = os::GetFileAttributes(args[1], &error);
  if (attributes == os::kInvalidAttributes) {
    Complain("cannot read the attributes of '" + args[1] + "': error " + std::to_string(error));
    return kFailed;
  }
  if (args.size() > 2) {
    // Normal is valid only on its own, so it must go before other bits are added. The directory
    // bit describes what the path is and cannot be set this way.
    attributes &= ~(os::kAttrNormal | os::kAttrDirectory);
    for (std::size_t i = 2; i < args.size(); ++i) {
      const std::string& change = args[i];
      // Each change is one sign and one letter, so "+hs" is refused and must be written as "+h
      // +s". As nothing is written until the loop ends, a bad change leaves the file's attributes
      // alone.
      if (change.size() != 2 || (change[0] != '+' && change[0] != '-')) return kUsage;
      std::uint32_t bit = change[1] == 'h'   ? os::kAttrHidden
                          : change[1] == 's' ? os::kAttrSystem
                          : change[1] == 'r' ? os::kAttrReadOnly
                          : change[1] == 'a' ? os::kAttrArchive
                                             : 0;
      if (!bit) return kUsage;
      // Changes apply from left to right on the attributes just read, so "+h -h" ends with the bit
      // clear and bits not named keep their state.
      attributes = change[0] == '+' ? attributes | bit : attributes & ~bit;
    }
    // If the last bit was removed the value is 0, and Normal is the way to state that no attribute
    // is set.
    if ((error = os::SetFileAttributes(args[1], attributes ? attributes : os::kAttrNormal))) {
      Complain("cannot set the attributes of '" + args[1] + "': error " + std::to_string(error));
      return kFailed;
    }
    // Read again so that the printed value is what the system now holds, including bits masked out
    // above such as the directory bit.
    attributes = os::GetFileAttributes(args[1]);
  }
  std::printf("%s\n", Hex(attributes).c_str());
  return kOk;
}

}  // namespace

namespace {
// The functions above see their own name first, as a command line has it.
Args Named(const char* name, const Args& args) {
  // Turns {"f", "5"} for "hold" into {"hold", "f", "5"}. The size checks and indexes in the
  // functions above count on this extra first element.
  Args full{name};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}
}  // namespace

// These wrappers are the entry points declared in commands.h. They receive the arguments without
// the group name, so calling an inner function directly would shift each index by one.
int HoldCommand(const Args& args) { return Hold(Named("hold", args)); }
int PendingCommand(const Args& args) { return Pending(Named("pending", args)); }
int MoveCommand(const Args& args) { return Move(Named("move", args)); }
int RestartCommand(const Args& args) { return Restart(Named("restart", args)); }
int AclGroupCommand(const Args& args) { return AclCommand(Named("acl", args)); }
int OwnerCommand(const Args& args) { return Owner(Named("owner", args)); }
int RightsCommand(const Args& args) { return Rights(Named("rights", args)); }
int AttribCommand(const Args& args) { return Attrib(Named("attrib", args)); }

}  // namespace vordahost
