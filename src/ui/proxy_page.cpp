#include "ui/proxy_page.h"

#include <cstdlib>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "net/downloader.h"
#include "net/server_definitions.h"
#include "net/zuzaza.h"
#include "os/file.h"
#include "settings/progress.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/control_ids.h"
#include "ui/message_box.h"
#include "ui/page.h"
#include "ui/pages.h"
#include "ui/ui_state.h"
#include "winops/base/path.h"

namespace {

constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

// Whether the page offers the Internet Explorer settings: only where the
// client can reach the servers through them, which takes the system HTTP
// library.
bool IeSettingsOffered() { return Zuzaza::WininetAvailable(); }

std::string Text(std::uint32_t id, const char* fallback) {
  std::string text = fallback;
  TheSettings().LoadString(id, &text);
  return text;
}

// The test's client reports to the run's progress display.
class RunSink final : public ProgressSink {
 public:
  std::int32_t OnProgressEvent(std::uint32_t event, std::uint32_t value,
                               const char* text) override {
    return ::OnProgressEvent(event, value, text);
  }
};

void ShowEnableStates(os::Dialog& page) {
  const bool specify = page.IsChecked(IDC_PROXY_SPECIFY);
  const bool socks = page.ListSelection(IDC_PROXY_TYPE) == 1;
  for (int id : {IDC_PROXY_TYPE_LABEL, IDC_PROXY_TYPE, IDC_PROXY_ADDRESS_LABEL, IDC_PROXY_ADDRESS,
                 IDC_PROXY_PORT_LABEL, IDC_PROXY_PORT})
    page.Enable(id, specify);
  page.Enable(IDC_PROXY_AUTH, specify && !socks);
  page.Enable(IDC_PROXY_AUTH_LABEL, specify && !socks);
  // The user and password go to a SOCKS proxy as its user id too.
  const bool credentials = specify && page.ListSelection(IDC_PROXY_AUTH) > 0;
  for (int id :
       {IDC_PROXY_USER_LABEL, IDC_PROXY_USER, IDC_PROXY_PASSWORD_LABEL, IDC_PROXY_PASSWORD})
    page.Enable(id, credentials);
}

class ProxyPage final : public WizardPage {
 public:
  ProxyPage(bool inWizard, bool ownOperation)
      : WizardPage(IDD_PROXY), m_bInWizard(inWizard), m_bOwnOperation(ownOperation) {}

 private:
  void InitPage(os::Dialog& page) override {
    Zuzaza& http = TheDownloader().Http();
    page.Show(IDC_BACK, false);
    page.Enable(IDC_PROXY_DIRECT, !http.ProxyAuthDemanded());
    page.Enable(IDC_PROXY_AUTO, IeSettingsOffered());
    page.ClearList(IDC_PROXY_TYPE);
    page.AddListItem(IDC_PROXY_TYPE, "HTTP");
    page.AddListItem(IDC_PROXY_TYPE, "SOCKS v4");
    page.ClearList(IDC_PROXY_AUTH);
    page.AddListItem(IDC_PROXY_AUTH, Text(2424, "No authentication"));
    page.AddListItem(IDC_PROXY_AUTH, Text(2425, "Basic authentication (plaintext)"));
    page.AddListItem(IDC_PROXY_AUTH, Text(2426, "Windows integrated authentication (NTLM)"));
    std::int32_t access = kAccessUndecided;
    std::string host, user, password;
    std::uint32_t port = 0;
    http.GetProxy(&access, &host, &port);
    http.GetProxyCredentials(&user, &password);
    if (access == kAccessUndecided)
      access = IeSettingsOffered() ? kAccessIeSettings : kAccessDirect;
    page.SetChecked(access == kAccessDirect       ? IDC_PROXY_DIRECT
                    : access == kAccessIeSettings ? IDC_PROXY_AUTO
                                                  : IDC_PROXY_SPECIFY,
                    true);
    page.SetListSelection(IDC_PROXY_TYPE, access == kAccessSocks ? 1 : 0);
    page.SetItemText(IDC_PROXY_ADDRESS, host);
    page.SetItemText(IDC_PROXY_PORT, port ? std::to_string(port) : std::string());
    page.SetListSelection(IDC_PROXY_AUTH, user.empty() ? 0 : http.Ntlm() ? 2 : 1);
    page.SetItemText(IDC_PROXY_USER, user);
    page.SetItemText(IDC_PROXY_PASSWORD, password);
    if (!m_bInWizard) page.SetItemText(IDC_NEXT, Text(2106, "OK"));
    ShowEnableStates(page);
  }

  bool OnPageControl(os::Dialog& page, int id, os::ControlEvent event, int) override {
    switch (id) {
      case IDC_PROXY_DIRECT:
      case IDC_PROXY_AUTO:
      case IDC_PROXY_SPECIFY:
      case IDC_PROXY_TYPE:
      case IDC_PROXY_AUTH:
        ShowEnableStates(page);
        return true;
      case IDC_PROXY_TEST:
        if (event == os::ControlEvent::kClicked) TestConnection(page);
        return true;
      default:
        return false;
    }
  }

  bool OnNext(os::Dialog& page) override { return ApplyProxyPage(page, TheDownloader().Http()); }

  bool OnCancel(os::Dialog& page, int id) override {
    // The operation of its own only edits the settings: its Cancel asks
    // nothing.
    if (m_bOwnOperation) return true;
    return WizardPage::OnCancel(page, id);
  }

  bool m_bInWizard;
  bool m_bOwnOperation;
};

}  // namespace

ProxyEntries ReadProxyPage(const os::Dialog& page) {
  ProxyEntries entries;
  entries.choice = page.IsChecked(IDC_PROXY_SPECIFY) ? ProxyEntries::kSpecify
                   : page.IsChecked(IDC_PROXY_AUTO)  ? ProxyEntries::kAutoDetect
                                                     : ProxyEntries::kDirect;
  entries.socks = page.ListSelection(IDC_PROXY_TYPE) == 1;
  entries.address = page.ItemText(IDC_PROXY_ADDRESS);
  entries.port = page.ItemText(IDC_PROXY_PORT);
  int authentication = page.ListSelection(IDC_PROXY_AUTH);
  entries.authentication = authentication == 2   ? ProxyEntries::kNtlm
                           : authentication == 1 ? ProxyEntries::kBasic
                                                 : ProxyEntries::kNone;
  entries.user = page.ItemText(IDC_PROXY_USER);
  entries.password = page.ItemText(IDC_PROXY_PASSWORD);
  return entries;
}

bool ApplyProxyEntries(const ProxyEntries& entries, Zuzaza& target) {
  const bool credentials =
      entries.choice == ProxyEntries::kSpecify && entries.authentication != ProxyEntries::kNone;
  if (credentials) {
    std::uint32_t problem = 0;
    if (entries.user.empty())
      problem = 2276;
    else if (entries.authentication == ProxyEntries::kNtlm &&
             entries.user.find('\\') == std::string::npos)
      problem = 2277;
    if (problem) {
      ShowMessageById(problem, 2250, os::kMbOk | os::kMbIconWarning, kMessageInteractiveOnly);
      return false;
    }
  }
  target.SetNtlm(credentials && entries.authentication == ProxyEntries::kNtlm);
  switch (entries.choice) {
    case ProxyEntries::kDirect:
      // No proxy, no proxy credentials kept for one.
      target.SetProxyCredentials({}, {});
      target.SetProxy(kAccessDirect, {}, 0);
      return true;
    case ProxyEntries::kAutoDetect:
      target.SetProxy(kAccessIeSettings, {}, 0);
      return true;
    case ProxyEntries::kSpecify:
      break;
  }
  // A port that is no number is 0, the type's default port.
  const auto port = static_cast<std::uint32_t>(std::strtoul(entries.port.c_str(), nullptr, 10));
  if (credentials)
    target.SetProxyCredentials(entries.user, entries.password);
  else
    target.SetProxyCredentials({}, {});
  target.SetProxy(entries.socks ? kAccessSocks : kAccessHttpProxy, entries.address, port);
  return true;
}

bool ApplyProxyPage(const os::Dialog& page, Zuzaza& target) {
  return ApplyProxyEntries(ReadProxyPage(page), target);
}

void TestConnection(const os::Dialog& page) { (void)TestProxyEntries(ReadProxyPage(page)); }

bool TestProxyEntries(const ProxyEntries& entries) {
  SGW32P& sg = TheSettings();
  LogText(kLogVrb, kLogInternet, "Connection test");
  RunSink sink;
  // What the run has counted and where it last fetched from stay the run's.
  Zuzaza http(sink, TransferScope::kPrivate);
  ServerDefinitions servers;
  // Entries the page refuses are told; the test goes on with the rest.
  (void)ApplyProxyEntries(entries, http);

  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressCaption, 0, "");
  OnProgressEvent(kProgressCaption, 2303);
  OnProgressEvent(kProgressItemMarqueeOn);

  const std::string folder = sg.ExpandPath(sg.m_bAlreadyInstalled ? "%SETUPPATH%" : "%TEMP%");
  servers.SetDefinitionFile(kServerMain, JoinPath(folder, "servers.def"));
  servers.SetDefinitionFile(kServerMirror, {});
  servers.SetPriorities("main");
  servers.SetHostFilter(sg.m_bServersByDns, sg.m_bServersByIp);
  servers.LoadDefinitions(kEditionCode);
  const std::string probe = sg.ExpandPath("%TEMP%", "conntest.tmp");
  bool connected = false;
  for (bool selected = servers.SelectNext(true, kUrlDownload); selected;
       selected = servers.SelectNext(true, kUrlDownload)) {
    std::uint32_t result =
        http.FetchFile(probe, servers.CurrentUrlFor("servers.def.stamp"), kUnknownSize);
    (void)os::DeleteFile(probe);
    if (result == 0) {
      connected = true;
      break;
    }
    if (result == kResultCancelled) {
      TheUiState().m_bCancelRequested = false;
      break;
    }
    servers.InvalidateCurrent();
  }

  OnProgressEvent(kProgressItemMarqueeOff);
  OnProgressEvent(kProgressClose);
  LogMessage(kLogVrb, kLogInternet, "Connection test: %s",
             connected ? "connected" : "no server reached");
  if (connected)
    ShowMessageById(2302, 2300, os::kMbOk | os::kMbIconInformation, kMessageInteractiveOnly);
  else
    ShowMessageById(2257, 2250, os::kMbOk | os::kMbIconWarning, kMessageInteractiveOnly);
  return connected;
}

std::uint32_t ShowProxyPage(bool inWizard) {
  const SGW32P& sg = TheSettings();
  // Outside the interactive mode the settings stay as they are; a page of
  // its own that is not shown changes nothing either.
  if (sg.m_dwUiMode != UI_GUI) return inWizard ? kPageNext : kPageCancelled;
  ProxyPage page(inWizard, sg.m_dwOperation == INST_OP_PROXYDLG);
  std::uint32_t result = page.Show();
  if (result == kPageNotShown) return inWizard ? kPageNext : kPageCancelled;
  return result;
}
