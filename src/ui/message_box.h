// Message boxes of the run, shown or suppressed by the user-interface mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Kinds: 0 shown in every mode that has windows, 1 likewise, 2 only in the
// interactive mode. Mode 3 shows no window at all: a box there would wait
// for an answer nobody gives while the run holds the instance lock.
inline constexpr std::uint32_t kMessageAlways = 0;
inline constexpr std::uint32_t kMessageUnlessVerySilent = 1;
inline constexpr std::uint32_t kMessageInteractiveOnly = 2;

// Whether a message of that kind is shown in the user-interface mode.
bool MessageShownInMode(std::uint32_t kind, std::uint32_t mode);

// The pressed button, or 0 when the message was suppressed.
int ShowMessage(std::string_view text, std::string_view caption, std::uint32_t type,
                std::uint32_t kind, std::string_view details = {});
int ShowMessageById(std::uint32_t textId, std::uint32_t captionId, std::uint32_t type,
                    std::uint32_t kind, std::uint32_t detailsId = 0);

// The error box (271) that every message with the error icon uses: the
// button that closed it, 0 when it could not be shown.
int ShowErrorBox(std::string_view caption, std::string_view text, std::string_view details);

// Logs a result code and shows its message with its hint.
void ShowError(std::uint32_t code, bool force = false);
