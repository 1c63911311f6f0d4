// Languages of the user interface.
#include "settings/settings_record.h"

namespace {

// `id` is a Windows language identifier: the primary language in the low 10 bits, the sublanguage
// above them.
struct LanguageRow {
  std::uint16_t id;
  const char* folder;
};

// Every language setup has texts for, with the folder name of "%LANGPATH%".
constexpr LanguageRow kLanguages[] = {
    {1025, "Arabic"},    {1026, "Bulgarian"}, {1027, "Catalan"},    {1028, "ChineseT"},
    {1029, "Czech"},     {1030, "Danish"},    {1031, "German"},     {1032, "Greek"},
    {1033, "English"},   {1035, "Finnish"},   {1036, "French"},     {1038, "Hungarian"},
    {1040, "Italian"},   {1041, "Japanese"},  {1042, "Korean"},     {1043, "Dutch"},
    {1044, "Norwegian"}, {1045, "Polish"},    {1046, "Portuguese"}, {1048, "Romanian"},
    {1049, "Russian"},   {1050, "Croatian"},  {1051, "Slovak"},     {1053, "Swedish"},
    {1055, "Turkish"},   {1060, "Slovenian"}, {1071, "Macedonian"}, {1086, "Malaysian"},
    {2052, "ChineseS"},  {2070, "Portugal"},  {2074, "Serbian"},    {3082, "Spanish"},
};

}  // namespace

bool IsSupportedLanguage(std::uint16_t language) { return LanguageFolderName(language) != nullptr; }

// The whole identifier has to match, so 2057 (British English) finds nothing although 1033 is
// listed. The null result is what IsSupportedLanguage tests and what SG::ExpandPath turns into the
// bare install folder.
const char* LanguageFolderName(std::uint16_t language) {
  for (const LanguageRow& row : kLanguages)
    if (row.id == language) return row.folder;
  return nullptr;
}

// Reduces a user's language to one from the table by its primary part: 3079 is 3 * 1024 + 7, so
// primary 7 gives 1031. The sublanguage matters only for 4, 22 and 26, which have two rows each.
std::uint16_t LanguageFromUserDefault(std::uint16_t userLanguage) {
  unsigned primary = userLanguage & 0x3FF;
  unsigned sublanguage = userLanguage >> 10;
  switch (primary) {
    case 1: return 1025;
    case 2: return 1026;
    case 3: return 1027;
    case 4: return sublanguage == 2 ? 2052 : 1028;
    case 5: return 1029;
    case 6: return 1030;
    case 7: return 1031;
    case 8: return 1032;
    case 10: return 3082;
    case 11: return 1035;
    case 12: return 1036;
    case 14: return 1038;
    case 16: return 1040;
    case 17: return 1041;
    case 18: return 1042;
    case 19: return 1043;
    case 20: return 1044;
    case 21: return 1045;
    case 22: return sublanguage == 2 ? 2070 : 1046;
    case 24: return 1048;
    case 25: return 1049;
    case 26: return sublanguage == 2 ? 2074 : 1050;
    case 27: return 1051;
    case 29: return 1053;
    case 31: return 1055;
    case 36: return 1060;
    case 47: return 1071;
    case 62: return 1086;
    default: return 1033;
  }
}

void SG::NormalizeLanguage() { m_wLanguage = 1033; }

void SGW32P::NormalizeLanguage() {
  // Has to come before the check below: 1034 is Spanish too, but has no row and would end as 1033.
  if ((m_wLanguage & 0x3FF) == 0x0A) m_wLanguage = 3082;
  if (!IsSupportedLanguage(m_wLanguage)) m_wLanguage = 1033;
}
