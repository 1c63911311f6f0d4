// The behaviour every wizard page shares, and the way a page is shown: its
// template in the user-interface language (else English), owned by the
// window the command line named (else the active one).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "os/dialog.h"

// A page function's result besides the control ids: the page could not be
// shown (no screen). The caller then answers as a run that shows no page.
inline constexpr std::uint32_t kPageNotShown = 0xFFFFFFFF;

// Shows dialog template `id` with `handler` (language 0: the user-interface
// language): the id that closed it, kPageNext (5052) when the template
// exists in neither the language nor English, or kPageNotShown.
std::uint32_t ShowPage(std::uint32_t id, os::DialogHandler& handler, std::uint16_t language = 0);

// The language a template is shown in: `language` (0: the user-interface
// language) when the resources have it there, else English; 0 for none.
std::uint16_t PageLanguage(std::uint32_t id, std::uint16_t language);

// Fills the "%s" fields of a translated text in order: the text is data,
// never a format.
std::string FillTextFields(std::string text, const std::vector<std::string>& values);

class WizardPage : public os::DialogHandler {
 public:
  explicit WizardPage(std::uint32_t templateId) : m_dwTemplateId(templateId) {}
  std::uint32_t Show(std::uint16_t language = 0) {
    return ShowPage(m_dwTemplateId, *this, language);
  }

 protected:
  // The page's own start, after the common one.
  virtual void InitPage(os::Dialog& dialog) { (void)dialog; }
  // A control of the page's own; true when the page consumed the event.
  virtual bool OnPageControl(os::Dialog& dialog, int id, os::ControlEvent event, int item) {
    (void)dialog, (void)id, (void)event, (void)item;
    return false;
  }
  // Next, Back and Finish close the page with their id unless these refuse.
  virtual bool OnNext(os::Dialog& dialog) {
    (void)dialog;
    return true;
  }
  virtual bool OnBack(os::Dialog& dialog) {
    (void)dialog;
    return true;
  }
  // Cancel (2) or Close (8): the quit question; Cancel also makes the run's
  // result 1223. True closes the page with 2.
  virtual bool OnCancel(os::Dialog& dialog, int id);
  // A control's text as the template wrote it.
  std::string TemplateText(int id) const;

 private:
  void OnInit(os::Dialog& dialog) final;
  void OnControl(os::Dialog& dialog, int id, os::ControlEvent event, int item) final;
  void ShowSideMenu(os::Dialog& dialog);

  std::uint32_t m_dwTemplateId;
  std::map<int, std::string> m_templateTexts;
};

// Tells the product's tray program that setup has a window in the
// foreground (the named event "Global\mrkSetupIsForeground", before
// Windows 2000 "mrkSetupIsForeground", is set when it exists).
void SignalForeground();
