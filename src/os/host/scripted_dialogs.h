// What the scripted user of the emulated machine's dialogs ([Pages] in
// machine.ini) answers to the windows a dialog opens in turn.
#pragma once

#include <cstdint>
#include <string>

namespace os::host {

// The folder a page's "browse ID=PATH" answer chose for the browser its
// button opens (`owner` is the page's handle); false when the page's script
// said nothing of it.
bool ScriptedBrowserAnswer(std::uintptr_t owner, std::string* chosen);

}  // namespace os::host
