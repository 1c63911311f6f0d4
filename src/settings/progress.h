// The one progress sink of the run. Work code reports what it does through
// OnProgressEvent and learns from the answer whether the user asked to
// cancel (-1). The progress display installs itself as the sink; until it
// does, and in runs that show nothing, events go nowhere and never cancel.
#pragma once

#include <cstdint>

// Events and their value.
enum ProgressEvent : std::uint32_t {
  kProgressItemStart = 0,      // total of bar 1 (the current item)
  kProgressItemPosition = 1,   // position of bar 1
  kProgressItemDone = 2,       // 0
  kProgressStatusText = 3,     // position or 0; the text is the status line
  kProgressBytesText = 4,      // done or 0; the text is the byte line
  kProgressTotalStart = 5,     // total of bar 2 (the whole task), in bytes
  kProgressTotalAdvance = 6,   // bytes moved since the last event
  kProgressTotalDone = 7,      // bytes done, absolute
  kProgressTotalComplete = 8,  // 0
  kProgressRestartPoint = 9,   // the done value a repeated attempt goes back to
  kProgressRestart = 10,       // position of bar 2 for a repeated attempt
  kProgressTimerStart = 11,
  kProgressTimerStop = 12,
  kProgressShowControls = 13,  // mask of controls, 0x10000000 set to show
  kProgressTotalMarqueeOn = 14,
  kProgressTotalMarqueeOff = 15,
  kProgressItemMarqueeOn = 16,
  kProgressItemMarqueeOff = 17,
  kProgressCaption = 18,       // string id, or 0 for the text
  kProgressOpen = 19,
  kProgressClose = 20,         // counted
  kProgressCloseForced = 21,
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // 0 to go on, -1 when the user asked to cancel.
  virtual std::int32_t OnProgressEvent(std::uint32_t event, std::uint32_t value, const char* text) = 0;
};

// The run-wide sink (never null). Installing null restores the silent one.
ProgressSink& TheProgressSink();
void SetProgressSink(ProgressSink* sink);

// Reports one event to the run-wide sink: 0, or -1 to cancel.
std::int32_t OnProgressEvent(std::uint32_t event, std::uint32_t value = 0, const char* text = nullptr);
