/*
 * Turns the command line into settings in two passes over switch tables. SplitSpans finds each
 * argument as a pair of offsets; SplitCommandLine copies the pieces out, while
 * MaskCommandLineSecrets uses the offsets to overwrite a password in place. ParseOperationSwitches
 * must run first: it takes its switches and their values out of the vector, and
 * ParseOptionSwitches then reads what is left and logs unknown switches. In both passes FindSwitch
 * picks a table row, Apply settles its value and moves the index, and the row's function changes
 * the settings record.
 */
#include "driver/cmdline.h"

#include <algorithm>
#include <cstdlib>

#include "log/setup_log.h"
#include "os/text.h"
#include "settings/settings_record.h"

namespace {

// The C library's unsigned conversion of the 32-bit Windows runtime, the
// same on every platform: blanks, an optional sign, an optional "0x", then
// digits; a value beyond 32 bits is 0xFFFFFFFF, a minus negates the value.
std::uint32_t HexToUnsigned32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // The sign is noted before it is skipped, since the minus takes effect only after the digits are
  // read.
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  // Gives -1 for the end of the text as well as for a character that is no hex digit, so the
  // callers need no bounds check of their own.
  auto digit = [&](std::size_t at) -> int {
    if (at >= text.size()) return -1;
    char c = text[at];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string_view prefix = text.substr(i, 2);
  // The prefix counts only when a hex digit follows it. For "0x" alone or "0xg" the index stays on
  // the "0", which is read as the number, and the result is 0.
  if ((prefix == "0x" || prefix == "0X") && digit(i + 2) >= 0) i += 2;
  std::uint64_t value = 0;
  for (int d = digit(i); d >= 0; d = digit(++i)) {
    value = value * 16 + static_cast<std::uint64_t>(d);
    // The value is at most 0xFFFFFFFF before each step, so multiplying by 16 cannot overflow 64
    // bits. This return also comes before the sign is applied: "-100000000" gives 0xFFFFFFFF.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  std::uint32_t low = static_cast<std::uint32_t>(value);
  // Unsigned subtraction wraps, so "-1" becomes 0xFFFFFFFF.
  return negative ? 0u - low : low;
}

// One argument with where it stands in the command line.
struct Span {
  // Half open: `end` is one past the last byte. The quotes around a quoted argument lie outside
  // the span.
  std::size_t begin, end;
};

// A NUL ends the text even when the view is longer. For the text a "b c" d the spans are {0,1},
// {3,6} and {8,9}.
std::vector<Span> SplitSpans(std::string_view text) {
  std::vector<Span> spans;
  std::size_t i = 0, n = text.size();
  // NUL is left out of the blanks because the loop below treats it as the end of the text.
  auto blank = [](unsigned char c) { return c >= 0x01 && c <= 0x20; };
  while (i < n && text[i] != '\0') {
    auto c = static_cast<unsigned char>(text[i]);
    if (blank(c)) {
      ++i;
      continue;
    }
    // A quote opens an argument only at its start. Inside an unquoted argument it is an ordinary
    // byte, so /x="a b" splits at the blank into two arguments that keep their quotes.
    if (c == '"') {
      // The byte after the opening quote belongs to the argument whatever it is.
      std::size_t begin = i + 1;
      // An opening quote with nothing after it adds no argument.
      if (begin >= n || text[begin] == '\0') break;
      // The search for the closing quote starts one byte further on, so a span holds at least one
      // byte.
      std::size_t end = begin + 1;
      while (end < n && text[end] != '\0' && text[end] != '"') ++end;
      spans.push_back({begin, end});
      // Steps over the closing quote if there is one; an unclosed argument runs to the end of the
      // text. No blank is needed after the quote: "a"b gives the two arguments a and b.
      i = end < n && text[end] == '"' ? end + 1 : end;
      continue;
    }
    // The comparison with 0x20 stops at blanks and at NUL alike. It is made on unsigned bytes so
    // that those from 0x80 up stay in the argument.
    std::size_t end = i + 1;
    while (end < n && static_cast<unsigned char>(text[end]) > 0x20) ++end;
    spans.push_back({i, end});
    i = end;
  }
  return spans;
}

// The quotes are already gone when this is asked, so a quoted "/sfx" is a switch as well.
bool IsSwitch(const std::string& arg) { return !arg.empty() && (arg[0] == '/' || arg[0] == '-'); }

// The switch as compared: a leading "-" becomes "/".
std::string SwitchName(const std::string& arg) {
  std::string name = arg;
  if (!name.empty() && name[0] == '-') name[0] = '/';
  return name;
}

// The number is read as decimal and cut to 32 bits: "-1" gives 0xFFFFFFFF, "4294967297" gives 1,
// and text without a number gives 0.
std::uint32_t LowBitsOfSigned64(const std::string& value) {
  return static_cast<std::uint32_t>(std::strtoll(value.c_str(), nullptr, 10));
}

using Value = SwitchValue;

// `apply` receives null for kNone rows and for kOptional rows without a value, so an optional row
// must test the pointer. Required rows may use it directly, because Apply does not call them
// without a value.
struct SwitchRow {
  const char* name;
  Value value;
  void (*apply)(SGW32P&, const std::string* value);
};

// Keeps a package source already set to DLDSRC_SFX, so a switch that implies a download does not
// undo an earlier /sfx.
void InetUnlessSfx(SGW32P& sg) {
  if (sg.m_dwDldSrc != DLDSRC_SFX) sg.SetDldSrc(DLDSRC_INET);
}

// Rows take effect in the order of the command line, not of this table. When several switches set
// the operation, the last one makes the last SetOperation call.
const SwitchRow kOperationSwitches[] = {
    {"/sfxstorage", Value::kRequired,
     [](SGW32P& sg, const std::string* v) {
       sg.m_strTempFolder = *v;
       sg.m_strTempFolder = sg.ExpandPath(sg.m_strTempFolder);
       InetUnlessSfx(sg);
     }},
    {"/sfx", Value::kNone, [](SGW32P& sg, const std::string*) { sg.SetDldSrc(DLDSRC_SFX); }},
    {"/srcpath", Value::kRequired, [](SGW32P& sg, const std::string* v) { sg.m_strSourceFolder = *v; }},
    {"/sfxname", Value::kRequired, [](SGW32P& sg, const std::string* v) { sg.m_strSfxName = *v; }},
    {"/waitfordelete", Value::kRequired,
     [](SGW32P& sg, const std::string* v) {
       sg.m_dwWaitHandle = LowBitsOfSigned64(*v);
       sg.m_bNoLog = true;
     }},
    {"/spawnfordeleter", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_bSpawnForDeleter = true; }},
    {"/copysfx", Value::kRequired,
     [](SGW32P& sg, const std::string* v) {
       sg.m_strCopySfxPackage = *v;
       sg.m_bNoLog = true;
       sg.SetOperation(INST_OP_COPY_SFX);
     }},
    {"/hwnd", Value::kRequired, [](SGW32P& sg, const std::string* v) { sg.m_dwParentWindow = LowBitsOfSigned64(*v); }},
    {"/forceinstall", Value::kNone, [](SGW32P& sg, const std::string*) { sg.SetOperation(INST_OP_INSTALL); }},
    {"/checkupdate", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       InetUnlessSfx(sg);
       sg.SetOperation(INST_OP_CHECK_UPDATE);
     }},
    {"/checkpushreq", Value::kRequired,
     [](SGW32P& sg, const std::string* v) {
       sg.m_strPushRequest = *v;
       sg.SetOperation(INST_OP_CHECK_PUSH_REQUEST);
       // ParseOptionSwitches runs later and may still change the mode: /gui replaces it, while
       // /silent and /progress leave UI_VERYSILENT alone.
       sg.m_dwUiMode = UI_VERYSILENT;
       sg.m_bNoLog = true;
     }},
    {"/setproxy", Value::kOptional,
     [](SGW32P& sg, const std::string* v) {
       sg.SetOperation(INST_OP_PROXYDLG);
       sg.m_bNoLog = true;
       // Without a value the member keeps what it held before.
       if (v) sg.m_strProxySettingsFile = *v;
     }},
    {"/setmrkpxy", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.SetOperation(INST_OP_MRKPXYDLG);
       sg.m_bNoLog = true;
     }},
    {"/getvpus", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.SetOperation(INST_OP_GETVPUS);
       sg.m_bNoLog = true;
     }},
    {"/stopstat", Value::kOptional,
     [](SGW32P& sg, const std::string* v) {
       sg.SetOperation(INST_OP_STOP_STAT);
       sg.m_bNoLog = true;
       if (v) sg.m_strSummaryDataFile = *v;
     }},
    {"/showsummary", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.SetOperation(INST_OP_SHOW_SUMMARY);
       sg.m_bNoLog = true;
     }},
    {"/update", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       InetUnlessSfx(sg);
       sg.SetOperation(INST_OP_UPDATE);
     }},
    {"/updateupdlink", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.SetOperation(INST_OP_UPD_UPDLINK);
       sg.m_bNoLog = true;
     }},
    {"/updatevordasetup", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.SetOperation(INST_OP_UPDATE_SETUP_COPY);
       sg.m_bNoLog = true;
     }},
    {"/updatevps", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_dwRequestedParts = 0x02; }},
    {"/updatenpd", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_dwRequestedParts = 0x10; }},
    {"/updatenews", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_dwRequestedParts = 0x04; }},
    {"/downloadpkgs", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       // Sets the source outright instead of through InetUnlessSfx, so it also replaces the choice
       // of an earlier /sfx.
       sg.SetDldSrc(DLDSRC_INET);
       sg.SetOperation(INST_OP_UPDATE_GET_PACKAGES);
     }},
    {"/repair", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.SetDldSrc(DLDSRC_SFX);
       sg.SetOperation(INST_OP_REPAIR);
     }},
    {"/refresh", Value::kNone,
     [](SGW32P& sg, const std::string*) { sg.SetOperation(INST_OP_UPDATE_INSTALL_PACKAGES); }},
    {"/change", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.m_bAskBeforeQuitting = false;
       sg.SetOperation(INST_OP_CHANGE);
     }},
    {"/v", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.SetOperation(INST_OP_VERSION);
       sg.m_bNoLog = true;
     }},
    {"/version", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.SetOperation(INST_OP_VERSION);
       sg.m_bNoLog = true;
     }},
    {"/tray", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_bTray = true; }},
    {"/uninstall", Value::kNone, [](SGW32P& sg, const std::string*) { sg.SetOperation(INST_OP_UNINSTALL); }},
    {"/isrunning", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.SetOperation(INST_OP_IS_RUNNING);
       sg.m_bNoLog = true;
     }},
    {"/uninstwiz", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       // Only the offered operations are set here; the current operation is not touched.
       sg.m_dwOfferedOperations = kOfferUninstall | kOfferUpdate | kOfferRepair | kOfferChange;
       sg.m_dwNextPageHeading = 3601;
     }},
    {"/sfxwiz", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.m_dwOfferedOperations = kOfferUninstall | kOfferUpdate | kOfferRepair | kOfferChange;
       sg.m_dwNextPageHeading = 3601;
     }},
    {"/installnpd", Value::kNone, [](SGW32P& sg, const std::string*) { sg.SetOperation(INST_OP_NP_INSTALLDB); }},
    {"/oem", Value::kRequired, [](SGW32P& sg, const std::string* v) { sg.m_strOemId = *v; }},
    {"/oembundle", Value::kRequired, [](SGW32P& sg, const std::string* v) { sg.m_strOemBundle = *v; }},
    {"/verifypkgs", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_bVerifyPackages = true; }},
    {"/limitcpu", Value::kOptional,
     [](SGW32P& sg, const std::string* v) {
       sg.m_bCpuLimitRequested = true;
       // The value is clamped while still signed and 64 bits wide: "-5" and "abc" give 1 and "250"
       // gives 100. Narrowed first, -5 would become a huge number and end up as 100.
       if (v) sg.m_dwCpuLimit = static_cast<std::uint32_t>(std::clamp<long long>(std::strtoll(v->c_str(), nullptr, 10), 1, 100));
     }},
    {"/msi", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_bSystemInstaller = true; }},
    {"/submit", Value::kRequired,
     [](SGW32P& sg, const std::string* v) {
       sg.m_strSubmitFile = *v;
       InetUnlessSfx(sg);
       sg.SetOperation(INST_OP_SUBMIT);
     }},
    {"/ignoredrivetype", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_bIgnoreDriveType = true; }},
};

// Rows of the second pass. A name listed here but not in the operation table stays in the argument
// vector after the first pass.
const SwitchRow kOptionSwitches[] = {
    {"/gui", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_dwUiMode = UI_GUI; }},
    {"/progress", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       // Only lifts the silent mode, so /silent must come before /progress to have the progress
       // shown; in the other order silence is set last.
       if (sg.m_dwUiMode == UI_SILENT) sg.m_dwUiMode = UI_PROGRESS;
     }},
    {"/silent", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       // Never weakens UI_VERYSILENT, so /silent and /verysilent together end very silent in
       // either order. Reboots are disallowed in both cases.
       if (sg.m_dwUiMode != UI_VERYSILENT) sg.m_dwUiMode = UI_SILENT;
       sg.m_bRebootAllowed = false;
     }},
    {"/verysilent", Value::kNone,
     [](SGW32P& sg, const std::string*) {
       sg.m_dwUiMode = UI_VERYSILENT;
       sg.m_bRebootAllowed = false;
     }},
    {"/overwrite", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_bOverwrite = true; }},
    {"/noreboot", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_bRebootAllowed = false; }},
    {"/lang", Value::kRequired,
     [](SGW32P& sg, const std::string* v) {
       sg.m_wLanguage = LanguageFromCode(*v);
       sg.NormalizeLanguage();
     }},
    {"/destpath", Value::kRequired, [](SGW32P& sg, const std::string* v) { sg.m_strInstallFolder = *v; }},
    {"/savelog", Value::kRequired, [](SGW32P& sg, const std::string* v) { sg.m_strSaveLogPath = *v; }},
    {"/nolog", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_bNoLog = true; }},
    {"/updsvcuser", Value::kRequired, [](SGW32P& sg, const std::string* v) { sg.m_strUpdSvcAccount = *v; }},
    {"/updsvcpwd", Value::kRequired, [](SGW32P& sg, const std::string* v) { sg.m_strUpdSvcPassword = *v; }},
    {"/zerofootprint", Value::kNone, [](SGW32P& sg, const std::string*) { sg.m_bZeroFootprint = true; }},
};

template <std::size_t N>
const SwitchRow* FindSwitch(const SwitchRow (&table)[N], const std::string& name) {
  // Whole names are compared without regard to case, so "/update" cannot catch "/updatevps".
  for (const SwitchRow& row : table)
    if (os::EqualsNoCase(name, row.name)) return &row;
  return nullptr;
}

// Applies the row at args[*i]; moves *i past what it consumed. False when a
// required value is missing, so the switch has no effect.
bool Apply(SGW32P& sg, const SwitchRow& row, const std::vector<std::string>& args, std::size_t* i) {
  const std::string* value = nullptr;
  // `*i` stays on the last argument used, the switch itself or its value, and the loop of the
  // calling pass then steps to the next one.
  bool hasNext = *i + 1 < args.size();
  if (row.value == Value::kRequired) {
    // Both passes ignore this result. In the first pass the switch still counts as consumed and is
    // not handed on to the second.
    if (!hasNext) return false;
    value = &args[++*i];
  } else if (row.value == Value::kOptional && hasNext && !IsSwitch(args[*i + 1])) {
    // An optional value is the next argument unless that is a switch of its own.
    value = &args[++*i];
  }
  row.apply(sg, value);
  return true;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  // Each argument is copied, so the result does not depend on the lifetime of `text`.
  for (const Span& span : SplitSpans(text))
    args.emplace_back(text.substr(span.begin, span.end - span.begin));
  return args;
}

void ParseOperationSwitches(SGW32P& settings, std::vector<std::string>& args) {
  std::vector<std::string> left;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const SwitchRow* row = IsSwitch(args[i]) ? FindSwitch(kOperationSwitches, SwitchName(args[i])) : nullptr;
    if (!row) {
      // Unknown switches and plain arguments are kept in order, so "/lang eng" reaches the second
      // pass with its value still next to it.
      left.push_back(args[i]);
      continue;
    }
    Apply(settings, *row, args, &i);
  }
  args = std::move(left);
}

void ParseOptionSwitches(SGW32P& settings, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Plain arguments that no switch took as a value are passed over without a log line.
    if (!IsSwitch(args[i])) continue;
    std::string name = SwitchName(args[i]);
    if (const SwitchRow* row = FindSwitch(kOptionSwitches, name))
      Apply(settings, *row, args, &i);
    else
      LogMessage(kLogVrb, kLogGeneral, "Ignoring cmdline switch: %s", name.c_str());
  }
}

std::vector<SwitchInfo> KnownSwitches() {
  std::vector<SwitchInfo> switches;
  // The names are views of the string literals in the tables and stay valid for the whole run.
  for (const SwitchRow& row : kOperationSwitches) switches.push_back({row.name, row.value, 1});
  for (const SwitchRow& row : kOptionSwitches) switches.push_back({row.name, row.value, 2});
  return switches;
}

std::uint16_t LanguageFromCode(std::string_view code) {
  static constexpr struct {
    const char* code;
    std::uint16_t id;
  } kCodes[] = {
      {"cze", 1029}, {"eng", 1033}, {"esp", 3082}, {"ger", 1031}, {"fre", 1036}, {"ita", 1040},
      {"pol", 1045}, {"dut", 1043}, {"hun", 1038}, {"jap", 1041}, {"svk", 1051}, {"rus", 1049},
      {"kor", 1042}, {"srb", 2074}, {"fin", 1035}, {"blg", 1026}, {"cro", 1050}, {"slo", 1060},
      {"nor", 1044}, {"swe", 1053}, {"ptg", 2070}, {"rom", 1048}, {"tur", 1055}, {"por", 1046},
      {"gre", 1032}, {"mal", 1086}, {"chs", 2052}, {"cht", 1028}, {"dan", 1030}, {"cat", 1027},
      {"mac", 1071}, {"ara", 1025},
  };
  // The match is exact, case included; anything else falls through to the hexadecimal reading
  // below.
  for (const auto& row : kCodes)
    if (code == row.code) return row.id;
  // The number is hexadecimal even without a prefix: "409" gives 1033, the same id as "eng". Only
  // the low 16 bits are kept.
  return static_cast<std::uint16_t>(HexToUnsigned32(code));
}

std::string MaskCommandLineSecrets(std::string_view commandLine, std::vector<std::string>* secrets) {
  std::string masked(commandLine);
  std::vector<Span> spans = SplitSpans(commandLine);
  // The bound stops one short of the end because a password switch in last place has no value to
  // mask.
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
    std::string arg(commandLine.substr(spans[i].begin, spans[i].end - spans[i].begin));
    // The name goes through the same steps as in the parser, so "-UPDSVCPWD" is found too.
    if (!IsSwitch(arg) || !os::EqualsNoCase(SwitchName(arg), "/updsvcpwd")) continue;
    // Moving the index onto the value keeps a password that looks like a switch from being
    // examined as one.
    const Span& value = spans[++i];
    if (secrets) secrets->emplace_back(commandLine.substr(value.begin, value.end - value.begin));
    // One asterisk replaces each byte, so the length stays the same and the remaining spans still
    // fit `masked`. Quotes lie outside the span and remain: "a b" becomes "***" inside its quotes.
    std::fill(masked.begin() + static_cast<std::ptrdiff_t>(value.begin),
              masked.begin() + static_cast<std::ptrdiff_t>(value.end), '*');
  }
  return masked;
}
