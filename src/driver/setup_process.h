// The process object that carries out the operations of the chain, in four
// layers: SetupProcess (any platform), SetupProcessWin32 (Windows basics and
// the instance lock), SetupProcessWin32Vorda (the product's Windows pieces),
// SetupProcessPro (this edition).
#pragma once

#include <cstdint>

#include "os/sync.h"

class SetupProcess {
 public:
  virtual ~SetupProcess();
  virtual std::uint32_t Do(std::uint32_t operation);
  virtual std::uint32_t LockInstance() = 0;
  virtual bool IsInstanceRunning() = 0;
  virtual void UnlockInstance() = 0;
  // Checks before an operation; 0 or the code that ends the run.
  virtual std::uint32_t PreChecks();

  // Tells the top Do to show a failure itself; layers clear it once they
  // have shown the failure on a page.
  bool m_bShowError = true;
};

class SetupProcessWin32 : public SetupProcess {
 public:
  std::uint32_t Do(std::uint32_t operation) override;
  std::uint32_t LockInstance() override;
  bool IsInstanceRunning() override;
  void UnlockInstance() override;

 private:
  os::NamedMutex m_lock;
};

class SetupProcessWin32Vorda : public SetupProcessWin32 {
 public:
  std::uint32_t Do(std::uint32_t operation) override;
};

class SetupProcessPro : public SetupProcessWin32Vorda {
 public:
  std::uint32_t Do(std::uint32_t operation) override;
};

// The one process object of the run.
SetupProcessPro& TheSetupProcess();
