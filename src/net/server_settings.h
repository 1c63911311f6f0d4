// The server definitions as the settings record asks for them: the order of
// the kinds, the mirror and its proxy rule, the allowed host forms, the
// fail-safe server and the definition files of a folder.
#pragma once

#include <string_view>

#include "net/server_definitions.h"

class SG;

// `definitionFolder` holds "servers.def" and "servers_mirror.def"; empty
// leaves the files as they are.
void ConfigureServerDefinitions(ServerDefinitions& servers, const SG& settings,
                                std::string_view definitionFolder);
