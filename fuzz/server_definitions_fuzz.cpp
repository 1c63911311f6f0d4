// The server definitions as a server sends them: the input is the text of a
// definition file, read once as a file that needs no check and once as a
// mirror file with its checksum, then every kind of selection runs over what
// was loaded.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "log/setup_log.h"
#include "maker.h"
#include "net/server_definitions.h"
#include "os/file.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Every key read parses the whole file again, so large inputs only cost
// time; real definition files are a few hundred bytes.
constexpr std::size_t kMaxInput = 8192;

std::string g_root;
std::string g_plain;
std::string g_mirror;

void CheckRecords(const ServerDefinitions& servers, std::uint32_t kind) {
  for (const auto& [name, record] : servers.Servers(kind)) {
    if (name.empty() || name != record.name || name.size() > 259) __builtin_trap();
    if (record.url.empty() || record.url.size() > 259) __builtin_trap();
    if (record.weight < 0 || record.weight > 500) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifndef _WIN32
  // A machine of its own, so the real user's emulated machine is never touched.
  g_root = "/tmp/vorda-fuzz-servers-XXXXXX";
  if (!::mkdtemp(g_root.data())) std::abort();
  ::setenv("VORDA_MACHINE_ROOT", g_root.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
#endif
  os::CreateDirectory("C:\\fuzz");
  g_plain = "C:\\fuzz\\servers.def";
  g_mirror = "C:\\fuzz\\servers_mirror.def";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  vpumake::Bytes mirror(data, data + size);
  std::string error;
  if (os::WriteWholeFile(g_plain, text) != os::kOk ||
      !vpumake::AppendSignature(&mirror, vpumake::BlockKind::kMd5, nullptr, nullptr, &error) ||
      os::WriteWholeFile(g_mirror, std::string(mirror.begin(), mirror.end())) != os::kOk)
    std::abort();

  ServerDefinitions servers;
  servers.SeedRandom(static_cast<std::uint32_t>(size));
  servers.SetPriorities("sfx,mirror");
  servers.SetDefinitionFile(kServerSfx, g_plain);
  servers.SetDefinitionFile(kServerMirror, g_mirror);
  servers.SetMirrorUrl(size % 2 ? "http://mirror.example/p" : "");
  servers.SetHostFilter(size % 3 != 0, size % 5 != 0);
  servers.LoadDefinitions("ed_std");
  CheckRecords(servers, kServerSfx);
  CheckRecords(servers, kServerMirror);

  for (std::uint32_t purpose : {kUrlDownload, kUrlLogs, kUrlSubmit}) {
    int selections = 0;
    while (servers.SelectNext(purpose != kUrlDownload, purpose)) {
      const ServerRecord current = servers.CurrentServer();
      if (!current.available || current.weight <= 0) __builtin_trap();
      const std::string remote = "addfiles\\ed_std.def";
      // One separator between the base and the name, also after a base
      // that ends with its own.
      const bool separated = current.url.back() == '/' || current.url.back() == '\\';
      if (servers.CurrentUrlFor(remote).size() !=
          current.url.size() + (separated ? 0 : 1) + remote.size())
        __builtin_trap();
      servers.InvalidateCurrent();
      // Every selection takes one server out: the walk is bounded.
      if (++selections > 2 * static_cast<int>(servers.TotalServerCount()) + 2) __builtin_trap();
    }
    servers.RevalidateFirst(false);
  }
  // A reload keeps the run's state consistent.
  servers.LoadDefinitions("ed_std");
  CheckRecords(servers, kServerSfx);
  CheckRecords(servers, kServerMirror);
  TheLog().ClearEntries();
  return 0;
}
