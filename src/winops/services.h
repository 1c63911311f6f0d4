// Services: the generic operations setup uses on the service manager (the
// RunServices values on the 9x line), the requests to the product's
// self-protection driver that enclose every change of the service database,
// and the product's own service steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The description of one service.
struct ServiceSpec {
  std::string m_strName;
  std::string m_strDisplayName;
  std::string m_strDescription;  // may be empty
  // Program path and arguments; quoted when stored (QuoteCommandLine).
  std::string m_strCommandLine;
  std::string m_strDependencies;  // ";" between names, a trailing ";" allowed
  // Empty: the local system account. `m_bAccountKnown` clear: the account
  // the service has stays as it is (a reconfiguration without one).
  std::string m_strAccount;
  std::string m_strPassword;
  bool m_bAccountKnown = true;
  std::uint32_t m_dwStartType = 2;
  // 0: own process (0x10) with an account, own process that may interact
  // with the desktop (0x110) without.
  std::uint32_t m_dwServiceType = 0;
  std::string m_strLoadOrderGroup;
};

// A program path and arguments as a service's command line: a double quote
// in front and one after every ".exe", unless it starts with one.
std::string QuoteCommandLine(std::string_view commandLine);

// The self-protection driver's three requests. Absent driver: 0, false.
std::uint32_t SelfProtectionActive();
bool PauseSelfProtection();
bool ResumeSelfProtection();

// Pauses the self-protection for its lifetime when the protection is
// active, and resumes it at its end only when the pause was granted. Nested
// brackets send nothing of their own: one pause and one resume enclose a
// whole step.
class SelfProtectionPause {
 public:
  SelfProtectionPause();
  ~SelfProtectionPause();
  SelfProtectionPause(const SelfProtectionPause&) = delete;
  SelfProtectionPause& operator=(const SelfProtectionPause&) = delete;

 private:
  bool m_bOuter = false;
  bool m_bPaused = false;
};

bool ServiceExists(std::string_view name);
bool IsServiceRunning(std::string_view name);
std::uint32_t StartServiceAndWait(std::string_view name);
std::uint32_t StopServiceAndWait(std::string_view name);
std::uint32_t InstallService(const ServiceSpec& spec);
std::uint32_t UpdateService(const ServiceSpec& spec);
std::uint32_t UninstallService(std::string_view name);
std::uint32_t SetServiceDependencies(std::string_view name, std::string_view dependencies);

// The product's service steps (they read the run state).
std::uint32_t InstallProductServices();
std::uint32_t RemoveProductServices();
std::uint32_t InstallMailScanner();
std::uint32_t RemoveMailScanner();
std::uint32_t InstallWebScanner();
std::uint32_t RemoveWebScanner();

// The main service's dependencies for the selection and this Windows.
std::string MainServiceDependencies();
