// The wizard frame's navigation over fake pages and a recording view.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tool/core/wizard/wizard_frame.h"

namespace {

// Stands in for the window layer: it logs each call with the page's id and remembers the last page
// shown and the last preview text. The hooks capture this object's address, so it must stay in
// place for as long as the frame may call them.
class FakeView {
 public:
  WizardFrameView Hooks() {
    WizardFrameView hooks;
    hooks.createPageWindow = [this](WizardPage* page) { return CreatePageWindow(page); };
    hooks.showPageWindow = [this](WizardPage* page) { ShowPageWindow(page); };
    hooks.hidePageWindow = [this](WizardPage* page) { HidePageWindow(page); };
    hooks.destroyPageWindow = [this](WizardPage* page) { DestroyPageWindow(page); };
    hooks.setPreview = [this](const std::string& text) { preview = text; };
    return hooks;
  }
  bool CreatePageWindow(WizardPage* page) {
    log.push_back("create " + std::to_string(page->m_nDialogId));
    // Page ids start at 200 in these tests, so the initial failCreate of 0 lets every window be
    // created.
    return failCreate != page->m_nDialogId;
  }
  void ShowPageWindow(WizardPage* page) {
    shown = page->m_nDialogId;
    log.push_back("show " + std::to_string(page->m_nDialogId));
  }
  void HidePageWindow(WizardPage* page) { log.push_back("hide " + std::to_string(page->m_nDialogId)); }
  void DestroyPageWindow(WizardPage* page) { log.push_back("destroy " + std::to_string(page->m_nDialogId)); }

  int failCreate = 0;
  int shown = 0;
  std::string preview;
  std::vector<std::string> log;
};

// A page whose answers to the frame are set by plain fields. It fills its command text only in
// OnKillActive, and does so even when it then refuses to be left, so any "P" line in the preview
// shows that the frame asked the page first.
class FakePage : public WizardPage {
 public:
  explicit FakePage(std::string lines) : lines_(std::move(lines)) {}
  bool OnKillActive() override {
    ++kills;
    m_strCommand = lines_;
    return leave;
  }
  int OnWizardNext() override { return next; }
  int OnWizardBack() override { return back; }
  bool OnWizardFinish() override { return finish; }
  bool OnCreatePage() override { return create; }

  bool leave = true, finish = true, create = true;
  // For next and back, 0 means the neighbouring page, -1 means stay here, and another number is
  // the id of the page to go to.
  int next = 0, back = 0, kills = 0;

 private:
  std::string lines_;
};

struct Buttons {
  bool back, next, finish;
};

class WizardFrameTest : public ::testing::Test {
 protected:
  // Gives page i the id 200 + i and the text "P<i>", so ids and preview lines can be matched by
  // eye. The frame receives plain pointers while the fixture's vector owns the pages; each page
  // has its own allocation, so the vector can grow without moving it.
  void Build(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const std::string number = std::to_string(i);
      pages.push_back(std::make_unique<FakePage>("P" + number + "\r\n"));
    }
    for (size_t i = 0; i < count; ++i) frame.AddPage(pages[i].get(), 200 + static_cast<int>(i));
  }
  void ExpectButtons(Buttons want, const char* where) {
    EXPECT_EQ(frame.ButtonEnabled(kWizardBack), want.back) << where;
    EXPECT_EQ(frame.ButtonEnabled(kWizardNext), want.next) << where;
    EXPECT_EQ(frame.ButtonEnabled(kWizardFinish), want.finish) << where;
  }
  // Returns 0 when no page is active, which no built page uses as its id.
  int Active() { return frame.GetActivePage() ? frame.GetActivePage()->m_nDialogId : 0; }

  // Must be declared before the frame, because members are built in this order and the frame's
  // initializer calls view.Hooks().
  FakeView view;
  WizardFrame frame{view.Hooks()};
  std::vector<std::unique_ptr<FakePage>> pages;
};

TEST_F(WizardFrameTest, WalksForwardToTheLastPageAndBackToTheFirst) {
  Build(8);
  frame.InitButtons();
  EXPECT_EQ(Active(), 200);
  ExpectButtons({false, true, false}, "start");
  for (int i = 1; i < 7; ++i) {
    frame.OnNext();
    EXPECT_EQ(Active(), 200 + i);
    ExpectButtons({true, true, false}, "middle");
  }
  // The seventh step from page 200 reaches 207, the last of eight. Its own line "P7" is missing
  // from the preview below because that page has not been left.
  frame.OnNext();
  EXPECT_EQ(Active(), 207);
  ExpectButtons({true, false, true}, "last page");
  frame.OnNext();  // nothing after the last page
  EXPECT_EQ(Active(), 207);
  // The preview holds the lines of every page left so far.
  EXPECT_EQ(view.preview, "P0\r\nP1\r\nP2\r\nP3\r\nP4\r\nP5\r\nP6\r\n");

  frame.OnBack();
  EXPECT_EQ(Active(), 206);
  ExpectButtons({true, true, false}, "back from the last");
  for (int i = 0; i < 6; ++i) frame.OnBack();
  EXPECT_EQ(Active(), 200);
  ExpectButtons({false, true, false}, "back on the first");
  frame.OnBack();  // nothing before the first page
  EXPECT_EQ(Active(), 200);
}

TEST_F(WizardFrameTest, PagesAreCreatedOnceAndKept) {
  Build(3);
  frame.InitButtons();
  frame.OnNext();
  frame.OnBack();
  frame.OnNext();
  int creates = 0;
  // Adds one for each log entry that begins with "create". Visiting 200, 201, 200 and 201 gives
  // two, since a page that is come back to is only shown again.
  for (const std::string& entry : view.log) creates += entry.rfind("create", 0) == 0;
  EXPECT_EQ(creates, 2);
  // Pages are created when first shown, not when added, so page 202 has no window yet.
  EXPECT_FALSE(pages[2]->m_bCreated);
  frame.DestroyAll();
  EXPECT_FALSE(pages[0]->m_bCreated);
  EXPECT_FALSE(pages[1]->m_bCreated);
  // Page 202 was not created, so no destroy call for it may follow the one for 201.
  EXPECT_EQ(view.log.back(), "destroy 201");
}

TEST_F(WizardFrameTest, OnePageOffersFinishAtOnce) {
  Build(1);
  frame.InitButtons();
  ExpectButtons({false, false, true}, "single page");
  // Finish collects the shown page's text too; otherwise the only page would be missing from the
  // result.
  EXPECT_TRUE(frame.OnFinish());
  EXPECT_EQ(view.preview, "P0\r\n");
}

TEST_F(WizardFrameTest, APageRefusingToBeLeftStays) {
  Build(3);
  frame.InitButtons();
  pages[0]->leave = false;
  frame.OnNext();
  EXPECT_EQ(Active(), 200);
  ExpectButtons({false, true, false}, "refused");
  // With -1 from OnWizardNext the frame stays, even though the page now agrees to be left.
  pages[0]->next = -1;
  pages[0]->leave = true;
  frame.OnNext();
  EXPECT_EQ(Active(), 200);
  // Finish asks the shown page again; a refusal keeps the wizard open.
  pages[0]->leave = false;
  EXPECT_FALSE(frame.OnFinish());
  pages[0]->leave = true;
  // Here leaving is allowed and OnWizardFinish refuses, so either answer alone is enough to stop
  // the finish.
  pages[0]->finish = false;
  EXPECT_FALSE(frame.OnFinish());
}

TEST_F(WizardFrameTest, TargetsByIdAndUnknownTargets) {
  Build(4);
  frame.InitButtons();
  pages[0]->next = 203;
  frame.OnNext();
  EXPECT_EQ(Active(), 203);
  // The buttons follow the page's place in the list, not the path taken: after the jump from 200
  // to 203, Finish is on and Next is off.
  ExpectButtons({true, false, true}, "jumped to the last");
  pages[3]->back = 999;  // no such page: nothing changes
  frame.OnBack();
  EXPECT_EQ(Active(), 203);
  pages[3]->back = 200;
  frame.OnBack();
  EXPECT_EQ(Active(), 200);
  ExpectButtons({false, true, false}, "jumped to the first");
}

TEST_F(WizardFrameTest, APageThatCannotBeCreatedIsNotShown) {
  Build(3);
  frame.InitButtons();
  // The window itself cannot be made, so the move to 201 is dropped and page 200 stays active.
  view.failCreate = 201;
  frame.OnNext();
  EXPECT_EQ(Active(), 200);
  // The other way to fail: the view creates the window for 202 but the page's own OnCreatePage
  // refuses, with the same outcome.
  pages[2]->create = false;
  pages[0]->next = 202;
  frame.OnNext();
  EXPECT_EQ(Active(), 200);
}

TEST_F(WizardFrameTest, ApplyRebuildsTheShownPageWithoutLeavingIt) {
  Build(3);
  frame.InitButtons();
  // Showing the first page does not build its text; the preview stays empty until the page is
  // applied or left.
  EXPECT_EQ(view.preview, "");
  frame.OnApply();
  EXPECT_EQ(Active(), 200);
  EXPECT_EQ(view.preview, "P0\r\n");
  EXPECT_EQ(frame.CommandText(), "P0\r\n");
}

}  // namespace
