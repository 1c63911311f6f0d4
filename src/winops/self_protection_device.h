// The control device of the product's self-protection driver as setup
// reaches it: a pipe in message mode that takes one request a call and
// answers it. A driver that is absent serves no pipe.
#pragma once

inline constexpr const char* kSelfProtectionPipe = "\\\\.\\pipe\\mrkSPCtl";
// Requests. "active" is answered with the protection's state, "1" or "0";
// "pause" and "resume" with "0" when done, else the driver's error code.
inline constexpr const char* kSelfProtectionActive = "active";
inline constexpr const char* kSelfProtectionPause = "pause";
inline constexpr const char* kSelfProtectionResume = "resume";
