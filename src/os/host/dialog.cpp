// Message boxes and dialogs of the emulated machine. Nothing is drawn: a
// message box is recorded and answered as machine.ini says ([Machine]
// MessageBoxAnswer); a dialog is its template held in memory, on which the
// answers of machine.ini's [Pages] act as the user would, and which is
// recorded in the machine database when it closes.
#include "os/dialog.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "os/host/database.h"
#include "os/host/machine.h"
#include "os/host/scripted_dialogs.h"
#include "os/resources.h"
#include "os/system.h"
#include "os/text.h"

namespace os {

// The emulated machine has a screen only when machine.ini names the button
// its user presses ([Machine] MessageBoxAnswer).
bool CanShowWindows() { return host::Machine::Get().Settings().messageBoxAnswer != 0; }

// Every box is recorded, so that a test can see what the user would have been
// told; the answer is the button machine.ini names, 0 (not shown) without one.
int MessageBox(std::uintptr_t, std::string_view text, std::string_view caption,
               std::uint32_t type) {
  // The result is ignored: a box that could not be recorded is still answered. Inside an open
  // transaction the record joins it, and goes if that is rolled back.
  host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    host::Statement insert(db,
                           "INSERT INTO message_boxes(pid, program, caption, text, type) "
                           "VALUES(?, ?, ?, ?, ?)");
    insert.Bind(1, std::int64_t{CurrentProcessId()}).Bind(2, ModulePath());
    insert.Bind(3, caption).Bind(4, text).Bind(5, std::int64_t{type});
    return insert.Run() ? kOk : kErrorRegistryIo;
  });
  // The user's answers in turn, the last one for every box after them.
  static std::size_t shown = 0;
  static std::uint32_t generation = 0;
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  // A new generation of the settings starts the answers again from the first.
  if (generation != settings.generation) {
    generation = settings.generation;
    shown = 0;
  }
  const std::vector<int>& answers = settings.messageBoxAnswers;
  if (answers.empty()) return 0;
  // With answers 6 and 7 the boxes get 6, 7, 7 and so on: `shown` counts on while the index stays
  // at the last answer.
  return answers[std::min(shown++, answers.size() - 1)];
}

// Rows come in the order of recording. On an error while reading, `boxes` keeps the rows read
// before it.
Error ReadMessageBoxes(std::vector<RecordedMessageBox>* boxes) {
  boxes->clear();
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    host::Statement select(
        db, "SELECT pid, program, caption, text, type FROM message_boxes ORDER BY id");
    while (select.Step()) {
      RecordedMessageBox box;
      box.processId = static_cast<std::uint32_t>(select.Int(0));
      box.program = select.Text(1);
      box.caption = select.Text(2);
      box.text = select.Text(3);
      box.type = static_cast<std::uint32_t>(select.Int(4));
      boxes->push_back(std::move(box));
    }
    return select.Failed() ? kErrorRegistryIo : kOk;
  });
}

// --- dialogs ----------------------------------------------------------------

namespace {

// Items lie flat in Control::tree; `parent` is an index into that same vector, -1 for none.
struct TreeItem {
  int parent = -1;
  std::string text;
  TreeCheck check = TreeCheck::kNone;
};

// One type serves all kinds of control, so fields change meaning: for a bar `items` holds the
// range, `selection` the position and `checked` the marquee; for a tree `selection` indexes
// `tree`, not `items`.
struct Control {
  int id = 0;
  // Compared with "check", "radio" and "tree"; other kinds get no treatment of their own.
  std::string kind;
  std::string text;
  std::uint32_t flags = 0;
  bool checked = false;
  bool enabled = true;
  bool shown = true;
  std::vector<std::string> items;
  std::vector<TreeItem> tree;
  int selection = -1;
  Bounds bounds;
};

// One thing the user does, as machine.ini writes it: "click 5052",
// "text 5036=proxy", "select 5033=1", "toggle 5120=3", "focus 5120=3",
// "menu 5000=3", "browse 5035=C:\Folder", and, for a dialog on a thread of
// its own, "event 6" (wait until the work reports that event).
struct Action {
  std::string verb;
  // The control's id, or the event's number when the verb is "event".
  int id = 0;
  std::string argument;
  std::string text;  // as written, for the note of a failure
};

// Splits at semicolons and skips empty pieces. "click 5052; text 5036=a=b" gives two actions, the
// second with id 5036 and argument "a=b", as only the first equals sign divides. An argument
// therefore cannot hold a semicolon.
std::vector<Action> ParseActions(std::string_view answer) {
  std::vector<Action> actions;
  std::size_t start = 0;
  while (start <= answer.size()) {
    std::size_t end = answer.find(';', start);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view piece = answer.substr(start, end - start);
    // The last piece ends at the size, which moves `start` one past it and stops the loop.
    start = end + 1;
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (piece.empty()) continue;
    Action action;
    action.text = std::string(piece);
    std::size_t space = piece.find(' ');
    action.verb = ToLower(piece.substr(0, space));
    if (space != std::string_view::npos) {
      std::string_view rest = piece.substr(space + 1);
      std::size_t eq = rest.find('=');
      // A word that is no number gives id 0.
      action.id = std::atoi(std::string(rest.substr(0, eq)).c_str());
      if (eq != std::string_view::npos) action.argument = std::string(rest.substr(eq + 1));
    }
    actions.push_back(std::move(action));
  }
  return actions;
}

// The answers of the next visit of a template in this process. A visit
// machine.ini gives no answers presses the default button (`defaultButton`,
// 0 for none), as a user who accepts what the dialog proposes.
std::vector<Action> NextVisit(std::uint32_t templateId, int defaultButton) {
  static std::map<std::uint32_t, std::size_t> visits;
  static std::uint32_t generation = 0;
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  // Visits are counted within one generation of the settings, so new settings answer from the
  // first visit again.
  if (generation != settings.generation) {
    generation = settings.generation;
    visits.clear();
  }
  const auto& answers = settings.dialogAnswers;
  // The visit counts even when no answer is found for it. With two answers in machine.ini, visits
  // 0 and 1 take them and visit 2 falls to the default button.
  std::size_t visit = visits[templateId]++;
  auto found = answers.find(templateId);
  if (found != answers.end() && visit < found->second.size()) {
    std::vector<Action> actions = ParseActions(found->second[visit]);
    // An answer without any action in it, such as one of spaces, falls back to the default button
    // too.
    if (!actions.empty()) return actions;
  }
  if (defaultButton == 0) return {};
  return ParseActions("click " + std::to_string(defaultButton));
}

std::string Utf8Ansi(const char16_t* text) { return text ? FromUtf16(text) : std::string(); }

}  // namespace

// What a dialog knows while it runs. Dialog works through a pointer to it, so it has to live as
// long: RunDialog keeps it on the stack, DialogThread in its Impl. Once `ended` is set, Proceed
// starts no further action and `result` stays.
struct Dialog::State {
  std::uint32_t templateId = 0;
  std::uint16_t language = 0;
  std::string title;
  std::vector<Control> controls;
  // Not owned; the caller keeps it alive while actions run.
  DialogHandler* handler = nullptr;
  bool ended = false;
  int result = 0;
  std::string note;
  std::vector<Action> actions;
  // Index of the first action not yet finished.
  std::size_t next = 0;
  std::vector<std::uint32_t> events;  // reported and not yet waited for
  // What the folder browser and a context menu answer next.
  bool hasBrowse = false;
  std::string browse;
  int menuChoice = -1;

  // Null for an unknown id, the first match if an id is repeated. The pointer holds because
  // `controls` does not grow after MakeState.
  Control* Find(int id) {
    for (Control& control : controls)
      if (control.id == id) return &control;
    return nullptr;
  }
  const Control* Find(int id) const { return const_cast<State*>(this)->Find(id); }
};

namespace {

// Ends the dialog as cancelled and notes which answer did not fit, such as "click 99": no such
// control. A dialog that has already ended keeps its result and note.
void Fail(Dialog::State& state, const Action& action, const char* why) {
  if (state.ended) return;
  state.note = "\"" + action.text + "\": " + why;
  state.ended = true;
  state.result = kIdCancel;
}

// Clicks a radio button: it is checked, the others of its group not.
void CheckRadio(Dialog::State& state, Control& clicked) {
  // Looked up by address, so `clicked` has to be an element of state.controls, not a copy.
  auto self = std::find_if(state.controls.begin(), state.controls.end(),
                           [&](const Control& c) { return &c == &clicked; });
  auto first = self;
  while (first != state.controls.begin() && !(first->flags & host::kControlGroup)) --first;
  // A group runs from a control with the group flag up to the next such one. With radio buttons A
  // (flag), B, C and D (flag), a click on C clears A and B, checks C and leaves D. Controls of
  // other kinds in between are passed over.
  for (auto it = first; it != state.controls.end(); ++it) {
    if (it != first && (it->flags & host::kControlGroup)) break;
    if (it->kind == "radio") it->checked = &*it == &clicked;
  }
}

// Carries out one action; false when it waits for an event not reported yet.
bool Perform(Dialog& dialog, Dialog::State& state, const Action& action) {
  // Dealt with before the control lookup, as the id is an event number here.
  if (action.verb == "event") {
    auto seen =
        std::find(state.events.begin(), state.events.end(), static_cast<std::uint32_t>(action.id));
    if (seen == state.events.end()) return false;
    // Events reported before the awaited one are dropped with it: of 2, 4, 6, 7 an "event 6"
    // leaves 7, so a later "event 4" waits for a new report.
    state.events.erase(state.events.begin(), seen + 1);
    return true;
  }
  Control* control = state.Find(action.id);
  // A failed action counts as carried out: true means it waits for nothing, and Proceed stops
  // because Fail has ended the dialog.
  if (!control) return Fail(state, action, "no such control"), true;
  // A user could not reach such a control, so a scripted answer may not either.
  if (!control->shown || !control->enabled) {
    Fail(state, action, !control->shown ? "the control is hidden" : "the control is disabled");
    return true;
  }
  DialogHandler& handler = *state.handler;
  // Without an argument this is 0, so "select 5033" picks the first entry.
  int item = std::atoi(action.argument.c_str());
  if (action.verb == "click" || action.verb == "browse") {
    if (action.verb == "browse") {
      // Holds just while the handler runs; ScriptedBrowserAnswer takes the folder from here when
      // the handler asks for one with this dialog as owner.
      state.hasBrowse = true;
      state.browse = action.argument;
    }
    // The mark changes before the call, so the handler sees the control as the click left it.
    if (control->kind == "check") control->checked = !control->checked;
    if (control->kind == "radio") CheckRadio(state, *control);
    handler.OnControl(dialog, control->id, ControlEvent::kClicked, -1);
    state.hasBrowse = false;
  } else if (action.verb == "text") {
    // This holds for typing; SetItemText may still change the text of such a control.
    if (control->flags & host::kControlReadOnly) return Fail(state, action, "read-only"), true;
    control->text = action.argument;
    handler.OnControl(dialog, control->id, ControlEvent::kTextChanged, -1);
  } else if (action.verb == "select" || action.verb == "focus") {
    // "select" and "focus" do the same: both move the selection and tell the handler. A tree is
    // measured by its own entries, since its `items` stay unused.
    std::size_t count = control->kind == "tree" ? control->tree.size() : control->items.size();
    if (item < 0 || static_cast<std::size_t>(item) >= count)
      return Fail(state, action, "no such entry"), true;
    control->selection = item;
    handler.OnControl(dialog, control->id, ControlEvent::kSelectionChanged, item);
  } else if (action.verb == "toggle") {
    if (item < 0 || static_cast<std::size_t>(item) >= control->tree.size())
      return Fail(state, action, "no such entry"), true;
    // The check mark is not touched; changing it is left to the handler, through SetTreeCheck.
    control->selection = item;
    handler.OnControl(dialog, control->id, ControlEvent::kTreeToggled, item);
  } else if (action.verb == "menu") {
    // PopupMenu reads the choice while the handler runs; afterwards -1 again means that nothing is
    // chosen.
    state.menuChoice = item;
    handler.OnControl(dialog, control->id, ControlEvent::kContextMenu, -1);
    state.menuChoice = -1;
  } else {
    Fail(state, action, "unknown action");
  }
  return true;
}

// Goes on with the answers until the dialog ends, or an answer waits for an
// event of the work.
void Proceed(Dialog& dialog, Dialog::State& state) {
  // `next` moves on after the action is done, so a waiting "event" stays first in line and is
  // tried again at the next NoteWorkEvent.
  while (!state.ended && state.next < state.actions.size()) {
    if (!Perform(dialog, state, state.actions[state.next])) return;
    ++state.next;
  }
}

// The entries of a list or tree, one a line; a line break inside an entry
// (a tile's second line) is written "\n".
std::string Escaped(const std::string& item) {
  // The backslash is escaped as well, so that a real backslash followed by an n stays different
  // from a line break.
  std::string out;
  for (char c : item) {
    if (c == '\\' || c == '\n') out += '\\';
    out += c == '\n' ? 'n' : c;
  }
  return out;
}

// Reverses Escaped: a backslash and an n give a line break, a backslash before another character
// gives that character, and a lone one at the end stays.
std::string Unescaped(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      out += line[++i] == 'n' ? '\n' : line[i];
      continue;
    }
    out += line[i];
  }
  return out;
}

// A tree entry is written as check number, parent index and text, split by bars: check 1 under
// entry 0 with the text Data gives 1|0|Data. The text comes last and so may hold bars itself.
std::string ItemsText(const Control& control) {
  std::string text;
  // A flag rather than a look at `text`: an empty first entry leaves `text` empty and still needs
  // the break after it.
  bool first = true;
  auto add = [&](const std::string& item) {
    if (!first) text += '\n';
    first = false;
    text += Escaped(item);
  };
  if (control.kind == "tree") {
    for (const TreeItem& item : control.tree)
      add(std::to_string(static_cast<int>(item.check)) + "|" + std::to_string(item.parent) + "|" +
          item.text);
    return text;
  }
  for (const std::string& item : control.items) add(item);
  return text;
}

// Dialog and controls are written in one transaction, so outside a wider one a failed row undoes
// them all. The caller is not told of a failure.
void Record(const Dialog::State& state) {
  host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    host::Statement insert(db,
                           "INSERT INTO dialogs(pid, template, language, title, result, note) "
                           "VALUES(?, ?, ?, ?, ?, ?)");
    insert.Bind(1, std::int64_t{CurrentProcessId()}).Bind(2, std::int64_t{state.templateId});
    insert.Bind(3, std::int64_t{state.language}).Bind(4, state.title);
    insert.Bind(5, std::int64_t{state.result}).Bind(6, state.note);
    if (!insert.Run()) return kErrorRegistryIo;
    // Read before the control rows go in, as they need the dialog's id and the next insert may
    // replace it.
    std::int64_t dialog = sqlite3_last_insert_rowid(db);
    // Keeps the template's order, which control ids would not give; ReadDialogs sorts by it.
    std::int64_t position = 0;
    for (const Control& control : state.controls) {
      host::Statement row(db,
                          "INSERT INTO dialog_controls(dialog, position, control, kind, text, "
                          "checked, enabled, shown, items, selection) "
                          "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      row.Bind(1, dialog).Bind(2, position++).Bind(3, std::int64_t{control.id});
      row.Bind(4, control.kind).Bind(5, control.text);
      row.Bind(6, std::int64_t{control.checked}).Bind(7, std::int64_t{control.enabled});
      row.Bind(8, std::int64_t{control.shown}).Bind(9, ItemsText(control));
      row.Bind(10, std::int64_t{control.selection});
      if (!row.Run()) return kErrorRegistryIo;
    }
    return kOk;
  });
}

// A fresh dialog of a template: its controls as the template makes them.
bool MakeState(std::uint32_t id, std::uint16_t language, DialogHandler& handler,
               Dialog::State* state) {
  // An unknown template gives false and leaves `state` untouched.
  const host::DialogResource* resource = host::FindDialogResource(id, language);
  if (!resource) return false;
  state->templateId = id;
  state->language = language;
  state->title = Utf8Ansi(resource->caption);
  state->handler = &handler;
  for (std::size_t i = 0; i < resource->controlCount; ++i) {
    const host::DialogControl& source = resource->controls[i];
    Control control;
    control.id = source.id;
    control.kind = source.kind;
    control.text = Utf8Ansi(source.text);
    control.flags = source.flags;
    // The template marks the exceptions: without the flags a control is enabled and shown.
    control.enabled = !(source.flags & host::kControlDisabled);
    control.shown = !(source.flags & host::kControlHidden);
    state->controls.push_back(std::move(control));
  }
  return true;
}

}  // namespace

std::uint32_t Dialog::TemplateId() const { return m_state->templateId; }
bool Dialog::HasItem(int id) const { return m_state->Find(id) != nullptr; }

// Here and below, an id without a control reads as empty, unchecked, disabled or hidden, and
// setting it does nothing.
std::string Dialog::ItemText(int id) const {
  const Control* control = m_state->Find(id);
  return control ? control->text : std::string();
}

// Text set by code does not reach the handler; a "text" action is what raises kTextChanged.
void Dialog::SetItemText(int id, std::string_view text) {
  if (Control* control = m_state->Find(id)) control->text = std::string(text);
}

bool Dialog::IsChecked(int id) const {
  const Control* control = m_state->Find(id);
  return control && control->checked;
}

void Dialog::SetChecked(int id, bool checked) {
  Control* control = m_state->Find(id);
  if (!control) return;
  // Checking a radio button clears the others of its group; unchecking one touches no other.
  if (checked && control->kind == "radio")
    CheckRadio(*m_state, *control);
  else
    control->checked = checked;
}

bool Dialog::IsEnabled(int id) const {
  const Control* control = m_state->Find(id);
  return control && control->enabled;
}

void Dialog::Enable(int id, bool enabled) {
  if (Control* control = m_state->Find(id)) control->enabled = enabled;
}

bool Dialog::IsShown(int id) const {
  const Control* control = m_state->Find(id);
  return control && control->shown;
}

void Dialog::Show(int id, bool shown) {
  if (Control* control = m_state->Find(id)) control->shown = shown;
}

// Focus, bold type and fitting matter only on a screen, so they leave no trace in the record.
void Dialog::SetFocus(int) {}
void Dialog::SetItemBold(int) {}
void Dialog::FitItemToText(int) {}

// Gives back what SetItemBounds stored. MakeState takes no position from the template, so until
// then it is a default Bounds.
Bounds Dialog::ItemBounds(int id) const {
  const Control* control = m_state->Find(id);
  return control ? control->bounds : Bounds{};
}

void Dialog::SetItemBounds(int id, const Bounds& bounds) {
  if (Control* control = m_state->Find(id)) control->bounds = bounds;
}

Bounds Dialog::ClientBounds() const { return {}; }

void Dialog::ClearList(int id) {
  if (Control* control = m_state->Find(id)) {
    control->items.clear();
    // The selection goes with the entries, as its index would point at nothing.
    control->selection = -1;
  }
}

void Dialog::AddListItem(int id, std::string_view text, std::uint32_t) {
  if (Control* control = m_state->Find(id)) control->items.emplace_back(text);
}

int Dialog::ListCount(int id) const {
  const Control* control = m_state->Find(id);
  return control ? static_cast<int>(control->items.size()) : 0;
}

std::string Dialog::ListItemText(int id, int index) const {
  const Control* control = m_state->Find(id);
  if (!control || index < 0 || static_cast<std::size_t>(index) >= control->items.size()) return {};
  return control->items[static_cast<std::size_t>(index)];
}

int Dialog::ListSelection(int id) const {
  const Control* control = m_state->Find(id);
  return control ? control->selection : -1;
}

void Dialog::SetListSelection(int id, int index) {
  Control* control = m_state->Find(id);
  if (!control) return;
  // An index out of range clears the selection.
  control->selection =
      index >= 0 && static_cast<std::size_t>(index) < control->items.size() ? index : -1;
}

void Dialog::ClearTree(int id) {
  if (Control* control = m_state->Find(id)) {
    control->tree.clear();
    control->selection = -1;
  }
}

// The returned index names the item in later calls and serves as `parent` of its children: the
// first item is 0, and a child added next passes parent 0 and gets 1. Indexes hold until
// ClearTree, since items are not removed singly.
int Dialog::AddTreeItem(int id, int parent, std::string_view text) {
  Control* control = m_state->Find(id);
  if (!control) return -1;
  control->tree.push_back(TreeItem{parent, std::string(text), TreeCheck::kNone});
  return static_cast<int>(control->tree.size()) - 1;
}

void Dialog::SetTreeCheck(int id, int item, TreeCheck check) {
  Control* control = m_state->Find(id);
  if (control && item >= 0 && static_cast<std::size_t>(item) < control->tree.size())
    control->tree[static_cast<std::size_t>(item)].check = check;
}

TreeCheck Dialog::TreeCheckOf(int id, int item) const {
  const Control* control = m_state->Find(id);
  if (control && item >= 0 && static_cast<std::size_t>(item) < control->tree.size())
    return control->tree[static_cast<std::size_t>(item)].check;
  // kNone also stands for an unknown control or item.
  return TreeCheck::kNone;
}

void Dialog::ExpandTreeItem(int, int) {}

int Dialog::TreeSelection(int id) const {
  const Control* control = m_state->Find(id);
  return control ? control->selection : -1;
}

void Dialog::SelectTreeItem(int id, int item) {
  if (Control* control = m_state->Find(id)) control->selection = item;
}

// A bar's text is what a screen would show of it: its position and range.
void Dialog::SetBarRange(int id, std::uint32_t range) {
  if (Control* control = m_state->Find(id)) {
    // A range of 200 is kept as the single entry "200", and the position goes back to 0.
    control->items = {std::to_string(range)};
    control->selection = 0;
  }
}

void Dialog::SetBarPosition(int id, std::uint32_t position) {
  // Here `selection` is a position, not an index, so it is not held against `items`.
  if (Control* control = m_state->Find(id)) control->selection = static_cast<int>(position);
}

void Dialog::SetBarMarquee(int id, bool on) {
  if (Control* control = m_state->Find(id)) control->checked = on;
}

// The high-colour id is what the record shows, as "bitmap 140" for 140; the other id is ignored.
void Dialog::SetBitmap(int id, std::uint32_t, std::uint32_t highColourId) {
  if (Control* control = m_state->Find(id))
    control->text = "bitmap " + std::to_string(highColourId);
}

void Dialog::SetIcon(std::uint32_t) {}
void Dialog::SetTitle(std::string_view title) { m_state->title = std::string(title); }
std::string Dialog::Title() const { return m_state->title; }

// The RTF source takes the place of the text, so ItemText and the record give the markup.
void Dialog::SetRichText(int id, std::string_view rtf) { SetItemText(id, rtf); }
void Dialog::ScrollToEnd(int) {}

// Shows nothing: it answers with the number of the running "menu" action, and with -1 outside one
// or when no entry has that number.
int Dialog::PopupMenu(const std::vector<std::string>& entries) {
  int choice = m_state->menuChoice;
  return choice >= 0 && static_cast<std::size_t>(choice) < entries.size() ? choice : -1;
}

void Dialog::BringToForeground() {}
// The state's address, which ScriptedBrowserAnswer turns back into a pointer; it holds only while
// the state lives.
std::uintptr_t Dialog::Handle() const { return reinterpret_cast<std::uintptr_t>(m_state); }

// The first result wins; later calls change nothing. This only marks the end, and the record is
// written by RunDialog or DialogThread::Stop.
void Dialog::End(int result) {
  if (m_state->ended) return;
  m_state->ended = true;
  m_state->result = result;
}

void Dialog::NoteWorkEvent(std::uint32_t event, std::uint32_t value, std::string_view text) {
  // Recorded whether or not an action waits for the event, even after the dialog has ended.
  host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    host::Statement insert(
        db, "INSERT INTO progress_events(pid, event, value, text) VALUES(?, ?, ?, ?)");
    insert.Bind(1, std::int64_t{CurrentProcessId()}).Bind(2, std::int64_t{event});
    insert.Bind(3, std::int64_t{value}).Bind(4, text);
    return insert.Run() ? kOk : kErrorRegistryIo;
  });
  // Queued before Proceed, so that an action waiting for this very event finds it.
  m_state->events.push_back(event);
  Proceed(*this, *m_state);
}

bool HasDialogTemplate(std::uint32_t id, std::uint16_t language) {
  return host::FindDialogResource(id, language) != nullptr;
}

bool CanShowDialogs() { return host::Machine::Get().Settings().showsDialogs; }

// Plays the whole dialog before it returns. The two early returns leave no record and use up no
// visit of the template.
int RunDialog(std::uint32_t id, std::uint16_t language, std::uintptr_t, DialogHandler& handler) {
  if (!HasDialogTemplate(id, language)) return kDialogNoTemplate;
  if (!CanShowDialogs()) return kDialogNotShown;
  Dialog::State state;
  MakeState(id, language, handler, &state);
  Dialog dialog(&state);
  // Comes before the answers, so that they meet the lists and states the handler sets up.
  handler.OnInit(dialog);
  // Of several buttons flagged as default the last one counts; 0 means there is none.
  int defaultButton = 0;
  for (const Control& control : state.controls)
    if (control.flags & host::kControlDefault) defaultButton = control.id;
  state.actions = NextVisit(id, defaultButton);
  Proceed(dialog, state);
  if (!state.ended) {
    // A user who has done all machine.ini says leaves the dialog with
    // Cancel; the note tells the test which dialog waited for more.
    state.note = state.next < state.actions.size()
                     ? "waits for \"" + state.actions[state.next].text + "\""
                     : "no answer closed the dialog";
    state.ended = true;
    state.result = kIdCancel;
  }
  // Written after the end, so it holds each control as the dialog left it.
  Record(state);
  return state.result;
}

// --- a dialog on a thread of its own: on the emulated machine the calling
// thread's, acting on the answers as the events they wait for come ---------

struct DialogThread::Impl {
  // Declared before `dialog`, which points to it, so it is made first and destroyed last.
  Dialog::State state;
  Dialog dialog{&state};
  Phase phase = Phase::kIdle;
};

DialogThread::~DialogThread() {
  // A dialog still standing at kShown is stopped first, which records it before its state goes.
  if (m_impl && m_impl->phase == Phase::kShown) (void)Stop(kIdCancel, 0);
  delete m_impl;
}

Error DialogThread::Start(std::uint32_t id, std::uint16_t language, std::uintptr_t,
                          DialogHandler& handler) {
  // A second Start replaces the earlier dialog.
  delete m_impl;
  m_impl = new Impl;
  // A dialog that cannot be shown is no error: the caller gets kOk and sees the phase kEnded.
  if (!CanShowDialogs() || !MakeState(id, language, handler, &m_impl->state)) {
    m_impl->phase = Phase::kEnded;
    return kOk;
  }
  m_impl->phase = Phase::kStarting;
  handler.OnInit(m_impl->dialog);
  m_impl->phase = Phase::kShown;
  // No default button is passed, so without answers the dialog stays open until code ends it.
  m_impl->state.actions = NextVisit(id, 0);
  // Goes as far as the first event still awaited; NoteWorkEvent takes it further.
  Proceed(m_impl->dialog, m_impl->state);
  return kOk;
}

DialogThread::Phase DialogThread::CurrentPhase() const {
  if (!m_impl) return Phase::kIdle;
  // A dialog the answers closed has ended its thread.
  if (m_impl->phase == Phase::kShown && m_impl->state.ended) return Phase::kEnded;
  return m_impl->phase;
}

// Needs an earlier Start, which makes m_impl.
Dialog& DialogThread::Current() { return m_impl->dialog; }

Error DialogThread::Stop(int result, std::uint32_t) {
  // Asks the stored phase, not CurrentPhase: a dialog closed by its answers still stands at kShown
  // here and so gets its record, with End leaving its own result in place. A second Stop does
  // nothing.
  if (!m_impl || m_impl->phase != Phase::kShown) return kOk;
  m_impl->dialog.End(result);
  Record(m_impl->state);
  m_impl->phase = Phase::kEnded;
  return kOk;
}

const RecordedControl* RecordedDialog::Control(int id) const {
  for (const RecordedControl& control : controls)
    if (control.id == id) return &control;
  return nullptr;
}

Error ReadDialogs(std::vector<RecordedDialog>* dialogs) {
  dialogs->clear();
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    host::Statement select(
        db, "SELECT id, pid, template, language, title, result, note FROM dialogs ORDER BY id");
    // Runs in step with `dialogs`: ids[i] is the row whose controls go to entry i.
    std::vector<std::int64_t> ids;
    while (select.Step()) {
      RecordedDialog dialog;
      ids.push_back(select.Int(0));
      dialog.processId = static_cast<std::uint32_t>(select.Int(1));
      dialog.templateId = static_cast<std::uint32_t>(select.Int(2));
      dialog.language = static_cast<std::uint16_t>(select.Int(3));
      dialog.title = select.Text(4);
      dialog.result = static_cast<int>(select.Int(5));
      dialog.note = select.Text(6);
      dialogs->push_back(std::move(dialog));
    }
    if (select.Failed()) return kErrorRegistryIo;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The text is the same each time round, so the kept statement is used again instead of being
      // compiled anew.
      host::Statement rows(db,
                           "SELECT control, kind, text, checked, enabled, shown, items, selection "
                           "FROM dialog_controls WHERE dialog = ? ORDER BY position");
      rows.Bind(1, ids[i]);
      while (rows.Step()) {
        RecordedControl control;
        control.id = static_cast<int>(rows.Int(0));
        control.kind = rows.Text(1);
        control.text = rows.Text(2);
        control.checked = rows.Int(3) != 0;
        control.enabled = rows.Int(4) != 0;
        control.shown = rows.Int(5) != 0;
        std::string items = rows.Text(6);
        // An empty text gives no entries, while an empty line between breaks gives an empty one.
        // For "a", a break and "b" the cuts start at 0 and 2; then `start` is 4, past the size of
        // 3, and the loop ends.
        for (std::size_t start = 0; !items.empty() && start <= items.size();) {
          std::size_t end = items.find('\n', start);
          if (end == std::string::npos) end = items.size();
          // Unescaped only after the cut, as a break inside an entry would otherwise split it.
          control.items.push_back(Unescaped(items.substr(start, end - start)));
          start = end + 1;
        }
        control.selection = static_cast<int>(rows.Int(7));
        (*dialogs)[i].controls.push_back(std::move(control));
      }
      if (rows.Failed()) return kErrorRegistryIo;
    }
    return kOk;
  });
}

// Events of all the machine's processes in the order of recording, not just those of the caller.
Error ReadProgressEvents(std::vector<RecordedProgressEvent>* events) {
  events->clear();
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    host::Statement select(db, "SELECT pid, event, value, text FROM progress_events ORDER BY id");
    while (select.Step()) {
      RecordedProgressEvent event;
      event.processId = static_cast<std::uint32_t>(select.Int(0));
      event.event = static_cast<std::uint32_t>(select.Int(1));
      event.value = static_cast<std::uint32_t>(select.Int(2));
      event.text = select.Text(3);
      events->push_back(std::move(event));
    }
    return select.Failed() ? kErrorRegistryIo : kOk;
  });
}

// --- the shell's other windows ----------------------------------------------

namespace host {

bool ScriptedBrowserAnswer(std::uintptr_t owner, std::string* chosen) {
  // The dialog whose answer pressed the button tells what the user picks.
  auto* state = reinterpret_cast<Dialog::State*>(owner);
  // A zero owner, or a dialog not in the middle of a "browse" action, gives false and leaves
  // `chosen` alone. Any other owner has to come from Dialog::Handle.
  if (!state || !state->hasBrowse) return false;
  *chosen = state->browse;
  return true;
}

}  // namespace host

Error SetClipboard(std::uintptr_t, std::string_view text, std::string_view rtf) {
  return host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    // The fixed id 1 keeps a single row, so each call replaces text and RTF together.
    host::Statement insert(db, "INSERT OR REPLACE INTO clipboard(id, text, rtf) VALUES(1, ?, ?)");
    insert.Bind(1, text).Bind(2, rtf);
    return insert.Run() ? kOk : kErrorRegistryIo;
  });
}

Error ReadClipboard(std::string* text, std::string* rtf) {
  text->clear();
  rtf->clear();
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    // Before the first SetClipboard there is no row, which leaves both strings empty and still
    // gives kOk.
    host::Statement select(db, "SELECT text, rtf FROM clipboard WHERE id = 1");
    if (select.Step()) {
      *text = select.Text(0);
      *rtf = select.Text(1);
    }
    return select.Failed() ? kErrorRegistryIo : kOk;
  });
}

// No windows exist here, so this and the calls below have nothing to act on.
std::uintptr_t ActiveWindow() { return 0; }

void SetUiLocale(std::uint16_t) {}
void InitWindowClasses() {}

bool PostQuitToWindowClass(std::string_view, std::uintptr_t, std::intptr_t) { return false; }

}  // namespace os
