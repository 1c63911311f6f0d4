// vpumake: the maker's tool for signed files, full packages, diff packages and
// the database's expanded form. Exit status 0 on success, 1 when the operation
// or the verification failed, 2 for a wrong command line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "build_info/build_info.h"
#include "bytes.h"
#include "dsa_sign.h"
#include "key_file.h"
#include "maker.h"
#include "new_file.h"
#include "pkg/diff_package.h"
#include "pkg/full_package.h"
#include "pkg/md5.h"
#include "pkg/memory_stream.h"
#include "pkg/signature.h"
#include "product_commands.h"

namespace {

using vpumake::Bytes;

// Turns a command line into one maker operation and an exit status. main looks the first argument
// up in kCommands, Parse checks the rest against that entry's rules and fills an Arguments, and
// the entry's run function does the work. Handlers such as Pack read whole files into memory, pass
// them to the vpumake functions and write the result last, reporting trouble through Usage (status
// 2) or Fail (status 1). They index `positional` and look up required options without checks of
// their own, so they depend on Parse having refused an incomplete call.
struct Arguments {
  std::vector<std::string> positional;
  // Keyed by the name without its dashes. An option that takes no value is stored with an empty
  // string, so presence is tested with count or find, not by looking at the value. A repeated
  // option keeps its last value.
  std::map<std::string, std::string> options;
};

// Returns the status instead of exiting, so a handler can end with `return Usage(...)` for
// mistakes the option table cannot express, such as a bad --kind value.
int Usage(const std::string& message) {
  std::fprintf(
      stderr,
      "vpumake: %s\nusage: vpumake COMMAND ARGUMENTS   (vpumake --help lists the commands)\n",
      message.c_str());
  return 2;
}

// Takes the message by value because it is edited: "a\nb" prints as "vpumake: a" and "vpumake: b".
// The search resumes at the inserted prefix, which holds no newline, so each line break is handled
// once.
int Fail(std::string message) {
  // One line each for what is wrong.
  for (std::size_t at = message.find('\n'); at != std::string::npos;
       at = message.find('\n', at + 1))
    message.insert(at + 1, "vpumake: ");
  std::fprintf(stderr, "vpumake: %s\n", message.c_str());
  return 1;
}

// Eight hex digits and the name, so a result of 5 starts with "0x00000005". snprintf cuts a name
// that would not fit the buffer.
std::string Code(pkg::Result result) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%08X %s", result, pkg::ResultName(result));
  return text;
}

// A nonzero result is the error code. On false the message is already printed, so callers just
// return 1 without reporting again.
bool ReadOrReport(const std::string& path, Bytes* content) {
  if (std::uint32_t result = vpumake::ReadFile(path, content)) {
    Fail("cannot read " + path + ": " + Code(result));
    return false;
  }
  return true;
}

// Same contract as ReadOrReport. Handlers that end with this call map its answer straight to the
// exit status.
bool WriteOrReport(const std::string& path, const Bytes& content) {
  if (std::uint32_t result = vpumake::WriteFile(path, content)) {
    Fail("cannot write " + path + ": " + Code(result));
    return false;
  }
  return true;
}

// `at` throws when --key is absent, and nothing here catches it. A caller's command must therefore
// list the option as required, or test for it first as Sign and KeyOption do.
bool LoadKey(const Arguments& args, bool needPrivate, vpumake::DsaKey* key) {
  std::string error;
  if (!vpumake::LoadKeyFile(args.options.at("key"), needPrivate, key, &error)) {
    Fail(error);
    return false;
  }
  return true;
}

// Null means that no --prefix was given, which differs from an empty prefix. The pointer refers to
// the string inside `args`, so it lasts only as long as that entry does.
const char* Prefix(const Arguments& args) {
  auto it = args.options.find("prefix");
  return it == args.options.end() ? nullptr : it->second.c_str();
}

int Keygen(const Arguments& args) {
  const std::string& privatePath = args.positional[0];
  const std::string& publicPath = args.positional[1];
  // A key pair is made once and kept: nothing is ever written over a key
  // file, and the public half never over the private one.
  if (vpumake::SamePath(privatePath, publicPath))
    return Usage("keygen needs two different files, PRIVATE and PUBLIC");
  std::string error;
  // Both paths are tested before a key is generated, so a refusal leaves no half-made pair behind.
  for (const std::string& path : {privatePath, publicPath})
    if (vpumake::PathExists(path))
      return Fail(path +
                  " exists: keygen never replaces a key file (remove it first, or name "
                  "another file)");
  vpumake::DsaKey key;
  if (!vpumake::GenerateKey(&key, &error)) return Fail(error);
  // The private half goes first; if the public one then cannot be written, the private file is
  // taken back. The flag to FormatKeyFile decides whether x appears in the text.
  if (!vpumake::WriteNewFile(privatePath, vpumake::ToBytes(vpumake::FormatKeyFile(key, true)), true,
                             &error))
    return Fail(error);
  if (!vpumake::WriteNewFile(publicPath, vpumake::ToBytes(vpumake::FormatKeyFile(key, false)),
                             false, &error)) {
    // A private key without its public half is no pair: it goes again.
    std::remove(privatePath.c_str());
    return Fail(error);
  }
  std::printf("wrote %s (readable by its owner only) and %s\n", privatePath.c_str(),
              publicPath.c_str());
  return 0;
}

// Works in place: FILE is read whole, the block is appended in memory and the result goes back to
// the same path. Nothing is written when the options, the key, the read or the signing fail.
int Sign(const Arguments& args) {
  auto kindOption = args.options.find("kind");
  vpumake::BlockKind kind;
  // The iterator is used without a test against end() because --kind is marked required in
  // kCommands.
  if (kindOption->second == "bin")
    kind = vpumake::BlockKind::kBin;
  else if (kindOption->second == "text")
    kind = vpumake::BlockKind::kText;
  else if (kindOption->second == "md5")
    kind = vpumake::BlockKind::kMd5;
  else
    return Usage("--kind must be bin, text or md5");
  // The need for a key depends on the kind, which an OptionRule cannot say. The table therefore
  // lists --key as optional and the condition is enforced here.
  if (kind != vpumake::BlockKind::kMd5 && !args.options.count("key"))
    return Usage("sign --kind " + kindOption->second + " needs --key PRIVATE");
  if (Prefix(args) && kind != vpumake::BlockKind::kMd5)
    return Usage("--prefix applies to --kind md5 only");
  vpumake::DsaKey key;
  // With md5 a key file may still be given; it is then loaded without asking for x, and a file
  // that does not load stops the command all the same.
  if (args.options.count("key") && !LoadKey(args, kind != vpumake::BlockKind::kMd5, &key)) return 1;
  Bytes file;
  if (!ReadOrReport(args.positional[0], &file)) return 1;
  std::string error;
  // `key` is still in its default state when md5 is signed without --key. The check above keeps
  // that from happening for the other two kinds.
  if (!vpumake::AppendSignature(&file, kind, &key, Prefix(args), &error)) return Fail(error);
  return WriteOrReport(args.positional[0], file) ? 0 : 1;
}

// Three outcomes: true with `*pub` null, which makes VerifyBytes use the built-in key; true with
// `*pub` pointing into `*key`, which must then outlive it; and false when loading failed and was
// reported.
bool KeyOption(const Arguments& args, vpumake::DsaKey* key, const pkg::DsaPublicKey** pub) {
  *pub = nullptr;
  if (!args.options.count("key")) return true;
  if (!LoadKey(args, false, key)) return false;
  *pub = &key->pub;
  return true;
}

int Verify(const Arguments& args) {
  auto modeOption = args.options.find("mode");
  // Exactly one character is accepted, so "" and "12" are refused and the subtraction below can
  // only give 0 to 3 ('2' - '0' is 2).
  if (modeOption->second.size() != 1 || modeOption->second[0] < '0' || modeOption->second[0] > '3')
    return Usage("--mode must be 0, 1, 2 or 3");
  const int mode = modeOption->second[0] - '0';
  vpumake::DsaKey key;
  const pkg::DsaPublicKey* pub;
  if (!KeyOption(args, &key, &pub)) return 1;
  // Stays zero for mode 0, so that mode prints OK even for a path that does not exist.
  pkg::Result result = 0;
  if (mode != pkg::SIGCHECK_NONE) {  // mode 0 never opens the file
    Bytes file;
    // ReadFile is called directly, not through ReadOrReport, so that a read error is printed on
    // standard output in the same form as a failed check.
    result = vpumake::ReadFile(args.positional[0], &file);
    if (result == 0) result = vpumake::VerifyBytes(file, mode, Prefix(args), pub);
  }
  if (result == 0) {
    std::printf("OK\n");
    return 0;
  }
  std::printf("%s\n", Code(result).c_str());
  return 1;
}

int Pack(const Arguments& args) {
  vpumake::DsaKey key;
  Bytes content, package;
  // The key comes first, and || stops at the first failure, so only one message appears and no
  // package is built from partial input.
  if (!LoadKey(args, true, &key) || !ReadOrReport(args.positional[0], &content)) return 1;
  std::string error;
  if (!vpumake::MakeFullPackage(content, key, &package, &error)) return Fail(error);
  return WriteOrReport(args.positional[1], package) ? 0 : 1;
}

int Unpack(const Arguments& args) {
  Bytes package, content;
  if (!ReadOrReport(args.positional[0], &package)) return 1;
  if (pkg::Result result = vpumake::ReadFullPackage(package, &content))
    return Fail("LoadFullPackage: " + Code(result));
  return WriteOrReport(args.positional[1], content) ? 0 : 1;
}

int Diff(const Arguments& args) {
  vpumake::DsaKey key;
  Bytes oldContent, newContent, diff;
  if (!LoadKey(args, true, &key) || !ReadOrReport(args.positional[0], &oldContent) ||
      !ReadOrReport(args.positional[1], &newContent))
    return 1;
  std::string error;
  vpumake::DeltaStats stats;
  // Only the making of the package is timed, not the file reads before it or the write after it. A
  // steady clock keeps a change of the system time out of the figure.
  auto start = std::chrono::steady_clock::now();
  // The null argument declines a separate copy of the new package's signature; the diff already
  // carries it.
  if (!vpumake::MakeDiffPackage(oldContent, newContent, key, &diff, nullptr, &stats, &error))
    return Fail(error);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WriteOrReport(args.positional[2], diff)) return 1;
  // Printed only once the file is written. The casts match %llu, since the type behind
  // std::uint64_t differs between platforms.
  std::printf(
      "diff: %zu bytes (old %zu, new %zu); %llu copies of %llu bytes, %llu literals of "
      "%llu bytes, priced for %s; %.2f s\n",
      diff.size(), oldContent.size(), newContent.size(),
      static_cast<unsigned long long>(stats.copies),
      static_cast<unsigned long long>(stats.copiedBytes),
      static_cast<unsigned long long>(stats.literals),
      static_cast<unsigned long long>(stats.literalBytes), stats.parse, seconds);
  return 0;
}

// The order matters: verify the diff, apply it, rebuild the full package, verify that against the
// carried signature, and only then write. A failure at any of these steps leaves NEW_CONTENT
// untouched.
int Patch(const Arguments& args) {
  vpumake::DsaKey key;
  const pkg::DsaPublicKey* pub;
  if (!KeyOption(args, &key, &pub)) return 1;
  Bytes oldContent, diff, newContent;
  if (!ReadOrReport(args.positional[0], &oldContent) || !ReadOrReport(args.positional[1], &diff))
    return 1;
  // The diff itself must come from the maker: the signature it carries
  // alone would let any diff that rebuilds some signed version (an older
  // one, say) pass.
  if (pkg::Result result = vpumake::VerifyBytes(diff, pkg::SIGCHECK_DSA, nullptr, pub))
    return Fail("the diff package does not verify: " + Code(result));
  std::string error;
  if (pkg::Result result = vpumake::ApplyDiffPackage(oldContent, diff, &newContent, &error))
    return Fail(error + ": " + Code(result));
  // The rebuilt full package with the signature the diff carries must verify.
  Bytes package;
  // The package comes without a block, so the 40 signature bytes at offset 24 of the diff and the
  // binary mark can be appended to form one. The check passes only if the rebuild gives the very
  // bytes the maker signed, so packing must stay byte-for-byte reproducible.
  if (!vpumake::BuildFullPackage(newContent, &package, &error)) return Fail(error);
  package.insert(package.end(), diff.begin() + 24, diff.begin() + 24 + pkg::kSignatureSize);
  package.insert(package.end(), pkg::kSigMarkBin, pkg::kSigMarkBin + pkg::kMarkSize);
  if (pkg::Result result = vpumake::VerifyBytes(package, pkg::SIGCHECK_DSA, nullptr, pub))
    return Fail("the rebuilt package does not verify with the signature the diff carries: " +
                Code(result));
  return WriteOrReport(args.positional[2], newContent) ? 0 : 1;
}

// Expansion reports no error of its own; status 1 can only come from reading or writing.
int Expand(const Arguments& args) {
  Bytes finalBytes;
  if (!ReadOrReport(args.positional[0], &finalBytes)) return 1;
  std::size_t streams = 0;
  Bytes expanded = vpumake::ExpandDatabase(finalBytes, &streams);
  if (!WriteOrReport(args.positional[1], expanded)) return 1;
  std::printf("expanded: %zu bytes, %zu zlib streams\n", expanded.size(), streams);
  return 0;
}

// Unlike Expand, the transformation itself can fail here, and then the output file is not written.
int Collapse(const Arguments& args) {
  Bytes expanded, finalBytes;
  if (!ReadOrReport(args.positional[0], &expanded)) return 1;
  if (pkg::Result result = vpumake::CollapseDatabase(expanded, &finalBytes))
    return Fail("PerformBufferTransformations: " + Code(result));
  return WriteOrReport(args.positional[1], finalBytes) ? 0 : 1;
}

// Reads byte by byte, so neither host byte order nor alignment matters: 10 27 00 00 gives 0x2710,
// or 10000. The top byte is cast before its shift because a promoted int would overflow from 0x80
// up. There is no bounds check; the caller must know that four bytes follow `at`.
std::uint32_t Le32(const Bytes& data, std::size_t at) {
  return data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
         static_cast<std::uint32_t>(data[at + 3]) << 24;
}

// Shows whatever it recognises. A file with neither package magic just skips the header lines and
// goes on to its block. Status 0 needs both a block and a good verdict.
int Dump(const Arguments& args) {
  vpumake::DsaKey key;
  const pkg::DsaPublicKey* pub;
  if (!KeyOption(args, &key, &pub)) return 1;
  Bytes file;
  if (!ReadOrReport(args.positional[0], &file)) return 1;
  std::printf("file: %s, %zu bytes\n", args.positional[0].c_str(), file.size());
  // The size test comes first so that memcmp does not read beyond a short file.
  auto magic = [&](const char* expected) {
    return file.size() >= pkg::kMagicSize &&
           std::memcmp(file.data(), expected, pkg::kMagicSize) == 0;
  };
  // A file with the right magic but a cut-off header matches neither branch, so no field is read
  // past its end.
  if (magic(pkg::kFullPackageMagic) && file.size() >= pkg::kFullHeaderSize) {
    std::printf("full package: content length %u, compressed length %u\n", Le32(file, 16),
                Le32(file, 20));
  } else if (magic(pkg::kDiffPackageMagic) && file.size() >= pkg::kDiffHeaderSize) {
    // The lengths sit at 16 and 20 and the signature at 24; its 40 bytes end at 64, where the
    // command stream's size begins.
    std::printf("diff package: old length %u, new length %u\n", Le32(file, 16), Le32(file, 20));
    std::printf("  new package signature: %s\n",
                vpumake::HexString(file.data() + 24, pkg::kSignatureSize).c_str());
    std::printf("  command stream %u bytes, compressed %u\n", Le32(file, 64), Le32(file, 68));
  }
  pkg::MemoryStream stream(static_cast<const void*>(file.data()), file.size());
  // Sized for the larger case, r followed by s. An MD5 block fills only the first kMd5Size bytes,
  // which is why the digest is printed with that shorter length.
  std::uint8_t value[pkg::kSignatureSize] = {};
  int kind = -1;
  std::uint32_t signedLength = 0;
  pkg::Result found = pkg::DSA_StreamGetSig(stream, value, &kind, &signedLength);
  if (found) {
    std::printf("block: none (%s)\n", Code(found).c_str());
    return 1;
  }
  // Indexed by the `kind` that DSA_StreamGetSig sets, so the order must follow the numeric values
  // of the SIGKIND constants.
  static const char* const kKinds[] = {"text (MRKSignA)", "bin (MRKSignd)", "md5 (MRK_MD5a)"};
  std::printf("block: %s\nsigned length: %u\n", kKinds[kind], signedLength);
  if (kind == pkg::SIGKIND_MD5)
    std::printf("digest: %s\n", vpumake::HexString(value, pkg::kMd5Size).c_str());
  else
    std::printf("signature: r=%s s=%s\n", vpumake::HexString(value, pkg::kDsaQSize).c_str(),
                vpumake::HexString(value + pkg::kDsaQSize, pkg::kDsaQSize).c_str());
  // Finding a block above does not show that it matches the file. This separate check does,
  // accepting either kind of block, and it decides the exit status.
  pkg::Result verdict = vpumake::VerifyBytes(file, pkg::SIGCHECK_ANY, Prefix(args), pub);
  std::printf("verdict: %s\n", verdict ? Code(verdict).c_str() : "OK");
  return verdict ? 1 : 0;
}

// Arguments is local to this file's unnamed namespace, so product_commands.h cannot name it; the
// two product commands receive its members instead.
int ProductFiles(const Arguments& args) {
  return vpumake::ProductFilesCommand(args.positional, args.options);
}
int Mirror(const Arguments& args) { return vpumake::MirrorCommand(args.positional, args.options); }

// One option of a command: its name after "--", whether a value follows it,
// and whether the command needs it.
struct OptionRule {
  // Without the dashes, since Parse compares it with the argument after its first two characters
  // are removed.
  const char* name;
  bool value;
  // Unconditional need only. A need that depends on another option's value is checked in the
  // handler, as in Sign.
  bool required;
  const char* shown;  // in the list of what is missing: "--key PRIVATE"
};

// One row drives parsing, help and dispatch, so a new command takes a handler and a row in
// kCommands.
struct Command {
  const char* name;
  const char* synopsis;
  // Must end with a newline, because the help output adds none after it.
  const char* description;
  // Parse uses the count as the exact number of arguments expected, and the names only to say
  // which are missing.
  std::vector<const char*> positional;  // all required, in order
  std::vector<OptionRule> options;
  // The return value becomes the exit status of the program.
  int (*run)(const Arguments&);
};

// The help lists commands in this order. main runs the first row whose name matches, so names must
// be unique.
const Command kCommands[] = {
    {"keygen",
     "keygen PRIVATE PUBLIC",
     "  make a DSA key pair (L = 1024, N = 160) and write the two key files; neither may\n"
     "  exist, and PRIVATE is readable by its owner only\n",
     {"PRIVATE", "PUBLIC"},
     {},
     Keygen},
    {"sign",
     "sign FILE --key PRIVATE --kind bin|text|md5 [--prefix P]",
     "  append a signature block to FILE (md5 needs no key; P is the comment prefix of\n"
     "  its text digest)\n",
     {"FILE"},
     {{"key", true, false, "--key PRIVATE"},
      {"kind", true, true, "--kind bin|text|md5"},
      {"prefix", true, false, "--prefix P"}},
     Sign},
    {"verify",
     "verify FILE --mode 0|1|2|3 [--key PUBLIC] [--prefix P]",
     "  check FILE's block (0 none, 1 any, 2 DSA, 3 MD5); prints OK or the error code and\n"
     "  its name; without --key the key built into the program\n",
     {"FILE"},
     {{"mode", true, true, "--mode 0|1|2|3"},
      {"key", true, false, "--key PUBLIC"},
      {"prefix", true, false, "--prefix P"}},
     Verify},
    {"pack",
     "pack CONTENT PACKAGE --key PRIVATE",
     "  make a signed full package of CONTENT\n",
     {"CONTENT", "PACKAGE"},
     {{"key", true, true, "--key PRIVATE"}},
     Pack},
    {"unpack",
     "unpack PACKAGE CONTENT",
     "  write the content of a full package\n",
     {"PACKAGE", "CONTENT"},
     {},
     Unpack},
    {"diff",
     "diff OLD_CONTENT NEW_CONTENT DIFF --key PRIVATE",
     "  make a signed diff package; it carries the signature of the new full package\n",
     {"OLD_CONTENT", "NEW_CONTENT", "DIFF"},
     {{"key", true, true, "--key PRIVATE"}},
     Diff},
    {"patch",
     "patch OLD_CONTENT DIFF NEW_CONTENT [--key PUBLIC]",
     "  apply a diff package that verifies (mode 2); the rebuilt full package must verify\n"
     "  with the signature the diff carries\n",
     {"OLD_CONTENT", "DIFF", "NEW_CONTENT"},
     {{"key", true, false, "--key PUBLIC"}},
     Patch},
    {"expand",
     "expand FINAL EXPANDED",
     "  turn final database bytes into the expanded form\n",
     {"FINAL", "EXPANDED"},
     {},
     Expand},
    {"collapse",
     "collapse EXPANDED FINAL",
     "  turn the expanded form back into final bytes\n",
     {"EXPANDED", "FINAL"},
     {},
     Collapse},
    {"dump",
     "dump FILE [--key PUBLIC] [--prefix P]",
     "  print header fields, block kind, signed length, signature and verdict\n",
     {"FILE"},
     {{"key", true, false, "--key PUBLIC"}, {"prefix", true, false, "--prefix P"}},
     Dump},
    {"product-files",
     "product-files VERSION OUT_DIR [--product DIR] [--program NAME=PATH[,...]]",
     "  write the files of version VERSION of the product, and filetable.txt. --program\n"
     "  hands in the built programs that the definition's contents.txt names for file\n"
     "  rows (without it those rows keep their generated content).\n",
     {"VERSION", "OUT_DIR"},
     {{"product", true, false, "--product DIR"}, {"program", true, false, "--program NAME=PATH"}},
     ProductFiles},
    {"mirror",
     "mirror OUT_DIR --versions N[,N...] --key PRIVATE [--platform win32|host]\n"
     "              --setup N=PROGRAM[,...] --updlink N=LIBRARY[,...] [--test-stand-ins]\n"
     "              [--product DIR] [--forbid BUILD,...] [--program NAME=PATH[,...]]",
     "  write everything a mirror serves for these versions (the last is current): full\n"
     "  and diff packages, descriptions, server definitions, additional files, stamps.\n"
     "  A mirror serves one platform (--platform, default win32). --setup and --updlink\n"
     "  name the setup program and the interface library built for product version N;\n"
     "  each must be that build for that platform, and every version needs both.\n"
     "  --test-stand-ins puts stand-ins shaped like programs into the setup packages of\n"
     "  the versions without them (test mirrors only: a client that installs a stand-in\n"
     "  has no working setup or interface library). --forbid lists setup builds the\n"
     "  product description forbids. --program hands in the built programs that the\n"
     "  definition's contents.txt names for file rows.\n",
     {"OUT_DIR"},
     {{"versions", true, true, "--versions N[,N...]"},
      {"key", true, true, "--key PRIVATE"},
      {"platform", true, false, "--platform win32|host"},
      {"setup", true, false, "--setup N=PROGRAM"},
      {"updlink", true, false, "--updlink N=LIBRARY"},
      {"test-stand-ins", false, false, "--test-stand-ins"},
      {"product", true, false, "--product DIR"},
      {"forbid", true, false, "--forbid BUILD,..."},
      {"program", true, false, "--program NAME=PATH"}},
     Mirror},
};

// Goes to standard output, as help was asked for; complaints about a wrong command line go to
// standard error.
void PrintHelp() {
  std::printf("usage: vpumake COMMAND ARGUMENTS   (vpumake COMMAND --help for one command)\n\n");
  for (const Command& entry : kCommands) std::printf("  %s\n%s", entry.synopsis, entry.description);
  std::printf(
      "\n  --product defaults to the product definition beside the program, or to the\n"
      "  one of the source tree the program was built in\n"
      "  --version prints the build of the tool\n"
      "Exit status 0 on success, 1 when the operation or the verification failed, 2 for\n"
      "a wrong command line.\n");
}

// The arguments after the command. Everything wrong is told at once: unknown
// options, options without their value, and every argument that is missing.
bool Parse(const Command& command, const std::vector<std::string>& argv, Arguments* out,
           std::string* error) {
  std::vector<std::string> problems;
  // Starts at 1 because element 0 is the command name; main has already dropped the program name.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // rfind with position 0 is a starts-with test. Options and positional arguments may be mixed
    // in any order, and something like "-x" with a single dash counts as positional.
    if (arg.rfind("--", 0) != 0) {
      out->positional.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2);
    const OptionRule* known = nullptr;
    for (const OptionRule& option : command.options)
      if (name == option.name) known = &option;
    if (!known) {
      problems.push_back("unknown option " + arg);
    } else if (!known->value) {
      // The empty entry only records that the option was present.
      out->options[name] = "";
    } else if (i + 1 >= argv.size()) {
      problems.push_back("option " + arg + " needs a value");
    } else {
      // Takes the next argument whatever it looks like, so a value may itself start with "--".
      // Advancing `i` keeps it from being read again as an argument.
      out->options[name] = argv[++i];
    }
  }
  std::vector<std::string> missing;
  // The arguments given fill the names from the left: "pack a.bin" has one of two, so the loop
  // starts at 1 and reports PACKAGE. With enough or too many arguments it does not run.
  for (std::size_t i = out->positional.size(); i < command.positional.size(); ++i)
    missing.push_back(command.positional[i]);
  // An option whose value was left out was never stored, so a required one is reported twice: as
  // needing a value and as missing.
  for (const OptionRule& option : command.options)
    if (option.required && !out->options.count(option.name)) missing.push_back(option.shown);
  if (!missing.empty()) {
    std::string list = missing[0];
    // Commas between the items and "and" before the last: a bare "diff" gives "diff needs
    // OLD_CONTENT, NEW_CONTENT, DIFF and --key PRIVATE".
    for (std::size_t i = 1; i < missing.size(); ++i)
      list += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
    problems.push_back(std::string(command.name) + " needs " + list);
  }
  // Only the first surplus argument is named; its index equals the number expected.
  if (out->positional.size() > command.positional.size())
    problems.push_back("too many arguments: " + out->positional[command.positional.size()]);
  // On failure `out` keeps whatever was parsed so far, so the caller must not run the command with
  // it.
  if (problems.empty()) return true;
  *error = problems[0];
  // Joined with semicolons into one line, because main puts a single "vpumake: " in front of the
  // whole text.
  for (std::size_t i = 1; i < problems.size(); ++i) *error += "; " + problems[i];
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Drops the program name, so element 0 is the command, as Parse expects.
  std::vector<std::string> argv_(argv + 1, argv + argc);
  if (argv_.empty()) return Usage("no command");
  const std::string& command = argv_[0];
  // The general options are handled before the table is searched, so a command with one of these
  // names could not be reached.
  if (command == "--help" || command == "-h" || command == "help") {
    PrintHelp();
    return 0;
  }
  if (command == "--version") {
    std::printf("vpumake %s (%s)\n", kBuildVersionText, kEditionCode);
    return 0;
  }
  for (const Command& entry : kCommands) {
    if (command != entry.name) continue;
    // Looked for before Parse, so help works on an incomplete command line. It also wins when the
    // word stands where an option's value would, so "-h" cannot be passed as a value or a bare
    // file name.
    for (std::size_t i = 1; i < argv_.size(); ++i)
      if (argv_[i] == "--help" || argv_[i] == "-h") {
        std::printf("usage: vpumake %s\n%s", entry.synopsis, entry.description);
        return 0;
      }
    Arguments args;
    std::string error;
    if (!Parse(entry, argv_, &args, &error)) {
      // Printed here instead of through Usage, to show the synopsis of this one command rather
      // than the general hint.
      std::fprintf(stderr, "vpumake: %s\nusage: vpumake %s\n", error.c_str(), entry.synopsis);
      return 2;
    }
    return entry.run(args);
  }
  return Usage("unknown command '" + command + "'");
}
