// Security identifiers and access lists in the system's binary forms, the
// same on every platform.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/security.h"

namespace os {
namespace {

constexpr std::size_t kSidHeader = 8;  // revision, count, 6-byte authority
constexpr std::size_t kMaxSubAuthorities = 15;
constexpr std::size_t kAclHeader = 8;
// FromBinary wants four more bytes than this for each entry, because the access mask always
// follows the header.
constexpr std::size_t kAceHeader = 4;

// Overwrites two bytes that must already exist, which lets ToBinary fill in sizes once they are
// known.
void PutLe16(std::vector<std::uint8_t>* out, std::size_t at, std::uint32_t value) {
  (*out)[at] = static_cast<std::uint8_t>(value);
  (*out)[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void AppendLe32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (static_cast<std::uint32_t>(p[1]) << 8); }
// The casts come before the shifts so that a top byte of 0x80 or more is not shifted into the sign
// bit of an int.
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

// Returns the bytes the SID occupies, or 0 when it is malformed or cut short; a valid one is at
// least 8, so 0 is unambiguous. Two sub-authorities give 8 + 4 * 2 = 16. Bytes after the SID are
// tolerated.
std::size_t SidLength(const std::uint8_t* data, std::size_t size) {
  if (size < kSidHeader || data[0] != 1 || data[1] > kMaxSubAuthorities) return 0;
  std::size_t length = kSidHeader + 4u * data[1];
  return length <= size ? length : 0;
}

}  // namespace

Sid::Sid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities) {
  // Out-of-range input leaves m_bytes empty, and ToString then returns an empty string.
  if (subAuthorities.size() > kMaxSubAuthorities || authority >> 48) return;
  m_bytes.push_back(1);
  m_bytes.push_back(static_cast<std::uint8_t>(subAuthorities.size()));
  // The authority is stored high byte first, unlike the little-endian sub-authorities.
  for (int shift = 40; shift >= 0; shift -= 8)
    m_bytes.push_back(static_cast<std::uint8_t>(authority >> shift));
  for (std::uint32_t sub : subAuthorities) AppendLe32(&m_bytes, sub);
}

bool Sid::FromBytes(const void* data, std::size_t size, Sid* sid) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t length = bytes ? SidLength(bytes, size) : 0;
  if (!length) return false;
  sid->m_bytes.assign(bytes, bytes + length);
  return true;
}

// Splits the text at the dashes, so "S-1-5-32-544" yields 1, 5, 32, 544. *sid is assigned only
// after every check has passed and keeps its old value on failure.
bool Sid::FromString(std::string_view text, Sid* sid) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  std::vector<std::uint64_t> numbers;
  std::size_t pos = 2;
  // With <=, a trailing dash gives one more, empty part, which is rejected; otherwise pos ends at
  // size + 1 and the loop stops.
  while (pos <= text.size()) {
    std::size_t end = text.find('-', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string part(text.substr(pos, end - pos));
    if (part.empty()) return false;
    bool hex = part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
    for (std::size_t i = hex ? 2 : 0; i < part.size(); ++i) {
      auto c = static_cast<unsigned char>(part[i]);
      if (hex ? !std::isxdigit(c) : !std::isdigit(c)) return false;
    }
    // Twenty characters can still overflow 64 bits, but strtoull then returns its maximum, which
    // the range checks below refuse.
    if (part.size() > 20) return false;
    numbers.push_back(std::strtoull(part.c_str(), nullptr, hex ? 16 : 10));
    pos = end + 1;
  }
  // Revision, authority, then the sub-authorities.
  if (numbers.size() < 2 || numbers[0] != 1 || numbers.size() - 2 > kMaxSubAuthorities ||
      numbers[1] >> 48)
    return false;
  Sid result;
  result.m_bytes.push_back(1);
  result.m_bytes.push_back(static_cast<std::uint8_t>(numbers.size() - 2));
  for (int shift = 40; shift >= 0; shift -= 8)
    result.m_bytes.push_back(static_cast<std::uint8_t>(numbers[1] >> shift));
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    if (numbers[i] > 0xFFFFFFFFull) return false;
    AppendLe32(&result.m_bytes, static_cast<std::uint32_t>(numbers[i]));
  }
  *sid = std::move(result);
  return true;
}

std::string Sid::ToString() const {
  if (m_bytes.size() < kSidHeader) return {};
  std::uint64_t authority = 0;
  for (std::size_t i = 2; i < 8; ++i) authority = (authority << 8) | m_bytes[i];
  char number[32];
  // The system writes large authorities in hexadecimal.
  if (authority >> 32)
    std::snprintf(number, sizeof number, "0x%012llX", static_cast<unsigned long long>(authority));
  else
    std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(authority));
  std::string text = std::string("S-1-") + number;
  // Relies on the count byte matching the stored length, which the constructor, FromBytes and
  // FromString each ensure.
  for (std::size_t i = 0; i < m_bytes[1]; ++i)
    text += "-" + std::to_string(Le32(&m_bytes[kSidHeader + 4 * i]));
  return text;
}

// In text form these four are S-1-1-0, S-1-5-18, S-1-5-32-544 and S-1-5-32-545.
Sid WorldSid() { return Sid(1, {0}); }
Sid LocalSystemSid() { return Sid(5, {18}); }
Sid AdministratorsSid() { return Sid(5, {32, 544}); }
Sid UsersSid() { return Sid(5, {32, 545}); }

// A null list is not an empty one: as a DACL, Windows lets it grant everyone full access, while an
// empty list grants nothing.
Acl Acl::Null() {
  Acl acl;
  acl.m_bNull = true;
  return acl;
}

Error Acl::GetAce(std::uint32_t index, Ace* ace) const {
  if (index >= m_aces.size()) return kErrorInvalidParameter;
  *ace = m_aces[index];
  return kOk;
}

// Later entries move down by one, so a loop that deletes while walking should run from the end.
Error Acl::DeleteAce(std::uint32_t index) {
  if (index >= m_aces.size()) return kErrorInvalidParameter;
  m_aces.erase(m_aces.begin() + index);
  return kOk;
}

// Clears the null mark, since ToBinary would otherwise ignore the entry. Nothing is sorted:
// Windows evaluates entries in order, so the caller decides where denials stand.
void Acl::AddAce(const Ace& ace) {
  m_bNull = false;
  m_aces.push_back(ace);
}

std::vector<std::uint8_t> Acl::ToBinary() const {
  std::vector<std::uint8_t> out;
  if (m_bNull) return out;
  out.assign(kAclHeader, 0);
  bool objectAces = false;
  for (const Ace& ace : m_aces) {
    std::size_t start = out.size();
    out.push_back(ace.type);
    out.push_back(ace.flags);
    // These two bytes hold the place of the entry size, patched in after padding. An allow entry
    // for WorldSid takes 4 + 4 + 12 = 20 bytes.
    out.push_back(0);
    out.push_back(0);
    AppendLe32(&out, ace.mask);
    if (ace.type <= kAccessDeniedAce) {
      out.insert(out.end(), ace.sid.Bytes().begin(), ace.sid.Bytes().end());
    } else {
      objectAces = objectAces || (ace.type >= 5 && ace.type <= 8);
      out.insert(out.end(), ace.extra.begin(), ace.extra.end());
    }
    while ((out.size() - start) % 4) out.push_back(0);
    PutLe16(&out, start + 2, static_cast<std::uint32_t>(out.size() - start));
  }
  // A single object entry raises the revision of the whole list.
  out[0] = objectAces ? 4 : 2;
  PutLe16(&out, 2, static_cast<std::uint32_t>(out.size()));
  PutLe16(&out, 4, static_cast<std::uint32_t>(m_aces.size()));
  return out;
}

// A null pointer succeeds and gives a null list, whereas a non-null one with fewer than 8 bytes
// fails. *acl changes only on success.
bool Acl::FromBinary(const void* data, std::size_t size, Acl* acl) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (!bytes) {
    *acl = Null();
    return true;
  }
  if (size < kAclHeader) return false;
  std::size_t total = Le16(bytes + 2);
  std::size_t count = Le16(bytes + 4);
  if (total < kAclHeader || total > size) return false;
  Acl result;
  std::size_t pos = kAclHeader;
  for (std::size_t i = 0; i < count; ++i) {
    if (pos + kAceHeader + 4 > total) return false;
    std::size_t aceSize = Le16(bytes + pos + 2);
    // The minimum of 8 keeps bodySize from wrapping below zero and makes pos advance on each
    // round.
    if (aceSize < kAceHeader + 4 || pos + aceSize > total) return false;
    Ace ace;
    ace.type = bytes[pos];
    ace.flags = bytes[pos + 1];
    ace.mask = Le32(bytes + pos + 4);
    const std::uint8_t* body = bytes + pos + kAceHeader + 4;
    std::size_t bodySize = aceSize - kAceHeader - 4;
    if (ace.type <= kAccessDeniedAce) {
      if (!Sid::FromBytes(body, bodySize, &ace.sid)) return false;
    } else {
      ace.extra.assign(body, body + bodySize);
    }
    result.m_aces.push_back(std::move(ace));
    pos += aceSize;
  }
  *acl = std::move(result);
  return true;
}

}  // namespace os
