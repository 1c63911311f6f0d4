// vpumake: the maker's tool for signed files, full packages, diff packages and
// the database's expanded form. Exit status 0 on success, 1 when the operation
// or the verification failed, 2 for a wrong command line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "dsa_sign.h"
#include "key_file.h"
#include "maker.h"
#include "pkg/diff_package.h"
#include "pkg/full_package.h"
#include "pkg/md5.h"
#include "pkg/memory_stream.h"
#include "pkg/signature.h"
#include "product_commands.h"

namespace {

using vpumake::Bytes;

const char kUsage[] =
    "usage: vpumake COMMAND ARGUMENTS\n"
    "\n"
    "  keygen PRIVATE PUBLIC\n"
    "      make a DSA key pair (L = 1024, N = 160) and write the two key files\n"
    "  sign FILE --key PRIVATE --kind bin|text|md5 [--prefix P]\n"
    "      append a signature block to FILE (md5 needs no key; P is the comment\n"
    "      prefix of its text digest)\n"
    "  verify FILE --mode 0|1|2|3 [--key PUBLIC] [--prefix P]\n"
    "      check FILE's block (0 none, 1 any, 2 DSA, 3 MD5); prints OK or the error\n"
    "      code and its name; without --key the key built into the program\n"
    "  pack CONTENT PACKAGE --key PRIVATE\n"
    "      make a signed full package of CONTENT\n"
    "  unpack PACKAGE CONTENT\n"
    "      write the content of a full package\n"
    "  diff OLD_CONTENT NEW_CONTENT DIFF --key PRIVATE\n"
    "      make a signed diff package; it carries the signature of the new full package\n"
    "  patch OLD_CONTENT DIFF NEW_CONTENT [--key PUBLIC]\n"
    "      apply a diff package that verifies (mode 2); the rebuilt full package\n"
    "      must verify with the signature the diff carries\n"
    "  expand FINAL EXPANDED\n"
    "      turn final database bytes into the expanded form\n"
    "  collapse EXPANDED FINAL\n"
    "      turn the expanded form back into final bytes\n"
    "  dump FILE [--key PUBLIC] [--prefix P]\n"
    "      print header fields, block kind, signed length, signature and verdict\n"
    "  product-files VERSION OUT_DIR [--product DIR] [--program NAME=PATH[,NAME=PATH...]]\n"
    "      write the files of version VERSION of the product, and filetable.txt\n"
    "  mirror OUT_DIR --versions N[,N...] --key PRIVATE [--product DIR] [--forbid BUILD,...]\n"
    "         [--setup N=PROGRAM[,N=PROGRAM...]] [--program NAME=PATH[,NAME=PATH...]]\n"
    "      write everything a mirror serves for these versions (the last is current):\n"
    "      full and diff packages, descriptions, server definitions, additional files,\n"
    "      stamps; --forbid lists setup builds the product description forbids;\n"
    "      --setup names the setup program built for product version N, which its\n"
    "      setup package then holds (signed) instead of a stand-in; --program hands in\n"
    "      the built programs that the definition's contents.txt names for file rows\n"
    "  (--product defaults to the repository's product definition)\n";

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "vpumake: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vpumake: %s\n", message.c_str());
  return 1;
}

std::string Code(pkg::Result result) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%08X %s", result, pkg::ResultName(result));
  return text;
}

bool Parse(int argc, char** argv, const std::vector<std::string>& allowed, Arguments* out,
           std::string* error) {
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg.substr(2);
      bool known = false;
      for (const std::string& option : allowed) known = known || option == name;
      if (!known) {
        *error = "unknown option " + arg;
        return false;
      }
      if (i + 1 >= argc) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      out->options[name] = argv[++i];
    } else {
      out->positional.push_back(arg);
    }
  }
  return true;
}

bool ReadOrReport(const std::string& path, Bytes* content) {
  if (std::uint32_t result = vpumake::ReadFile(path, content)) {
    Fail("cannot read " + path + ": " + Code(result));
    return false;
  }
  return true;
}

bool WriteOrReport(const std::string& path, const Bytes& content) {
  if (std::uint32_t result = vpumake::WriteFile(path, content)) {
    Fail("cannot write " + path + ": " + Code(result));
    return false;
  }
  return true;
}

bool LoadKey(const Arguments& args, bool needPrivate, vpumake::DsaKey* key) {
  std::string error;
  if (!vpumake::LoadKeyFile(args.options.at("key"), needPrivate, key, &error)) {
    Fail(error);
    return false;
  }
  return true;
}

const char* Prefix(const Arguments& args) {
  auto it = args.options.find("prefix");
  return it == args.options.end() ? nullptr : it->second.c_str();
}

int Keygen(const Arguments& args) {
  if (args.positional.size() != 2) return Usage("keygen needs PRIVATE and PUBLIC");
  vpumake::DsaKey key;
  std::string error;
  if (!vpumake::GenerateKey(&key, &error)) return Fail(error);
  if (!WriteOrReport(args.positional[0], vpumake::ToBytes(vpumake::FormatKeyFile(key, true))) ||
      !WriteOrReport(args.positional[1], vpumake::ToBytes(vpumake::FormatKeyFile(key, false))))
    return 1;
  std::printf("wrote %s and %s\n", args.positional[0].c_str(), args.positional[1].c_str());
  return 0;
}

int Sign(const Arguments& args) {
  if (args.positional.size() != 1) return Usage("sign needs FILE");
  auto kindOption = args.options.find("kind");
  if (kindOption == args.options.end()) return Usage("sign needs --kind bin|text|md5");
  vpumake::BlockKind kind;
  if (kindOption->second == "bin")
    kind = vpumake::BlockKind::kBin;
  else if (kindOption->second == "text")
    kind = vpumake::BlockKind::kText;
  else if (kindOption->second == "md5")
    kind = vpumake::BlockKind::kMd5;
  else
    return Usage("--kind must be bin, text or md5");
  if (kind != vpumake::BlockKind::kMd5 && !args.options.count("key"))
    return Usage("sign --kind " + kindOption->second + " needs --key PRIVATE");
  if (Prefix(args) && kind != vpumake::BlockKind::kMd5)
    return Usage("--prefix applies to --kind md5 only");
  vpumake::DsaKey key;
  if (args.options.count("key") && !LoadKey(args, kind != vpumake::BlockKind::kMd5, &key))
    return 1;
  Bytes file;
  if (!ReadOrReport(args.positional[0], &file)) return 1;
  std::string error;
  if (!vpumake::AppendSignature(&file, kind, &key, Prefix(args), &error)) return Fail(error);
  return WriteOrReport(args.positional[0], file) ? 0 : 1;
}

bool KeyOption(const Arguments& args, vpumake::DsaKey* key, const pkg::DsaPublicKey** pub) {
  *pub = nullptr;
  if (!args.options.count("key")) return true;
  if (!LoadKey(args, false, key)) return false;
  *pub = &key->pub;
  return true;
}

int Verify(const Arguments& args) {
  if (args.positional.size() != 1) return Usage("verify needs FILE");
  auto modeOption = args.options.find("mode");
  if (modeOption == args.options.end() || modeOption->second.size() != 1 ||
      modeOption->second[0] < '0' || modeOption->second[0] > '3')
    return Usage("verify needs --mode 0|1|2|3");
  const int mode = modeOption->second[0] - '0';
  vpumake::DsaKey key;
  const pkg::DsaPublicKey* pub;
  if (!KeyOption(args, &key, &pub)) return 1;
  pkg::Result result = 0;
  if (mode != pkg::SIGCHECK_NONE) {  // mode 0 never opens the file
    Bytes file;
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
  if (args.positional.size() != 2) return Usage("pack needs CONTENT and PACKAGE");
  if (!args.options.count("key")) return Usage("pack needs --key PRIVATE");
  vpumake::DsaKey key;
  Bytes content, package;
  if (!LoadKey(args, true, &key) || !ReadOrReport(args.positional[0], &content)) return 1;
  std::string error;
  if (!vpumake::MakeFullPackage(content, key, &package, &error)) return Fail(error);
  return WriteOrReport(args.positional[1], package) ? 0 : 1;
}

int Unpack(const Arguments& args) {
  if (args.positional.size() != 2) return Usage("unpack needs PACKAGE and CONTENT");
  Bytes package, content;
  if (!ReadOrReport(args.positional[0], &package)) return 1;
  if (pkg::Result result = vpumake::ReadFullPackage(package, &content))
    return Fail("LoadFullPackage: " + Code(result));
  return WriteOrReport(args.positional[1], content) ? 0 : 1;
}

int Diff(const Arguments& args) {
  if (args.positional.size() != 3) return Usage("diff needs OLD_CONTENT, NEW_CONTENT and DIFF");
  if (!args.options.count("key")) return Usage("diff needs --key PRIVATE");
  vpumake::DsaKey key;
  Bytes oldContent, newContent, diff;
  if (!LoadKey(args, true, &key) || !ReadOrReport(args.positional[0], &oldContent) ||
      !ReadOrReport(args.positional[1], &newContent))
    return 1;
  std::string error;
  vpumake::DeltaStats stats;
  auto start = std::chrono::steady_clock::now();
  if (!vpumake::MakeDiffPackage(oldContent, newContent, key, &diff, nullptr, &stats, &error))
    return Fail(error);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WriteOrReport(args.positional[2], diff)) return 1;
  std::printf("diff: %zu bytes (old %zu, new %zu); %llu copies of %llu bytes, %llu literals of "
              "%llu bytes, priced for %s; %.2f s\n",
              diff.size(), oldContent.size(), newContent.size(),
              static_cast<unsigned long long>(stats.copies),
              static_cast<unsigned long long>(stats.copiedBytes),
              static_cast<unsigned long long>(stats.literals),
              static_cast<unsigned long long>(stats.literalBytes), stats.parse, seconds);
  return 0;
}

int Patch(const Arguments& args) {
  if (args.positional.size() != 3) return Usage("patch needs OLD_CONTENT, DIFF and NEW_CONTENT");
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
  if (!vpumake::BuildFullPackage(newContent, &package, &error)) return Fail(error);
  package.insert(package.end(), diff.begin() + 24, diff.begin() + 24 + pkg::kSignatureSize);
  package.insert(package.end(), pkg::kSigMarkBin, pkg::kSigMarkBin + pkg::kMarkSize);
  if (pkg::Result result = vpumake::VerifyBytes(package, pkg::SIGCHECK_DSA, nullptr, pub))
    return Fail("the rebuilt package does not verify with the signature the diff carries: " +
                Code(result));
  return WriteOrReport(args.positional[2], newContent) ? 0 : 1;
}

int Expand(const Arguments& args) {
  if (args.positional.size() != 2) return Usage("expand needs FINAL and EXPANDED");
  Bytes finalBytes;
  if (!ReadOrReport(args.positional[0], &finalBytes)) return 1;
  std::size_t streams = 0;
  Bytes expanded = vpumake::ExpandDatabase(finalBytes, &streams);
  if (!WriteOrReport(args.positional[1], expanded)) return 1;
  std::printf("expanded: %zu bytes, %zu zlib streams\n", expanded.size(), streams);
  return 0;
}

int Collapse(const Arguments& args) {
  if (args.positional.size() != 2) return Usage("collapse needs EXPANDED and FINAL");
  Bytes expanded, finalBytes;
  if (!ReadOrReport(args.positional[0], &expanded)) return 1;
  if (pkg::Result result = vpumake::CollapseDatabase(expanded, &finalBytes))
    return Fail("PerformBufferTransformations: " + Code(result));
  return WriteOrReport(args.positional[1], finalBytes) ? 0 : 1;
}

std::uint32_t Le32(const Bytes& data, std::size_t at) {
  return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

int Dump(const Arguments& args) {
  if (args.positional.size() != 1) return Usage("dump needs FILE");
  vpumake::DsaKey key;
  const pkg::DsaPublicKey* pub;
  if (!KeyOption(args, &key, &pub)) return 1;
  Bytes file;
  if (!ReadOrReport(args.positional[0], &file)) return 1;
  std::printf("file: %s, %zu bytes\n", args.positional[0].c_str(), file.size());
  auto magic = [&](const char* expected) {
    return file.size() >= pkg::kMagicSize && std::memcmp(file.data(), expected, pkg::kMagicSize) == 0;
  };
  if (magic(pkg::kFullPackageMagic) && file.size() >= pkg::kFullHeaderSize) {
    std::printf("full package: content length %u, compressed length %u\n", Le32(file, 16),
                Le32(file, 20));
  } else if (magic(pkg::kDiffPackageMagic) && file.size() >= pkg::kDiffHeaderSize) {
    std::printf("diff package: old length %u, new length %u\n", Le32(file, 16), Le32(file, 20));
    std::printf("  new package signature: %s\n",
                vpumake::HexString(file.data() + 24, pkg::kSignatureSize).c_str());
    std::printf("  command stream %u bytes, compressed %u\n", Le32(file, 64), Le32(file, 68));
  }
  pkg::MemoryStream stream(static_cast<const void*>(file.data()), file.size());
  std::uint8_t value[pkg::kSignatureSize] = {};
  int kind = -1;
  std::uint32_t signedLength = 0;
  pkg::Result found = pkg::DSA_StreamGetSig(stream, value, &kind, &signedLength);
  if (found) {
    std::printf("block: none (%s)\n", Code(found).c_str());
    return 1;
  }
  static const char* const kKinds[] = {"text (MRKSignA)", "bin (MRKSignd)", "md5 (MRK_MD5a)"};
  std::printf("block: %s\nsigned length: %u\n", kKinds[kind], signedLength);
  if (kind == pkg::SIGKIND_MD5)
    std::printf("digest: %s\n", vpumake::HexString(value, pkg::kMd5Size).c_str());
  else
    std::printf("signature: r=%s s=%s\n", vpumake::HexString(value, pkg::kDsaQSize).c_str(),
                vpumake::HexString(value + pkg::kDsaQSize, pkg::kDsaQSize).c_str());
  pkg::Result verdict = vpumake::VerifyBytes(file, pkg::SIGCHECK_ANY, Prefix(args), pub);
  std::printf("verdict: %s\n", verdict ? Code(verdict).c_str() : "OK");
  return verdict ? 1 : 0;
}

int ProductFiles(const Arguments& args) { return vpumake::ProductFilesCommand(args.positional, args.options); }
int Mirror(const Arguments& args) { return vpumake::MirrorCommand(args.positional, args.options); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::printf("%s", kUsage);
    return 0;
  }
  struct Command {
    const char* name;
    std::vector<std::string> options;
    int (*run)(const Arguments&);
  };
  static const Command kCommands[] = {
      {"keygen", {}, Keygen},
      {"sign", {"key", "kind", "prefix"}, Sign},
      {"verify", {"mode", "key", "prefix"}, Verify},
      {"pack", {"key"}, Pack},
      {"unpack", {}, Unpack},
      {"diff", {"key"}, Diff},
      {"patch", {"key"}, Patch},
      {"expand", {}, Expand},
      {"collapse", {}, Collapse},
      {"dump", {"key", "prefix"}, Dump},
      {"product-files", {"product", "program"}, ProductFiles},
      {"mirror", {"versions", "key", "product", "forbid", "setup", "program"}, Mirror},
  };
  for (const Command& entry : kCommands) {
    if (command != entry.name) continue;
    for (int i = 2; i < argc; ++i)
      if (!std::strcmp(argv[i], "--help")) {
        std::printf("%s", kUsage);
        return 0;
      }
    Arguments args;
    std::string error;
    if (!Parse(argc, argv, entry.options, &args, &error)) return Usage(error);
    return entry.run(args);
  }
  return Usage("unknown command '" + command + "'");
}
