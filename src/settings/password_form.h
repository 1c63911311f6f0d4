// The password storage form moved to settings/base/, which the interface
// library shares; this name stays for the code that includes it.
#pragma once

#include "settings/base/password_form.h"
