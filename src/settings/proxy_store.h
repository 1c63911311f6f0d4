// Where the run's proxy settings live: the HTTP client keeps them; the
// settings record knows only in which file and section they are stored. The
// run-wide client installs itself here; without it, loading and saving do
// nothing.
#pragma once

#include <string_view>

class ProxySettingsStore {
 public:
  virtual ~ProxySettingsStore() = default;
  // `path` is the ini file to read or write.
  virtual void LoadProxySettings(std::string_view section, std::string_view path) = 0;
  virtual void SaveProxySettings(std::string_view section, std::string_view path) = 0;
};

void SetProxySettingsStore(ProxySettingsStore* store);
ProxySettingsStore* TheProxySettingsStore();
