// Services: the state of an installed service, and the program side of a
// service (the control dispatcher). On the host machine a service is running
// while its program holds the lock of <root>/services/<name>; the file stays
// after it stopped, so that the service counts as installed.
#pragma once

#include <cstdint>
#include <string_view>

#include "os/error.h"

namespace os {

// SERVICE_STATUS states.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

inline constexpr Error kErrorServiceAlreadyRunning = 1056;
inline constexpr Error kErrorServiceDoesNotExist = 1060;
inline constexpr Error kErrorFailedServiceControllerConnect = 1063;

// OpenSCManagerA, OpenServiceA with the right to query its status,
// QueryServiceStatus: the service's current state.
// kErrorServiceDoesNotExist when no service of that name is installed.
Error QueryServiceState(std::string_view name, std::uint32_t* state);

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
