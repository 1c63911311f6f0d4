// The emulated machine protects data with AES-256-GCM under a key of its own,
// made once and kept in the machine root (readable by the machine's owner only).
#include "os/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gcrypt.h>

#include <mutex>

#include "os/host/machine.h"
#include "os/host/posix.h"

namespace os {
namespace {

constexpr std::size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;

// Loads the stored key, or makes one on first use. The mutex keeps threads of this process from
// doing so together; O_EXCL below settles it between processes.
bool MachineKey(std::string* key) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // libgcrypt wants gcry_check_version called before its other functions; the static runs it once
  // and keeps the outcome.
  static bool initialised = [] { return gcry_check_version(nullptr) != nullptr; }();
  if (!initialised) return false;
  std::string path = host::Machine::Get().StatePath("secrets/machine.key");
  if (host::ReadHostFile(path, key) && key->size() == kKeySize) return true;
  key->assign(kKeySize, '\0');
  gcry_randomize(key->data(), kKeySize, GCRY_STRONG_RANDOM);
  // O_EXCL lets just one process create the file. The loser drops the key it drew and reads the
  // stored one, since data sealed under an unstored key could not be opened again.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return host::ReadHostFile(path, key) && key->size() == kKeySize;  // made by another process
  bool written = ::write(fd, key->data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  ::close(fd);
  return written;
}

// The tag is written when encrypting and compared when decrypting; out gets the same length as the
// input.
Error Crypt(bool encrypt, const std::string& key, const char* nonce, const char* in, std::size_t size,
            std::string* out, char* tag) {
  gcry_cipher_hd_t cipher;
  if (gcry_cipher_open(&cipher, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0)) return kErrorInvalidFunction;
  Error error = kOk;
  out->assign(size, '\0');
  if (gcry_cipher_setkey(cipher, key.data(), key.size()) || gcry_cipher_setiv(cipher, nonce, kNonceSize)) {
    error = kErrorInvalidFunction;
  } else if (encrypt) {
    if (gcry_cipher_encrypt(cipher, out->data(), size, in, size) || gcry_cipher_gettag(cipher, tag, kTagSize))
      error = kErrorInvalidFunction;
  } else if (gcry_cipher_decrypt(cipher, out->data(), size, in, size) ||
             gcry_cipher_checktag(cipher, tag, kTagSize)) {
    // The tag can be compared only after the data has gone through the cipher, so out counts only
    // when kOk comes back.
    error = kErrorInvalidData;
  }
  gcry_cipher_close(cipher);
  return error;
}

}  // namespace

Error ProtectData(std::string_view plain, std::string* blob) {
  std::string key;
  if (!MachineKey(&key)) return kErrorInvalidFunction;
  std::string nonce(kNonceSize, '\0'), tag(kTagSize, '\0'), sealed;
  // GCM needs a different nonce for each message under one key, so each call draws its own and
  // stores it in the blob.
  gcry_create_nonce(nonce.data(), kNonceSize);
  Error error = Crypt(true, key, nonce.data(), plain.data(), plain.size(), &sealed, tag.data());
  // The blob is 12 bytes of nonce, 16 of tag, then the ciphertext: 5 bytes of plain text make 33.
  if (error == kOk) *blob = nonce + tag + sealed;
  return error;
}

Error UnprotectData(std::string_view blob, std::string* plain) {
  // An empty text makes the smallest blob, 28 bytes; the check also keeps the size subtraction
  // below from wrapping around.
  if (blob.size() < kNonceSize + kTagSize) return kErrorInvalidData;
  std::string key;
  if (!MachineKey(&key)) return kErrorInvalidFunction;
  std::string tag(blob.substr(kNonceSize, kTagSize));
  return Crypt(false, key, blob.data(), blob.data() + kNonceSize + kTagSize,
               blob.size() - kNonceSize - kTagSize, plain, tag.data());
}

}  // namespace os
