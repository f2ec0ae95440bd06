#include "tool/core/dialog/console_model.h"

#include <gtest/gtest.h>

#include "tool/core/app/console_print.h"

namespace {

ConsoleRecord Record(int mode, const std::string& text, int clear = 0, int before = 0, int after = 0) {
  ConsoleRecord record;
  record.mode = mode;
  record.text = text;
  record.length = static_cast<int>(text.size());
  record.clear = clear;
  record.newlineBefore = before;
  record.newlineAfter = after;
  return record;
}

std::string Received(const std::string& bytes) {
  ConsoleModel model;
  for (char c : bytes) model.AppendReceived(c);
  return model.Text();
}

TEST(RxLineFilter, LineEnds) {
  SetConsoleTrigger(0, "");
  struct Case {
    const char* bytes;
    const char* shown;
  } cases[] = {
      {"AT\r\nOK\r\n", "AT\nOK\n"},  // CR LF: one line break each
      {"a\rb", "ab"},                // a lone CR: nothing
      {"a\nb", "ab"},                // a lone LF: nothing
      {"a\n\rb", "ab"},              // LF CR: nothing
      {"a\r\r\nb", "a\nb"},          // the LF follows a CR
      {"\n", ""},                    // the first byte has no CR before it
  };
  for (const Case& c : cases) EXPECT_EQ(Received(c.bytes), c.shown) << c.bytes;
}

TEST(RxLineFilter, TriggerReplacesItsByteAndCountsAsPrevious) {
  SetConsoleTrigger('[', "<100%s>");
  // The replacement is plain text; the trigger byte itself is not shown.
  EXPECT_EQ(Received("[OK]\r\n"), "<100%s>OK]\n");
  SetConsoleTrigger('\r', "|");
  // The trigger was a CR, so the LF behind it still makes a line break.
  EXPECT_EQ(Received("a\r\nb"), "a|\nb");
  SetConsoleTrigger(0, "");
}

TEST(ConsoleModel, RecordsWithFlagsAndColours) {
  ConsoleModel model;
  model.Append(Record(1, "old"));
  model.Append(Record(3, "text", 1, 1, 1));  // cleared, then "\ntext\n"
  EXPECT_EQ(model.Text(), "\ntext\n");
  model.Append(Record(1, "", 1));  // clearing with nothing
  EXPECT_EQ(model.Text(), "");
  model.Append(Record(0, "zero"));
  model.Append(Record(4, "four"));
  model.Append(Record(2, "red", 0, 1, 0));
  model.Append(Record(7, "blue"));
  std::vector<ConsoleRun> runs = model.Runs();
  // Modes 0, 4 and 7 are all blue and merge; red stands alone.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (ConsoleRun{4, "zerofour"}));
  EXPECT_EQ(runs[1], (ConsoleRun{2, "\nred"}));
  EXPECT_EQ(runs[2], (ConsoleRun{4, "blue"}));
}

TEST(ConsoleModel, ChangesCarryOnlyWhatTheWindowLacks) {
  ConsoleModel model;
  model.Append(Record(1, "ab"));
  model.Append(Record(1, "cd"));
  ConsoleChange first = model.TakeChange();
  EXPECT_FALSE(first.cleared);
  ASSERT_EQ(first.appended.size(), 1u);
  EXPECT_EQ(first.appended[0].text, "abcd");
  EXPECT_TRUE(model.TakeChange().Empty());

  model.Append(Record(1, "ef"));
  model.Append(Record(2, "!"));
  ConsoleChange second = model.TakeChange();
  ASSERT_EQ(second.appended.size(), 2u);
  EXPECT_EQ(second.appended[0], (ConsoleRun{1, "ef"}));  // the tail of the merged run
  EXPECT_EQ(second.appended[1], (ConsoleRun{2, "!"}));

  model.Append(Record(1, "x"));
  model.Append(Record(1, "y", 1));
  ConsoleChange third = model.TakeChange();
  EXPECT_TRUE(third.cleared);
  ASSERT_EQ(third.appended.size(), 1u);
  EXPECT_EQ(third.appended[0].text, "y");
}

// Replays the changes into a plain text, as the window does.
struct View {
  std::string text;
  void Apply(const ConsoleChange& change) {
    if (change.cleared) text.clear();
    text.erase(0, change.dropped);
    for (const ConsoleRun& run : change.appended) text += run.text;
  }
};

TEST(ConsoleModel, CapDropsTheOldestAndTheViewFollows) {
  ConsoleModel model(1000);
  View view;
  std::string all;
  for (int i = 0; i < 500; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    all += line;
    model.Append(Record(i % 3 == 0 ? 2 : 1, line));
    if (i % 7 == 0) view.Apply(model.TakeChange());
    ASSERT_LE(model.Size(), 1000u);
  }
  view.Apply(model.TakeChange());
  EXPECT_EQ(view.text, model.Text());
  // What is left is the newest text, cut at the front at a line start.
  EXPECT_EQ(all.substr(all.size() - model.Text().size()), model.Text());
  EXPECT_EQ(model.Text().substr(0, 5), "line ");
  EXPECT_EQ(all[all.size() - model.Text().size() - 1], '\n');
  EXPECT_GE(model.Size(), 700u);
}

TEST(ConsoleModel, TheCutMovesToTheNextLineStart) {
  struct Case {
    std::vector<std::string> prints;  // alternate colours, so the cut may fall in any run
    std::string kept;
  } cases[] = {
      // Three quarters of 40 is 30: the cut at 21 moves past the next line end.
      {{"aaaaaaaaaa\n", "bbbbbbbbbb\n", "cccccccccc\n", "dddddddddd\n"}, "cccccccccc\ndddddddddd\n"},
      // The cut falls exactly on a line start: nothing more goes.
      {{"aaaaaaaaaa\n", std::string(29, 'b') + "\n"}, std::string(29, 'b') + "\n"},
      // A line end in a later run than the cut.
      {{"aaaaaaaaaaaa", "aaaaaaaaaaaaaa", "aaa\nbb", "bbbbbbbbbbbbbbbbbbbb"}, std::string(22, 'b')},
      // One line longer than what may stay: cut where it must be.
      {{std::string(41, 'x')}, std::string(30, 'x')},
  };
  for (const Case& c : cases) {
    ConsoleModel model(40);
    for (size_t i = 0; i < c.prints.size(); ++i) model.Append(Record(i % 2 == 0 ? 1 : 4, c.prints[i]));
    EXPECT_EQ(model.Text(), c.kept) << c.prints[0];
  }
}

TEST(ConsoleModel, AViewFarBehindStartsAgain) {
  ConsoleModel model(100);
  View view;
  model.Append(Record(1, std::string(50, 'a')));
  view.Apply(model.TakeChange());
  // More than the whole capacity arrives before the window looks again.
  model.Append(Record(1, std::string(300, 'b')));
  ConsoleChange change = model.TakeChange();
  EXPECT_TRUE(change.cleared);
  view.Apply(change);
  EXPECT_EQ(view.text, model.Text());
  EXPECT_EQ(model.Text(), std::string(75, 'b'));
}

}  // namespace
