/*
 * Turns DSA key files into DsaKey values and back. LoadKeyFile reads a file and hands its text to
 * ParseKeyText, which fills the key line by line and then checks that it is complete;
 * FormatKeyFile writes the text form. The parser resets the caller's key first and fills it as it
 * goes, so after a failure the key may be partly filled and must not be used.
 */
#include "key_file.h"

#include <cstring>
#include <sstream>

namespace vpumake {

bool ParseKeyText(const std::string& text, bool needPrivate, DsaKey* key, std::string* error) {
  *key = DsaKey();
  // `data` points into the caller's key, so a parsed value lands there at once. x has to stay
  // last: the checks below take the first four entries as required and entry 4 as the private
  // part.
  struct Field {
    const char* name;
    std::uint8_t* data;
    std::size_t size;
    bool seen;
  } fields[] = {{"p", key->pub.p, pkg::kDsaPSize, false},
                {"q", key->pub.q, pkg::kDsaQSize, false},
                {"g", key->pub.g, pkg::kDsaPSize, false},
                {"y", key->pub.y, pkg::kDsaPSize, false},
                {"x", key->x, pkg::kDsaQSize, false}};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::size_t equals = line.find('=');
    Field* field = nullptr;
    for (Field& candidate : fields)
      if (equals != std::string::npos && line.compare(0, equals, candidate.name) == 0 &&
          equals == std::strlen(candidate.name))
        field = &candidate;
    Bytes value;
    // The size test keeps the copy below within its field: a q of 38 digits gives 19 bytes, not
    // 20, and is refused.
    if (!field || !ParseHex(line.substr(equals + 1), &value) || value.size() != field->size) {
      *error = "line " + std::to_string(number) + ": expected p, q, g, y or x = fixed-width hex";
      return false;
    }
    // A name given twice is no error; the later line wins.
    std::memcpy(field->data, value.data(), field->size);
    field->seen = true;
  }
  for (int i = 0; i < 4; ++i)
    if (!fields[i].seen) {
      *error = std::string("no value for ") + fields[i].name;
      return false;
    }
  key->hasPrivate = fields[4].seen;
  if (needPrivate && !key->hasPrivate) {
    *error = "not a private key file (no x)";
    return false;
  }
  return true;
}

bool LoadKeyFile(const std::string& path, bool needPrivate, DsaKey* key, std::string* error) {
  Bytes content;
  if (std::uint32_t result = ReadFile(path, &content)) {
    *error = "cannot read key file " + path + " (error " + std::to_string(result) + ")";
    return false;
  }
  if (!ParseKeyText(ToString(content), needPrivate, key, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

std::string FormatKeyFile(const DsaKey& key, bool withPrivate) {
  std::string text = withPrivate ? "# DSA private key (L=1024, N=160). Keep it secret.\n"
                                 : "# DSA public key (L=1024, N=160).\n";
  text += "p=" + HexString(key.pub.p, pkg::kDsaPSize) + "\n";
  text += "q=" + HexString(key.pub.q, pkg::kDsaQSize) + "\n";
  text += "g=" + HexString(key.pub.g, pkg::kDsaPSize) + "\n";
  text += "y=" + HexString(key.pub.y, pkg::kDsaPSize) + "\n";
  if (withPrivate) text += "x=" + HexString(key.x, pkg::kDsaQSize) + "\n";
  return text;
}

}  // namespace vpumake
