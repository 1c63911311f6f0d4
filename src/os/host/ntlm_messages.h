// The three messages of the NTLM handshake as the emulated machine's HTTP
// library sends and reads them: the real message layout (signature, type,
// security buffers, flags, the server's 8-byte challenge), with a stand-in
// for the real response crypto: the NT response is HMAC-MD5 of the challenge
// keyed with the password, which the test proxy checks the same way.
#pragma once

#include <string>
#include <string_view>

namespace os::host {

// Type 1: the client's offer, without domain or workstation.
std::string NtlmNegotiate();
// Type 2: the server's challenge; false when `message` is not one.
bool NtlmChallenge(std::string_view message, std::string* challenge);
// Type 3: the answer for an account, OEM strings.
std::string NtlmAuthenticate(std::string_view challenge, std::string_view domain,
                             std::string_view user, std::string_view workstation,
                             std::string_view password);

std::string Base64Encode(std::string_view bytes);
// False when the text holds characters outside the alphabet.
bool Base64Decode(std::string_view text, std::string* bytes);

}  // namespace os::host
