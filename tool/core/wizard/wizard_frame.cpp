/*
 * Moves a wizard between its pages and keeps the button states that belong to the shown page.
 * OnNext and OnBack ask the active page where to go, turn the answer into a page and pass it to
 * ShowPage, which creates it on first use, leaves the old page and shows the new one.
 * RefreshPreview joins the command texts of the pages in list order and hands them to the view.
 * Pages must be added before InitButtons, which looks at the size of the list and shows its front.
 */
#include "tool/core/wizard/wizard_frame.h"

void WizardPage::OnSetActive() {
  // ShowPage sets m_pMaster when it creates the page, so a page activated before that has no
  // preview to refresh.
  if (m_pMaster != nullptr) m_pMaster->RefreshPreview();
}

void WizardFrame::AddPage(WizardPage* page, int dialogId) {
  page->m_nDialogId = dialogId;
  pages_.push_back(page);
}

WizardPage* WizardFrame::FindPage(int dialogId) const {
  for (WizardPage* page : pages_) {
    // The first page added wins when two share an id.
    if (page->m_nDialogId == dialogId) return page;
  }
  return nullptr;
}

WizardPage* WizardFrame::GetActivePage() const {
  for (WizardPage* page : pages_) {
    if (page->m_bActive) return page;
  }
  return nullptr;
}

int WizardFrame::IndexOf(const WizardPage* page) const {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i] == page) return static_cast<int>(i);
  }
  return -1;
}

bool WizardFrame::ShowPage(WizardPage* page) {
  if (page == nullptr) return false;
  if (!page->m_bCreated) {
    if (view_.createPageWindow && !view_.createPageWindow(page)) return false;
    // Set before OnCreatePage is asked, so a page that refuses there still counts as created and
    // DestroyPage later takes its window down.
    page->m_bCreated = true;
    page->m_pMaster = this;
    if (!page->OnCreatePage()) return false;
  }
  // Creation comes first, so a page that cannot be created leaves the old one shown.
  if (!HideActivePage()) return false;
  if (view_.showPageWindow) view_.showPageWindow(page);
  page->OnSetActive();
  // HideActivePage has cleared the old flag and this one is set last, so GetActivePage returns
  // null while OnSetActive runs.
  page->m_bActive = true;
  return true;
}

bool WizardFrame::HideActivePage() {
  WizardPage* active = GetActivePage();
  if (active == nullptr) return true;
  // The page is asked before its window is hidden: a refusal leaves it visible and active.
  if (!active->OnKillActive()) return false;
  if (view_.hidePageWindow) view_.hidePageWindow(active);
  active->m_bActive = false;
  return true;
}

bool WizardFrame::DestroyPage(WizardPage* page) {
  if (!page->m_bCreated) return true;
  if (!page->OnKillActive()) return false;
  page->OnDestroyPage();
  if (view_.destroyPageWindow) view_.destroyPageWindow(page);
  page->m_bCreated = false;
  page->m_bActive = false;
  return true;
}

void WizardFrame::InitButtons() {
  HideActivePage();
  EnableButton(kWizardBack, false);
  if (pages_.size() < 2) {
    EnableButton(kWizardFinish, true);
    EnableButton(kWizardNext, false);
  } else {
    EnableButton(kWizardFinish, false);
    EnableButton(kWizardNext, true);
  }
  if (!pages_.empty()) ShowPage(pages_.front());
}

void WizardFrame::OnNext() {
  WizardPage* active = GetActivePage();
  if (active == nullptr) return;
  const int answer = active->OnWizardNext();
  if (answer == -1) return;
  WizardPage* target = nullptr;
  if (answer == 0) {
    const int at = IndexOf(active);
    // With three pages and the second active, at is 1 and the target is pages_[2]. On the third,
    // at + 1 is 3, the target stays null and nothing changes.
    if (at + 1 < static_cast<int>(pages_.size())) target = pages_[static_cast<size_t>(at + 1)];
  } else {
    target = FindPage(answer);
  }
  // The buttons change after the page is shown, so a refusal leaves them matching the old page.
  if (target == nullptr || !ShowPage(target)) return;
  if (target == pages_.back()) {
    EnableButton(kWizardNext, false);
    EnableButton(kWizardFinish, true);
  } else {
    EnableButton(kWizardFinish, false);
  }
  EnableButton(kWizardBack, true);
}

void WizardFrame::OnBack() {
  WizardPage* active = GetActivePage();
  if (active == nullptr) return;
  const int answer = active->OnWizardBack();
  if (answer == -1) return;
  WizardPage* target = nullptr;
  if (answer == 0) {
    const int at = IndexOf(active);
    if (at > 0) target = pages_[static_cast<size_t>(at - 1)];
  } else {
    target = FindPage(answer);
  }
  if (target == nullptr || !ShowPage(target)) return;
  if (target == pages_.front()) {
    EnableButton(kWizardBack, false);
    EnableButton(kWizardFinish, false);
  }
  if (target == pages_.back()) {
    EnableButton(kWizardNext, false);
    EnableButton(kWizardFinish, true);
  } else {
    EnableButton(kWizardFinish, false);
  }
  EnableButton(kWizardNext, true);
}

void WizardFrame::OnApply() {
  // The answer is not used: the page stays shown either way.
  if (WizardPage* active = GetActivePage()) active->OnKillActive();
  RefreshPreview();
}

bool WizardFrame::OnFinish() {
  // Apply and the leaving of the shown page in one: a page that refuses says
  // so once.
  WizardPage* active = GetActivePage();
  const bool left = active == nullptr || active->OnKillActive();
  RefreshPreview();
  if (!left) return false;
  for (WizardPage* page : pages_) {
    // Pages never created are skipped, and the first refusal ends the loop before later pages are
    // asked.
    if (page->m_bCreated && !page->OnWizardFinish()) return false;
  }
  return true;
}

void WizardFrame::DestroyAll() {
  // Set before the first page is taken down, so that page code called on the way can see it
  // through Destroying.
  destroying_ = true;
  for (WizardPage* page : pages_) DestroyPage(page);
}

std::string WizardFrame::CommandText() const {
  std::string text;
  for (const WizardPage* page : pages_) text += page->m_strCommand;
  return text;
}

void WizardFrame::RefreshPreview() {
  if (view_.setPreview) view_.setPreview(CommandText());
}

void WizardFrame::EnableButton(WizardButton button, bool enable) {
  switch (button) {
    case kWizardBack: back_ = enable; break;
    case kWizardNext: next_ = enable; break;
    case kWizardFinish: finish_ = enable; break;
  }
  if (view_.enableButton) view_.enableButton(button, enable);
}

bool WizardFrame::ButtonEnabled(WizardButton button) const {
  switch (button) {
    case kWizardBack: return back_;
    case kWizardNext: return next_;
    case kWizardFinish: return finish_;
  }
  return false;
}
