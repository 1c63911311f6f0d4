// The signature block at the end of every trusted file: finding it, checking
// it, and (setup only) appending the binary form.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/byte_stream.h"
#include "pkg/dsa.h"
#include "pkg/errors.h"

namespace pkg {

// Block kinds.
inline constexpr int SIGKIND_TEXT = 0;  // "MRKSignA" + 80 hex digits + "MRKSignA"
inline constexpr int SIGKIND_BIN = 1;   // 40 bytes + "MRKSignd"
inline constexpr int SIGKIND_MD5 = 2;   // "MRK_MD5a" + 32 hex digits + "MRK_MD5a"

// Verification modes.
inline constexpr int SIGCHECK_NONE = 0;
inline constexpr int SIGCHECK_ANY = 1;
inline constexpr int SIGCHECK_DSA = 2;
inline constexpr int SIGCHECK_MD5 = 3;

inline constexpr char kSigMarkBin[] = "MRKSignd";
inline constexpr char kSigMarkText[] = "MRKSignA";
inline constexpr char kSigMarkMd5[] = "MRK_MD5a";
inline constexpr std::uint32_t kMarkSize = 8;
inline constexpr std::uint32_t kBinBlockSize = 48;
inline constexpr std::uint32_t kTextBlockSize = 96;
inline constexpr std::uint32_t kMd5BlockSize = 48;
// The text blocks may be followed by at most this many bytes less one.
inline constexpr std::uint32_t kTextTailPositions = 100;

// The finders: 0 or ERR_BAD_SIGNATURE. `value` (may be null) receives 40
// signature bytes, or 16 digest bytes; `signedLength` (may be null) the offset
// of the block.
Result DSA_FindSig_Bin(ByteStream& stream, std::uint8_t* value, std::uint32_t* signedLength);
Result DSA_FindSig_Text(ByteStream& stream, std::uint8_t* value, std::uint32_t* signedLength);
Result DSA_FindMD5(ByteStream& stream, std::uint8_t* value, std::uint32_t* signedLength);

// Tries the three forms in the order binary, text, MD5. For the MD5 kind only
// the first 16 bytes of `signature` are filled. Every out argument may be null.
Result DSA_FileGetSig(std::string_view path, std::uint8_t* signature, int* kind,
                      std::uint32_t* signedLength);
Result DSA_StreamGetSig(ByteStream& stream, std::uint8_t* signature, int* kind,
                        std::uint32_t* signedLength);

// Verifies a file in one of the modes; with `expected` (mode 2 or 3) the stored
// value must also equal it. `prefix` (may be null) is the comment prefix of
// the MD5 text digest.
Result DSA_FileVerifyWithSigCompare(std::string_view path, const std::uint8_t* expected,
                                    int mode, const char* prefix);
Result DSA_FileVerify(std::string_view path, int mode, const char* prefix);
// The same checks on an open stream, with the built-in key when `key` is null.
Result DSA_StreamVerifyWithSigCompare(ByteStream& stream, const std::uint8_t* expected,
                                      int mode, const char* prefix,
                                      const DsaPublicKey* key = nullptr);

// Appends the binary block (40 bytes, then "MRKSignd") to a file.
Result DSA_FileSetSig_Bin(std::string_view path, const std::uint8_t* signature);

}  // namespace pkg
