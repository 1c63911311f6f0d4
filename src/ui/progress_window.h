// The progress display: two bars (the current item and the whole task), a
// status line, the byte count, the elapsed and remaining time and the speed,
// in a window on a thread of its own (page 256 in the interactive mode, the
// small window 263 in the progress-only mode). All work reports through
// OnProgressEvent, the run's progress sink, whose answer -1 tells the work
// that the user asked to cancel; the callers turn it into 1223.
//
// The window's thread touches nothing of the run: what it shows is prepared
// on the calling thread when the window opens, and its Cancel button only
// sets the cancel request (after the quit question); the window stays until
// the work closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "os/dialog.h"
#include "settings/progress.h"

// What the progress window shows: its controls, or a test's record.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void SetText(int control, const std::string& text) = 0;
  virtual void Show(int control, bool shown) = 0;
  // A bar at a share of its whole, in per cent.
  virtual void SetBar(int control, std::uint32_t percent) = 0;
  virtual void SetMarquee(int control, bool on) = 0;
};

// The six formats of the lines, from the string table (English when a
// translation does not have the fields it needs).
struct ProgressFormats {
  std::string bytes = "%s out of %s bytes complete.";  // 2694
  std::string time =
      "Time: current: %02lu:%02lu:%02lu, estimated remaining: %02lu:%02lu:%02lu";  // 2690
  std::string timeUnknown =
      "Time: current: %02lu:%02lu:%02lu, estimated remaining: unknown";  // 2691
  std::string speed = "Speed: %s KB/s";                                  // 2692
  std::string speedUnknown = "Speed: unknown";                           // 2693
  void Load();
};

// The time and speed lines after `elapsedSeconds` with `done` of `total`
// bytes (unsigned 32-bit arithmetic, as the display computes them).
std::string ProgressTimeLine(const ProgressFormats& formats, std::uint32_t elapsedSeconds,
                             std::uint32_t done, std::uint32_t total);
std::string ProgressSpeedLine(const ProgressFormats& formats, std::uint32_t elapsedSeconds,
                              std::uint32_t done, std::uint32_t total);

// The state of the bars and lines, and the rules that decide what to show:
// a bar moves only by whole per cents, except when a transfer reaches its
// total.
class ProgressState {
 public:
  // Bar controls: the program's own (5014, 5015), or the system's (5175,
  // 5176) from Windows XP on.
  void UseSystemBars(bool system);
  void SetFormats(const ProgressFormats& formats) { m_formats = formats; }
  // Handles every event but opening and closing; `view` may be null (no
  // window), `tip` receives the byte line for the tray icon.
  void Handle(std::uint32_t event, std::uint32_t value, const char* text, ProgressView* view,
              std::uint32_t now, std::string* tip);
  void Reset();

  int ItemBar() const { return m_nItemBar; }
  int TotalBar() const { return m_nTotalBar; }
  std::uint32_t Done() const { return m_dwDone; }

 private:
  void ItemPosition(std::uint32_t position, ProgressView* view);
  void TotalDisplay(ProgressView* view, std::uint32_t now, std::string* tip, bool force);
  void TimeAndSpeed(ProgressView* view, std::uint32_t now);
  void BytesLine(ProgressView* view, std::uint32_t done, std::uint32_t total, std::string* tip);

  ProgressFormats m_formats;
  int m_nItemBar = 5014;
  int m_nTotalBar = 5015;
  std::uint32_t m_dwItemTotal = 0;
  std::uint32_t m_dwItemShown = 0;
  std::uint32_t m_dwTotal = 0;
  std::uint32_t m_dwDone = 0;
  std::uint32_t m_dwTotalShown = 0;
  std::uint32_t m_dwRestartPoint = 0;
  std::uint32_t m_dwStartTick = 0;
  bool m_bTiming = false;
  std::uint32_t m_dwAccumulated = 0;
};

class ProgressWindow final : public ProgressSink {
 public:
  std::int32_t OnProgressEvent(std::uint32_t event, std::uint32_t value, const char* text) override;
  // Modes 0 and 1 only. Open starts the window's thread unless one runs and
  // waits until the window is there; Close counts down the opens, or closes
  // at once when forced.
  void Open();
  void Close(bool force);
  // Line 5001: the string `id`, or `text` when the id is 0.
  void Caption(std::uint32_t id, const char* text);
  bool IsOpen() const { return m_dwOpenCount > 0; }
  // Whether the window is on the screen, and its handle (0 when it is not).
  bool IsShown() const;
  std::uintptr_t WindowHandle();

 private:
  class Handler;
  void Shown(Handler& handler);

  ProgressState m_state;
  os::DialogThread m_thread;
  Handler* m_pHandler = nullptr;
  std::uint32_t m_dwOpenCount = 0;
};

ProgressWindow& TheProgressWindow();
