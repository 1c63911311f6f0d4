// The account rights the product's services get, and the record of them in
// the product key ("GrantedAccountRights"), so that what setup granted is
// taken back when the service goes or runs under another account, and only
// that: a right the account held before stays.
#pragma once

#include <string>
#include <string_view>

#include "os/error.h"

// Grants the right to the account; 0 or the system error. `newlyGranted`
// (may be null) tells whether the account lacked it before.
os::Error GrantAccountRight(std::string_view account, std::u16string_view right,
                            bool* newlyGranted = nullptr);
// The account as the service manager stores it: a name without a domain
// gets this computer's.
std::string QualifiedAccount(const std::string& account);
// Grants the right and records it for the service when the account lacked
// it; 0 or the system error.
os::Error GrantAndRecordAccountRight(std::string_view service, std::string_view account,
                                     std::u16string_view right);
// Takes back the recorded rights of the service's accounts other than
// `keepAccount` (empty: all of them) and forgets them.
void ForgetAccountRightsOf(std::string_view service, std::string_view keepAccount);
