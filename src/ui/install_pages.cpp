// The first pages of an installation: the language, the welcome, the read-me
// and the agreement, the proxy settings for an installation from the
// Internet, and the destination folder with its checks.
#include <string>
#include <vector>

#include "log/setup_log.h"
#include "os/file.h"
#include "os/resources.h"
#include "os/text.h"
#include "product/product.h"
#include "settings/settings_record.h"
#include "ui/control_ids.h"
#include "ui/message_box.h"
#include "ui/page.h"
#include "ui/pages.h"
#include "ui/ui_language.h"
#include "winops/base/path.h"
#include "winops/install_folder.h"

namespace {

// The languages of the language page, in its order, with their own names.
struct LanguageChoice {
  std::uint16_t id;
  const char* name;
};
constexpr LanguageChoice kLanguages[] = {
    {1029, "Cesky"},
    {1051, "Slovensky"},
    {1025, "Arabic"},
    {1026, "Bulgarian"},
    {1027, "Catalan"},
    {2052, "Chinese (simplified)"},
    {1028, "Chinese (traditional)"},
    {1050, "Croatian"},
    {1030, "Danish"},
    {1043, "Dutch"},
    {1035, "Finnish"},
    {1036, "French"},
    {1031, "German"},
    {1032, "Greek"},
    {1038, "Hungarian"},
    {1040, "Italian"},
    {1041, "Japanese"},
    {1042, "Korean"},
    {1071, "Macedonian"},
    {1086, "Malaysian"},
    {1044, "Norwegian"},
    {1045, "Polish"},
    {1046, "Portuguese (Brazilian)"},
    {2070, "Portuguese (Portugal)"},
    {1048, "Romanian"},
    {1049, "Russian"},
    {2074, "Serbian"},
    {1060, "Slovenian"},
    {3082, "Spanish"},
    {1053, "Swedish"},
    {1055, "Turkish"},
    {1033, "English"},
};

// A language is offered while one of its components may still be chosen.
std::vector<LanguageChoice> OfferedLanguages() {
  const Product& product = TheProduct();
  const auto components = ComponentTable();
  std::vector<LanguageChoice> offered;
  for (const LanguageChoice& language : kLanguages) {
    for (std::uint32_t c = 0; c < components.size(); ++c) {
      if (components[c].m_wLanguage == language.id && !product.m_excluded.Test(c)) {
        offered.push_back(language);
        break;
      }
    }
  }
  return offered;
}

class LanguagePage final : public WizardPage {
 public:
  LanguagePage() : WizardPage(IDD_LANGUAGE), m_languages(OfferedLanguages()) {}
  std::uint16_t Chosen() const { return m_wChosen; }

 private:
  void InitPage(os::Dialog& page) override {
    const std::uint16_t current = TheSettings().m_wLanguage;
    page.ClearList(IDC_LANGUAGE_LIST);
    int selected = 0;
    for (std::size_t i = 0; i < m_languages.size(); ++i) {
      page.AddListItem(IDC_LANGUAGE_LIST, m_languages[i].name);
      if (m_languages[i].id == current) selected = static_cast<int>(i);
    }
    page.SetListSelection(IDC_LANGUAGE_LIST, selected);
    // Nothing to choose: the page goes on by itself.
    if (m_languages.size() < 2 && OnNext(page)) page.End(kPageNext);
  }

  bool OnNext(os::Dialog& page) override {
    int index = page.ListSelection(IDC_LANGUAGE_LIST);
    if (index >= 0 && static_cast<std::size_t>(index) < m_languages.size())
      m_wChosen = m_languages[static_cast<std::size_t>(index)].id;
    return true;
  }

  std::vector<LanguageChoice> m_languages;
  std::uint16_t m_wChosen = 0;
};

// A data resource's text in the language, else in English.
std::string DocumentText(std::uint32_t id) {
  std::string data;
  if (!os::LoadDataResource(id, TheSettings().m_wLanguage, &data))
    os::LoadDataResource(id, 1033, &data);
  std::size_t end = data.find('\0');
  if (end != std::string::npos) data.resize(end);
  return data;
}

class DocumentPage final : public WizardPage {
 public:
  DocumentPage(std::uint32_t templateId, std::uint32_t documentId, bool* agreed)
      : WizardPage(templateId), m_dwDocument(documentId), m_pbAgreed(agreed) {}

 private:
  void InitPage(os::Dialog& page) override {
    page.SetItemText(IDC_DOCUMENT, DocumentText(m_dwDocument));
    if (!m_pbAgreed) return;
    page.SetChecked(*m_pbAgreed ? IDC_AGREE : IDC_DISAGREE, true);
    page.Enable(IDC_NEXT, *m_pbAgreed);
  }

  bool OnPageControl(os::Dialog& page, int id, os::ControlEvent, int) override {
    if (!m_pbAgreed || (id != IDC_AGREE && id != IDC_DISAGREE)) return false;
    // The choice is kept for the next visit of the page in this run.
    *m_pbAgreed = page.IsChecked(IDC_AGREE);
    page.Enable(IDC_NEXT, *m_pbAgreed);
    return true;
  }

  bool OnNext(os::Dialog& page) override { return !m_pbAgreed || page.IsChecked(IDC_AGREE); }

  std::uint32_t m_dwDocument;
  bool* m_pbAgreed;
};

class DestinationPage final : public WizardPage {
 public:
  explicit DestinationPage(DestinationRequest& request)
      : WizardPage(IDD_DESTINATION), m_request(request) {}

 private:
  void InitPage(os::Dialog& page) override {
    const SGW32P& sg = TheSettings();
    std::string label, caption;
    if (m_request.labelId) sg.LoadString(m_request.labelId, &label);
    page.SetItemText(IDC_FOLDER_LABEL, label);
    if (m_request.captionId && sg.LoadString(m_request.captionId, &caption) > 1)
      page.SetItemText(IDC_CAPTION_LINE, caption);
    page.SetItemText(IDC_FOLDER, m_request.folder);
  }

  bool OnPageControl(os::Dialog& page, int id, os::ControlEvent event, int) override {
    if (id != IDC_BROWSE || event != os::ControlEvent::kClicked) return false;
    if (m_request.fixed) {
      page.SetItemText(IDC_FOLDER, m_request.folder);
      return true;
    }
    const SGW32P& sg = TheSettings();
    std::string caption, title, chosen;
    sg.LoadString(m_request.captionId, &caption);
    sg.LoadString(m_request.browseTitleId, &title);
    if (BrowseForFolder(page.Handle(), caption, title, &chosen, false, page.ItemText(IDC_FOLDER)))
      page.SetItemText(IDC_FOLDER, chosen);
    return true;
  }

  bool OnNext(os::Dialog& page) override {
    std::string folder = m_request.fixed ? m_request.folder : page.ItemText(IDC_FOLDER);
    bool exists = false;
    if (!m_request.requiredFile.empty())
      exists = !m_request.mustExist || os::PathExists(JoinPath(folder, m_request.requiredFile));
    else if (m_request.mustExist)
      exists = os::DirectoryExists(folder);
    else
      exists = !folder.empty() && os::DirectoryExists(PathRoot(folder));
    if (!exists) {
      ShowMessageById(2251, 2250, os::kMbOk | os::kMbIconError, kMessageInteractiveOnly);
      page.SetFocus(IDC_FOLDER);
      return false;
    }
    LogMessage(kLogVrb, kLogGeneral, "Destination folder: %s", folder.c_str());
    m_request.folder = folder;
    return true;
  }

  DestinationRequest& m_request;
};

// Whether a folder exists and holds anything.
bool HoldsFiles(const std::string& folder) {
  std::vector<os::FindData> entries;
  if (os::FindFiles(JoinPath(folder, "*.*"), &entries) != os::kOk) return false;
  for (const os::FindData& entry : entries)
    if (entry.name != "." && entry.name != "..") return true;
  return false;
}

// The checks of the installation folder once its page is left forward:
// false when the page is to be shown again with the default folder.
bool InstallFolderAccepted(std::string* folder, const std::string& defaultFolder) {
  *folder = NormalizePathSeparators(*folder);
  if (!IsValidInstallFolder(*folder)) {
    ShowMessageById(2256, 2250, os::kMbOk | os::kMbIconWarning, kMessageInteractiveOnly);
    return false;
  }
  if (os::DirectoryExists(*folder) && !os::EqualsNoCase(*folder, defaultFolder) &&
      HoldsFiles(*folder)) {
    std::string question;
    TheSettings().LoadString(2212, &question);
    std::size_t slot = question.find("%s");
    if (slot != std::string::npos) question.replace(slot, 2, *folder);
    std::string caption = "Question";
    TheSettings().LoadString(2200, &caption);
    if (ShowMessage(question, caption, os::kMbYesNo | os::kMbIconWarning,
                    kMessageInteractiveOnly) == os::kIdNo)
      return false;
  }
  return true;
}

}  // namespace

std::uint32_t ShowLanguagePage() {
  SGW32P& sg = TheSettings();
  if (sg.m_dwUiMode != UI_GUI) {
    InitUiLanguage();
    return kPageNext;
  }
  LanguagePage page;
  std::uint32_t result = page.Show();
  if (result == kPageNotShown) result = kPageNext;
  if (result == kPageNext) {
    if (page.Chosen()) sg.m_wLanguage = page.Chosen();
    InitUiLanguage();
  }
  return result;
}

std::uint32_t ShowDestinationPage(DestinationRequest& request) {
  if (TheSettings().m_dwUiMode != UI_GUI) return kPageNext;
  DestinationPage page(request);
  return page.Show();
}

std::uint32_t ShowWelcomeToDestinationPages(std::uint32_t startPage) {
  SGW32P& sg = TheSettings();
  enum Step { kWelcome, kReadme, kAgreement, kProxy, kDestination };
  std::vector<Step> steps = {kWelcome, kReadme, kAgreement};
  if (sg.m_dwDldSrc == DLDSRC_INET) steps.push_back(kProxy);
  steps.push_back(kDestination);
  static bool agreed = false;
  const std::string defaultFolder = sg.ExpandPath("%PRGFILES%\\Merak Software\\Vorda4");
  std::size_t step = startPage == kPageDestination ? steps.size() - 1 : 0;
  while (sg.m_dwUiMode == UI_GUI) {
    std::uint32_t result = kPageNext;
    switch (steps[step]) {
      case kWelcome:
        result = WizardPage(IDD_WELCOME).Show();
        break;
      case kReadme:
        result = DocumentPage(IDD_README, IDR_README, nullptr).Show();
        break;
      case kAgreement:
        result = DocumentPage(IDD_AGREEMENT, IDR_AGREEMENT, &agreed).Show();
        break;
      case kProxy:
        result = ShowProxyPage(true);
        break;
      case kDestination: {
        DestinationRequest request;
        request.folder = sg.m_strInstallFolder;
        result = ShowDestinationPage(request);
        if (result != kPageNext) break;
        std::string folder = request.folder;
        if (!InstallFolderAccepted(&folder, defaultFolder)) {
          sg.m_strInstallFolder = defaultFolder;
          continue;
        }
        // The folder as the file system names it, whatever the resolution found.
        (void)DisplayPathOf(folder, &sg.m_strInstallFolder);
        return kPageNext;
      }
    }
    if (result == kPageNotShown) break;
    if (result == kPageCancelled || result == 0) return kPageCancelled;
    if (result == kPageBack) {
      if (step > 0) --step;
    } else {
      ++step;
    }
  }
  // Without the pages the installation goes where it was going.
  LogMessage(kLogVrb, kLogGeneral, "Destination folder: %s", sg.m_strInstallFolder.c_str());
  return kPageNext;
}
