// The wizard's frame without its windows: the ordered page list, which page
// is shown, and the Back/Next/Apply/Finish rules with the button states they
// leave. The window side is reached through WizardFrameView.
#pragma once
#include <functional>
#include <string>
#include <vector>

class WizardFrame;

// One step of the wizard. The frame does not own its pages.
class WizardPage {
 public:
  virtual ~WizardPage() = default;

  // Once, right after the page window exists; false: the page is not shown.
  virtual bool OnCreatePage() { return true; }
  // Before the page window goes away.
  virtual void OnDestroyPage() {}
  // The page is left (Back, Next), Apply, Finish, frame end: the page builds
  // m_strCommand here. False keeps the page.
  virtual bool OnKillActive() { return true; }
  // Each time the page is shown; the default refreshes the preview.
  virtual void OnSetActive();
  // Finish, for every created page; false cancels the Finish.
  virtual bool OnWizardFinish() { return true; }
  // -1 stay, 0 the neighbour in list order, else the dialog id to show.
  virtual int OnWizardBack() { return 0; }
  virtual int OnWizardNext() { return 0; }

  std::string m_strCommand;  // the page's command lines, each ending "\r\n"
  WizardFrame* m_pMaster = nullptr;
  bool m_bCreated = false;
  bool m_bActive = false;
  int m_nDialogId = 0;
};

enum WizardButton { kWizardBack = 12323, kWizardNext = 12324, kWizardFinish = 12325 };

// The windows behind the model, as hooks that the window side fills in. An
// empty hook does nothing; without createPageWindow a page needs no window.
struct WizardFrameView {
  std::function<bool(WizardPage*)> createPageWindow;
  std::function<void(WizardPage*)> showPageWindow;  // placed, enabled, shown
  std::function<void(WizardPage*)> hidePageWindow;
  std::function<void(WizardPage*)> destroyPageWindow;
  std::function<void(WizardButton, bool)> enableButton;
  std::function<void(const std::string&)> setPreview;
};

class WizardFrame {
 public:
  explicit WizardFrame(WizardFrameView view) : view_(std::move(view)) {}

  void AddPage(WizardPage* page, int dialogId);
  WizardPage* FindPage(int dialogId) const;
  WizardPage* GetActivePage() const;
  const std::vector<WizardPage*>& Pages() const { return pages_; }

  bool ShowPage(WizardPage* page);
  bool HideActivePage();
  bool DestroyPage(WizardPage* page);
  // The initial button states and the first page.
  void InitButtons();

  void OnBack();
  void OnNext();
  // Rebuilds the shown page's lines and the preview.
  void OnApply();
  // True when every page agreed: the wizard ends with a result.
  bool OnFinish();
  // The frame goes away: every created page is taken down.
  void DestroyAll();
  bool Destroying() const { return destroying_; }

  // Every page's lines in list order.
  std::string CommandText() const;
  void RefreshPreview();

  bool ButtonEnabled(WizardButton button) const;

 private:
  void EnableButton(WizardButton button, bool enable);
  int IndexOf(const WizardPage* page) const;

  WizardFrameView view_;
  std::vector<WizardPage*> pages_;
  bool back_ = false, next_ = false, finish_ = false;
  bool destroying_ = false;
};
