/*
 * Turns the progress events of the running work into two bars and a few text lines, and answers -1
 * once the user has asked to cancel. OnProgressEvent handles opening, closing and captions itself
 * and passes the rest to ProgressState, which keeps the counts and draws through a ProgressView,
 * or only counts when no window is shown. Open prepares the handler's texts and the line formats
 * before it starts the dialog thread. The handler answers through one shared flag,
 * m_bCancelRequested, which is read after each event. Opens are counted: the last ordinary close,
 * or any forced one, ends the window and resets the counts.
 */
#include "ui/progress_window.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "log/setup_log.h"
#include "os/clock.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "ui/control_ids.h"
#include "ui/page.h"
#include "ui/ui_language.h"
#include "ui/ui_state.h"

namespace {

// A translated format is data: its fields are filled in one by one, and a
// text that has other fields than the English one is not used.
std::size_t CountOf(const std::string& text, const char* field) {
  std::size_t count = 0;
  for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1))
    ++count;
  return count;
}

// The second count catches foreign fields. "%s of %d" holds one "%s" but two "%", so it fails for
// one "%s"; with a count of 0 any per cent sign fails.
bool HasOnly(const std::string& text, const char* field, std::size_t count) {
  return CountOf(text, field) == count && CountOf(text, "%") == count;
}

std::string Fill(std::string format, const char* field, const std::vector<std::string>& values) {
  std::size_t at = 0;
  for (const std::string& value : values) {
    at = format.find(field, at);
    if (at == std::string::npos) break;
    format.replace(at, std::char_traits<char>::length(field), value);
    // The search goes on behind the inserted value, so a "%s" inside a value is never taken for a
    // field. Values left over once the fields run out are dropped.
    at += value.size();
  }
  return format;
}

std::string TwoDigits(std::uint32_t value) {
  char text[16];
  // Two digits are a minimum: 5 gives "05" and 120 hours give "120".
  std::snprintf(text, sizeof text, "%02lu", static_cast<unsigned long>(value));
  return text;
}

std::string Number(std::uint32_t value) { return os::FormatNumber(static_cast<double>(value), 0); }

// Seconds as hours, minutes and seconds.
std::vector<std::string> Clock(std::uint32_t seconds) {
  // 3725 seconds become "01", "02" and "05".
  return {TwoDigits(seconds / 3600), TwoDigits(seconds % 3600 / 60), TwoDigits(seconds % 60)};
}

std::uint32_t Speed(std::uint32_t elapsed, std::uint32_t done) {
  // Whole bytes a second, rounded down; 0 during the first second, when there is nothing to divide
  // by.
  return elapsed ? done / elapsed : 0;
}

// The remaining seconds; a speed of 0 counts its quotient as 0, so that the
// difference wraps to a huge value.
std::uint32_t Remaining(std::uint32_t elapsed, std::uint32_t done, std::uint32_t total) {
  std::uint32_t speed = Speed(elapsed, done);
  // The whole duration at the average speed, less the time already spent. 1000 of 5000 bytes in 10
  // seconds is 100 a second, so 50 - 10 = 40 seconds remain. With nothing done after 5 seconds, 0
  // - 5 wraps to 4294967291, which the callers' limits turn into "unknown".
  return (speed ? total / speed : 0u) - elapsed;
}

std::uint32_t Percent(std::uint32_t part, std::uint32_t whole) {
  // The product needs 64 bits: 50,000,000 * 100 no longer fits in 32. A part beyond the whole
  // stays at 100, and an empty whole counts as 0.
  if (whole == 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{part} * 100 / whole, 100));
}

// Whether a move from `shown` to `now` is less than one per cent of `whole`.
bool BelowOnePercent(std::uint32_t shown, std::uint32_t now, std::uint32_t whole) {
  // The distance counts in both directions. Of a whole of 1000, a move of 9 is below one per cent
  // (900 / 1000 = 0) and a move of 10 is not. `whole` must not be 0; the callers check that first.
  std::uint64_t moved = now > shown ? now - shown : shown - now;
  return moved * 100 / whole == 0;
}

}  // namespace

void ProgressFormats::Load() {
  const SGW32P& sg = TheSettings();
  ProgressFormats english;
  // `format` must hold the English text when this runs, as it is both the starting value for the
  // lookup and what remains when the loaded text has the wrong fields. Hence all formats are reset
  // to English before the first call.
  auto load = [&](std::uint32_t id, std::string* format, const char* field, std::size_t count) {
    std::string text = *format;
    sg.LoadString(id, &text);
    *format = HasOnly(text, field, count) ? text : *format;
  };
  *this = english;
  load(2694, &bytes, "%s", 2);
  // Six fields: Clock gives three for the elapsed time and three for the remaining time. The
  // "unknown" variant has the first three only.
  load(2690, &time, "%02lu", 6);
  load(2691, &timeUnknown, "%02lu", 3);
  load(2692, &speed, "%s", 1);
  load(2693, &speedUnknown, "%s", 0);
}

std::string ProgressTimeLine(const ProgressFormats& formats, std::uint32_t elapsed,
                             std::uint32_t done, std::uint32_t total) {
  const std::uint32_t remaining = Remaining(elapsed, done, total);
  std::vector<std::string> fields = Clock(elapsed);
  // Below 720 minutes, that is up to 43199 seconds, the estimate is shown. Longer ones and wrapped
  // differences take the "unknown" format.
  if (remaining / 60 < 720) {
    std::vector<std::string> left = Clock(remaining);
    fields.insert(fields.end(), left.begin(), left.end());
    return Fill(formats.time, "%02lu", fields);
  }
  return Fill(formats.timeUnknown, "%02lu", fields);
}

std::string ProgressSpeedLine(const ProgressFormats& formats, std::uint32_t elapsed,
                              std::uint32_t done, std::uint32_t total) {
  // The limit here is 60 minutes, not 720. With two hours remaining, the time line still gives an
  // estimate while this line says that the speed is unknown.
  if (Remaining(elapsed, done, total) / 60 < 60)
    return Fill(formats.speed, "%s", {os::FormatNumber(Speed(elapsed, done) / 1024.0, 2)});
  return formats.speedUnknown;
}

// --- the state of the bars and lines ---------------------------------------

void ProgressState::UseSystemBars(bool system) {
  m_nItemBar = system ? IDC_SYSTEM_BAR_ITEM : IDC_BAR_ITEM;
  m_nTotalBar = system ? IDC_SYSTEM_BAR_TOTAL : IDC_BAR_TOTAL;
}

// Clears the counts and the timer but keeps the formats and the choice of bars, which Open sets.
void ProgressState::Reset() {
  m_dwItemTotal = m_dwItemShown = 0;
  m_dwTotal = m_dwDone = m_dwTotalShown = m_dwRestartPoint = 0;
  m_dwStartTick = m_dwAccumulated = 0;
  m_bTiming = false;
}

void ProgressState::ItemPosition(std::uint32_t position, ProgressView* view) {
  // The move is measured from the last position shown, not the last one reported, so small steps
  // add up. Of 1000, positions 4 and 8 are skipped and 12 is shown as 1 per cent.
  if (m_dwItemTotal == 0 || BelowOnePercent(m_dwItemShown, position, m_dwItemTotal)) return;
  m_dwItemShown = position;
  if (!view) return;
  view->SetBar(m_nItemBar, Percent(position, m_dwItemTotal));
  // The item bar starts hidden and appears with the first position worth showing.
  view->Show(m_nItemBar, true);
}

void ProgressState::BytesLine(ProgressView* view, std::uint32_t done, std::uint32_t total,
                              std::string* tip) {
  // A transfer beyond its announced size shows what it has done as the whole.
  std::string line =
      Fill(m_formats.bytes, "%s", {Number(done), Number(done > total ? done : total)});
  if (tip) *tip = line;
  if (view) view->SetText(IDC_BYTES, line);
}

void ProgressState::TimeAndSpeed(ProgressView* view, std::uint32_t now) {
  // The time and speed lines are written only between the timer's start and stop events.
  if (!m_bTiming || !view) return;
  // The unsigned difference stays right when the tick count wraps: from 4294966796 to 500 is 1000
  // milliseconds, so 1 second.
  const std::uint32_t elapsed = (now - m_dwStartTick) / 1000;
  view->SetText(IDC_TIME, ProgressTimeLine(m_formats, elapsed, m_dwDone, m_dwTotal));
  view->SetText(IDC_SPEED, ProgressSpeedLine(m_formats, elapsed, m_dwDone, m_dwTotal));
}

void ProgressState::TotalDisplay(ProgressView* view, std::uint32_t now, std::string* tip,
                                 bool force) {
  // Without a total there is no share to compute, and BelowOnePercent would divide by 0.
  if (m_dwTotal == 0) return;
  // A transfer that reaches its total is always shown.
  if (!force && m_dwDone != m_dwTotal && BelowOnePercent(m_dwTotalShown, m_dwDone, m_dwTotal))
    return;
  m_dwTotalShown = m_dwDone;
  BytesLine(view, m_dwDone, m_dwTotal, tip);
  if (view) {
    view->SetBar(m_nTotalBar, Percent(m_dwDone, m_dwTotal));
    view->Show(m_nTotalBar, true);
  }
  TimeAndSpeed(view, now);
}

void ProgressState::Handle(std::uint32_t event, std::uint32_t value, const char* text,
                           ProgressView* view, std::uint32_t now, std::string* tip) {
  // A std::string must not be built from a null pointer; an event without text gives an empty
  // line.
  const std::string line = text ? text : "";
  switch (event) {
    case kProgressItemStart:
      m_dwItemTotal = value;
      m_dwItemShown = 0;
      if (view) view->SetBar(m_nItemBar, 0);
      break;
    case kProgressItemPosition:
      ItemPosition(value, view);
      break;
    case kProgressItemDone:
      if (view) {
        view->SetBar(m_nItemBar, 100);
        view->Show(m_nItemBar, false);
      }
      break;
    case kProgressStatusText:
      if (view) view->SetText(IDC_STATUS, line);
      // A status event can carry the item's position as well; 0 means that it carries none.
      if (value) ItemPosition(value, view);
      break;
    case kProgressBytesText:
      if (view) view->SetText(IDC_BYTES, line);
      if (tip) *tip = line;
      if (value) {
        m_dwDone = value;
        // The tip pointer is null here so that the caller's own text stays in the tray tip. In the
        // window, the computed byte line replaces that text whenever the total display is redrawn.
        TotalDisplay(view, now, nullptr, false);
      }
      // TotalDisplay may return early on a small move, so the time and speed are refreshed here in
      // any case.
      TimeAndSpeed(view, now);
      break;
    case kProgressTotalStart:
      m_dwTotal = value;
      m_dwDone = m_dwTotalShown = 0;
      BytesLine(view, 0, m_dwTotal, tip);
      if (view) view->SetBar(m_nTotalBar, 0);
      TimeAndSpeed(view, now);
      break;
    case kProgressTotalAdvance:
      // Advances that arrive before a total is announced are dropped, not saved up.
      if (m_dwTotal == 0) break;
      m_dwDone += value;
      TotalDisplay(view, now, tip, false);
      break;
    case kProgressTotalDone:
      // The value is the absolute count, where kProgressTotalAdvance brings an increment.
      m_dwDone = value;
      TotalDisplay(view, now, tip, false);
      break;
    case kProgressTotalComplete:
      if (view) {
        view->SetBar(m_nTotalBar, 100);
        view->Show(m_nTotalBar, false);
      }
      break;
    case kProgressRestartPoint:
      // The whole task's count where this transfer began: a repeated
      // attempt goes back to it.
      m_dwRestartPoint = m_dwDone;
      break;
    case kProgressRestart:
      // With a restart point of 3000 and 5000 done, a repeat that resumes at 500 gives 3500. The
      // display is forced, so that even a step back of less than one per cent is shown.
      m_dwDone = m_dwRestartPoint + value;
      TotalDisplay(view, now, tip, true);
      break;
    case kProgressTimerStart:
      m_dwStartTick = now;
      m_bTiming = true;
      if (view) view->Show(IDC_BYTES, true);
      break;
    case kProgressTimerStop:
      if (m_bTiming) m_dwAccumulated += now - m_dwStartTick;
      m_bTiming = false;
      if (view)
        for (int control : {IDC_BYTES, IDC_TIME, IDC_SPEED}) view->Show(control, false);
      break;
    case kProgressShowControls:
      if (view) {
        // The high bit chooses between showing and hiding, and the low bits name the controls:
        // 0x10000003 shows the byte and time lines, 0x3 hides them.
        const bool show = (value & 0x10000000) != 0;
        const struct {
          std::uint32_t bit;
          int control;
        } controls[] = {{0x1, IDC_BYTES},
                        {0x2, IDC_TIME},
                        {0x4, IDC_SPEED},
                        {0x8, m_nTotalBar},
                        {0x10, m_nItemBar}};
        for (const auto& c : controls)
          if (value & c.bit) view->Show(c.control, show);
      }
      break;
    case kProgressTotalMarqueeOn:
    case kProgressTotalMarqueeOff:
      if (view) view->SetMarquee(m_nTotalBar, event == kProgressTotalMarqueeOn);
      break;
    case kProgressItemMarqueeOn:
    case kProgressItemMarqueeOff:
      if (view) {
        view->SetMarquee(m_nItemBar, event == kProgressItemMarqueeOn);
        // The item bar may still be hidden when its marquee starts. Switching the marquee off
        // leaves the bar visible.
        if (event == kProgressItemMarqueeOn) view->Show(m_nItemBar, true);
      }
      break;
    default:
      break;
  }
}

// --- the window ------------------------------------------------------------

namespace {

// The window's controls, changed from the working thread by window messages.
class DialogView final : public ProgressView {
 public:
  explicit DialogView(os::Dialog& dialog) : m_dialog(dialog) {}
  void SetText(int control, const std::string& text) override {
    m_dialog.SetItemText(control, text);
  }
  void Show(int control, bool shown) override { m_dialog.Show(control, shown); }
  void SetBar(int control, std::uint32_t percent) override {
    m_dialog.SetBarPosition(control, percent);
  }
  void SetMarquee(int control, bool on) override { m_dialog.SetBarMarquee(control, on); }

 private:
  os::Dialog& m_dialog;
};

}  // namespace

// Runs on the window's thread and uses only what Open prepared.
class ProgressWindow::Handler final : public os::DialogHandler {
 public:
  std::string m_strTitle;
  std::string m_strCancel;
  std::string m_strQuestion;
  std::string m_strQuestionCaption;
  // When false, a click requests the cancel at once, without the question.
  bool m_bAsk = true;
  bool m_bRtl = false;
  bool m_bSystemBars = false;
  std::uint32_t m_dwSideLow = 0, m_dwSide = 0;

  void OnInit(os::Dialog& dialog) override {
    dialog.SetIcon(IDI_SETUP);
    dialog.SetTitle(m_strTitle);
    // An empty text leaves the button with the label of its dialog template.
    if (!m_strCancel.empty()) dialog.SetItemText(IDC_CLOSE_CANCEL, m_strCancel);
    if (dialog.HasItem(IDC_SIDE_PICTURE)) dialog.SetBitmap(IDC_SIDE_PICTURE, m_dwSideLow, m_dwSide);
    // The bars of this Windows, bar 1 hidden until an item reports.
    for (int bar : {IDC_BAR_ITEM, IDC_BAR_TOTAL, IDC_SYSTEM_BAR_ITEM, IDC_SYSTEM_BAR_TOTAL}) {
      // With a range of 100, the per cents that ProgressState computes serve directly as bar
      // positions.
      dialog.SetBarRange(bar, 100);
      dialog.Show(bar, false);
    }
    dialog.Show(m_bSystemBars ? IDC_SYSTEM_BAR_TOTAL : IDC_BAR_TOTAL, true);
    dialog.BringToForeground();
  }

  void OnControl(os::Dialog& dialog, int id, os::ControlEvent event, int) override {
    if (event != os::ControlEvent::kClicked || (id != IDC_CLOSE_CANCEL && id != IDC_CLOSE)) return;
    if (m_bAsk) {
      std::uint32_t type = os::kMbYesNo | os::kMbIconQuestion | (m_bRtl ? os::kMbRtlReading : 0);
      int answer = os::MessageBox(dialog.Handle(), m_strQuestion, m_strQuestionCaption, type);
      // A message box that fails returns 0; the default button of that box type then counts as the
      // answer.
      if (answer <= 0) answer = os::DefaultButton(type);
      if (answer != os::kIdYes) {
        // Any answer but Yes also withdraws a request made earlier.
        TheUiState().m_bCancelRequested = false;
        return;
      }
    }
    // Only the request: the work stops at its next event and closes the
    // window itself.
    TheUiState().m_bCancelRequested = true;
  }
};

bool ProgressWindow::IsShown() const {
  // This asks the thread and not m_dwOpenCount, since an open is counted even when no window could
  // be shown.
  return m_thread.CurrentPhase() == os::DialogThread::Phase::kShown;
}

std::uintptr_t ProgressWindow::WindowHandle() {
  return IsShown() ? m_thread.Current().Handle() : 0;
}

void ProgressWindow::Open() {
  SGW32P& sg = TheSettings();
  // Close tests the same two modes, so the other modes neither count opens nor take them back.
  if (sg.m_dwUiMode != UI_GUI && sg.m_dwUiMode != UI_PROGRESS) return;
  if (!IsShown() && os::CanShowDialogs()) {
    // Static because the window's thread goes on using the handler after Open has returned.
    static Handler handler;
    m_pHandler = &handler;
    handler.m_strTitle = sg.m_strProductTitle;
    handler.m_strCancel = "&Cancel";
    sg.LoadString(2103, &handler.m_strCancel);
    handler.m_strQuestion.clear();
    // A quit question set in the UI state takes precedence over the one for the current operation.
    if (!TheUiState().m_strQuitQuestion.empty())
      handler.m_strQuestion = TheUiState().m_strQuitQuestion;
    else
      sg.LoadString(QuitQuestionId(sg.m_dwOperation), &handler.m_strQuestion);
    handler.m_strQuestionCaption = "Question";
    sg.LoadString(2200, &handler.m_strQuestionCaption);
    handler.m_bAsk = sg.m_bAskBeforeQuitting;
    handler.m_bRtl = sg.m_wLanguage == 1025;
    handler.m_bSystemBars = sg.OsIs(OS_XP_OR_LATER);
    handler.m_dwSideLow = sg.m_dwPageHeaderId;
    handler.m_dwSide = sg.m_dwPageSideId;
    // The formats are loaded and the bars chosen before the thread starts, so the first event
    // after opening already finds them.
    ProgressFormats formats;
    formats.Load();
    m_state.SetFormats(formats);
    m_state.UseSystemBars(handler.m_bSystemBars);
    const std::uint32_t id = sg.m_dwUiMode == UI_GUI ? IDD_PROGRESS : IDD_PROGRESS_SMALL;
    const std::uint16_t language = PageLanguage(id, 0);
    LogText(kLogVrb, kLogGeneral, "progress thread start");
    if (language && m_thread.Start(id, language, sg.m_dwParentWindow, handler) == os::kOk) {
      // The wait ends as soon as the thread leaves its starting phase, or after 1000 rounds of 5
      // milliseconds, about five seconds. Work continues without a window if it has not appeared
      // by then.
      for (int i = 0; i < 1000 && m_thread.CurrentPhase() == os::DialogThread::Phase::kStarting;
           ++i)
        os::Sleep(5);
    }
    if (IsShown()) {
      Shown(handler);
    } else {
      LogText(kLogVrb, kLogGeneral, "progress window not shown");
    }
  }
  // Counted even when a window was already there or none could be shown, so that every Open has
  // its matching Close.
  ++m_dwOpenCount;
}

void ProgressWindow::Shown(Handler&) {
  SignalForeground();
  m_thread.Current().NoteWorkEvent(kProgressOpen, 0, {});
}

void ProgressWindow::Close(bool force) {
  const SGW32P& sg = TheSettings();
  if (sg.m_dwUiMode != UI_GUI && sg.m_dwUiMode != UI_PROGRESS) return;
  if (!force) {
    // The test keeps the unsigned count from wrapping below 0. A Close without an Open goes on to
    // the cleanup.
    if (m_dwOpenCount > 0) --m_dwOpenCount;
    if (m_dwOpenCount > 0) return;
  }
  if (IsShown()) {
    m_thread.Current().NoteWorkEvent(force ? kProgressCloseForced : kProgressClose, 0, {});
    // The window's thread ends with its window; one that waits for the
    // user (a question box still open) ends by itself once it is answered.
    if (m_thread.Stop(os::kIdCancel, 3000) != os::kOk)
      LogText(kLogNrm, kLogGeneral, "progress window: its thread has not ended yet");
  }
  // A forced close drops all outstanding opens at once, however deeply they were nested.
  m_dwOpenCount = 0;
  m_state.Reset();
}

void ProgressWindow::Caption(std::uint32_t id, const char* text) {
  std::string caption = text ? text : "";
  // The given text is the starting value, and the string is looked up only for a nonzero id.
  if (id != 0) TheSettings().LoadString(id, &caption);
  // A caption that arrives while no window is shown is not kept for a later one.
  if (IsShown()) m_thread.Current().SetItemText(IDC_CAPTION_LINE, caption);
}

std::int32_t ProgressWindow::OnProgressEvent(std::uint32_t event, std::uint32_t value,
                                             const char* text) {
  switch (event) {
    case kProgressOpen:
      Open();
      break;
    case kProgressClose:
      Close(false);
      break;
    case kProgressCloseForced:
      Close(true);
      break;
    case kProgressCaption:
      Caption(value, text);
      if (IsShown()) m_thread.Current().NoteWorkEvent(event, value, text ? text : "");
      break;
    default: {
      std::string tip;
      if (IsShown()) {
        DialogView view(m_thread.Current());
        m_state.Handle(event, value, text, &view, os::TickCount(), &tip);
        m_thread.Current().NoteWorkEvent(event, value, text ? text : "");
      } else {
        // Without a window the counts still advance and the byte line still reaches the tray tip.
        m_state.Handle(event, value, text, nullptr, os::TickCount(), &tip);
      }
      // An empty tip means that this event produced no byte line, so the tray keeps its previous
      // one.
      if (!tip.empty()) TraySetTip(tip);
      break;
    }
  }
  // Asked after the event: a request made during it counts at once.
  return TheUiState().m_bCancelRequested ? -1 : 0;
}

ProgressWindow& TheProgressWindow() {
  // Built on the first call and shared by all callers, so they count their opens on the same
  // window.
  static ProgressWindow window;
  return window;
}
