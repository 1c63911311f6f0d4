// Services: the service control manager's database (create, reconfigure,
// query, start, stop, delete), the state of an installed service, and the
// program side of a service (the control dispatcher).
//
// On the host machine the manager knows a service by its record
// <root>/services/<name>; its configuration lives in the registry key
// HKLM\SYSTEM\CurrentControlSet\Services\<name>, as Windows keeps it, so
// that keys written there directly (drivers) and the calls below agree. A
// key written without the manager is unknown to it until the emulated
// restart. A service is running while its program holds the lock of its
// record, or, for a service whose program is no host program, from its start
// to its stop; the record stays after it stopped, so that the service counts
// as installed. A service deleted while it runs is marked for deletion
// (1072) until it stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os {

// SERVICE_STATUS states.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

inline constexpr Error kErrorServiceRequestTimeout = 1053;
inline constexpr Error kErrorServiceAlreadyRunning = 1056;
inline constexpr Error kErrorInvalidServiceAccount = 1057;
inline constexpr Error kErrorServiceDisabled = 1058;
inline constexpr Error kErrorServiceDoesNotExist = 1060;
inline constexpr Error kErrorServiceCannotAcceptControl = 1061;
inline constexpr Error kErrorServiceNotActive = 1062;
inline constexpr Error kErrorFailedServiceControllerConnect = 1063;
inline constexpr Error kErrorServiceExists = 1073;
inline constexpr Error kErrorServiceMarkedForDelete = 1072;

// Service types and start types.
inline constexpr std::uint32_t kServiceKernelDriver = 0x01;
inline constexpr std::uint32_t kServiceFileSystemDriver = 0x02;
inline constexpr std::uint32_t kServiceOwnProcess = 0x10;
inline constexpr std::uint32_t kServiceInteractiveProcess = 0x100;
inline constexpr std::uint32_t kServiceBootStart = 0;
inline constexpr std::uint32_t kServiceSystemStart = 1;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceErrorNormal = 1;
// SERVICE_NO_CHANGE of ChangeServiceConfigA.
inline constexpr std::uint32_t kServiceNoChange = 0xFFFFFFFF;

// A service's configuration (QUERY_SERVICE_CONFIGA).
struct ServiceConfig {
  std::uint32_t serviceType = kServiceOwnProcess;
  std::uint32_t startType = kServiceDemandStart;
  std::uint32_t errorControl = kServiceErrorNormal;
  std::string binaryPath;
  std::string loadOrderGroup;
  std::vector<std::string> dependencies;
  // Empty: the local system account ("LocalSystem" as the manager reports it).
  std::string account;
  std::string displayName;
};

// What ChangeServiceConfigA changes: kServiceNoChange and absent texts keep
// the service's own.
struct ServiceConfigChange {
  std::uint32_t serviceType = kServiceNoChange;
  std::uint32_t startType = kServiceNoChange;
  std::uint32_t errorControl = kServiceNoChange;
  std::optional<std::string> binaryPath;
  std::optional<std::string> loadOrderGroup;
  std::optional<std::vector<std::string>> dependencies;
  std::optional<std::string> account;
  std::optional<std::string> password;
  std::optional<std::string> displayName;
};

// SERVICE_STATUS, the parts callers wait on.
struct ServiceStatus {
  std::uint32_t state = kServiceStopped;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
  std::uint32_t exitCode = 0;
};

// Each call opens the manager and the service and closes both before it
// returns; the errors are the manager's (1060 unknown service, 1072 marked
// for deletion, 1073 exists, 1057 an account the system does not know,
// 5 no right to change the database).

// OpenSCManagerA, OpenServiceA with the right to query its status,
// QueryServiceStatus: the service's current state.
// kErrorServiceDoesNotExist when no service of that name is installed.
Error QueryServiceState(std::string_view name, std::uint32_t* state);
Error QueryServiceStatus(std::string_view name, ServiceStatus* status);
// QueryServiceConfigA.
Error QueryServiceConfig(std::string_view name, ServiceConfig* config);
// CreateServiceA with all access, no tag.
Error CreateService(std::string_view name, const ServiceConfig& config, std::string_view password);
// ChangeServiceConfigA.
Error ChangeServiceConfig(std::string_view name, const ServiceConfigChange& change);
// StartServiceA without arguments.
Error StartService(std::string_view name);
// ControlService with SERVICE_CONTROL_STOP; `status` receives the state the
// service reports then.
Error StopService(std::string_view name, ServiceStatus* status);
// DeleteService: a service that runs (or is still open elsewhere) stays,
// marked for deletion, until it stops.
Error DeleteService(std::string_view name);

// The work of a service program. Run is called on the service's thread once
// the service reports running and returns when the service is done; Stop is
// called from the control handler (another thread) and must make Run return.
class ServiceBody {
 public:
  virtual ~ServiceBody() = default;
  virtual void Run() = 0;
  virtual void Stop() = 0;
};

// Connects the program to the service manager and serves the one service
// `name` until its Run returns (StartServiceCtrlDispatcherA); the service
// reports stopped then. kErrorFailedServiceControllerConnect when the
// program was not started by the service manager (Windows), and
// kErrorServiceAlreadyRunning when another program serves the name (host).
// On the host machine the program itself is the service: it runs from its
// start, as LocalSystem from this call on (the programs it starts too), and
// a termination signal is its stop request.
Error RunService(std::string_view name, ServiceBody* body);

}  // namespace os
