#include "net/server_settings.h"

#include "settings/settings_record.h"
#include "winops/base/path.h"

void ConfigureServerDefinitions(ServerDefinitions& servers, const SG& settings,
                                std::string_view definitionFolder) {
  // The settings loader has already put a remediation mirror in place of
  // the priorities and the first mirror.
  servers.SetPriorities(settings.m_strServersDefPriorities);
  servers.SetMirrorUrl(settings.m_strMirrorUrl);
  servers.SetUseProxyForMirror(settings.m_bUseProxyForMirror);
  servers.SetHostFilter(settings.m_bServersByDns, settings.m_bServersByIp);
  servers.SetFailSafeUrl(settings.m_strFailSafeServer);
  if (!definitionFolder.empty()) {
    servers.SetDefinitionFile(kServerMain, JoinPath(definitionFolder, "servers.def"));
    servers.SetDefinitionFile(kServerMirror, JoinPath(definitionFolder, "servers_mirror.def"));
  }
}
