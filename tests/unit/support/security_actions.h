// Access rights a test sets up from outside the code under test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "os/security.h"

namespace vtest {

// Another user of the emulated machine.
inline os::Sid OtherUserSid() {
  os::Sid sid;
  os::Sid::FromString("S-1-5-21-1004336348-1177238915-682003330-1005", &sid);
  return sid;
}

// What a backup program restoring another user's file leaves: owned by that
// user, with a protected access list that lets only that user in.
inline void GiveFileToUser(os::SecurityLibrary& library, const std::string& path, const os::Sid& user) {
  os::AccessToken token;
  ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
  ASSERT_EQ(token.SetPrivilege("SeRestorePrivilege", true), os::kOk);
  ASSERT_EQ(library.SetNamedOwner(path, os::SecurityObject::kFile, user), os::kOk);
  os::Acl only;
  only.AddAce(os::Ace{os::kAccessAllowedAce, 0, os::kGenericAll, user, {}});
  ASSERT_EQ(library.SetNamedDacl(path, os::SecurityObject::kFile, only, os::DaclInheritance::kProtected),
            os::kOk);
  ASSERT_EQ(token.SetPrivilege("SeRestorePrivilege", false), os::kOk);
}

}  // namespace vtest
