// The user interface of the run: made ready at the program's start, set to
// the chosen language, released at the end; and the program's tray icon.
#pragma once

#include <string>
#include <string_view>

// At the program's start: the window classes and common controls, the
// rich-text control library (the log viewer's, "RICHED32.DLL" from the
// system folder), and the progress display as the run's progress sink.
void InitUserInterface();
// At the end of the run: the tray icon and the rich-text library go.
void ReleaseUserInterface();
// The full path the rich-text library was loaded from; empty when it was not.
const std::string& RichEditLibraryPath();

// Applies the chosen user-interface language: the thread and C runtime
// locales, the product title of every page, the tray icon when the command
// line asked for one, the side pictures of the selected edition.
void InitUiLanguage();

// The notification-area icon (only when the command line asked for it).
void TrayCreate();
void TraySetTip(std::string_view tip);
void TrayRemove();
