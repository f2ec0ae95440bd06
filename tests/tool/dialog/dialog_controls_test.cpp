/*
 * Checks when a dialog control is usable, which ControlEnabled decides from the control's id, a
 * running flag and a status string. Each of the first 22 characters governs the control at the
 * same position in kFieldStatusControls, and only '1' enables it. The running flag locks a further
 * list of controls whatever the string says.
 */
#include "tool/core/dialog/dialog_controls.h"

#include <gtest/gtest.h>

namespace {

TEST(FieldStatus, EachPositionGovernsOneControl) {
  const std::string all(22, '1');
  for (size_t i = 0; i < kFieldStatusControls.size(); ++i) {
    EXPECT_TRUE(ControlEnabled(kFieldStatusControls[i], false, all)) << i;
    std::string one_off = all;
    one_off[i] = '0';
    EXPECT_FALSE(ControlEnabled(kFieldStatusControls[i], false, one_off)) << i;
    // Every other control stays on.
    for (size_t j = 0; j < kFieldStatusControls.size(); ++j) {
      if (j != i) {
        EXPECT_TRUE(ControlEnabled(kFieldStatusControls[j], false, one_off)) << i << " " << j;
      }
    }
  }
}

TEST(FieldStatus, MissingShortAndOtherCharactersDisable) {
  struct Case {
    std::string status;
    int enabled;  // how many of the 22 stay usable
  } cases[] = {{"", 0},
               {std::string(10, '1'), 10},
               {std::string(22, '1'), 22},
               {std::string(30, '1'), 22},
               {"1111111111111111111112", 21},
               {"11111111110000000000011", 11},
               {"yyyyyyyyyyyyyyyyyyyyyy", 0}};
  // Characters past position 21 govern nothing: the 23-character case yields 11, ten leading ones
  // and the one at position 21.
  for (const Case& c : cases) {
    int enabled = 0;
    for (int id : kFieldStatusControls) enabled += ControlEnabled(id, false, c.status) ? 1 : 0;
    EXPECT_EQ(enabled, c.enabled) << c.status;
  }
  // Ten "1": only the fields, positions 0-9.
  EXPECT_TRUE(ControlEnabled(IDC_USERDATA6, false, std::string(10, '1')));
  // Position 10 and later are missing from the string, which counts as off.
  EXPECT_FALSE(ControlEnabled(IDC_MODEL, false, std::string(10, '1')));
  EXPECT_FALSE(ControlEnabled(IDC_START, false, std::string(10, '1')));
}

TEST(FieldStatus, RunningLocksTheTwentyFiveButNotStartOrConsole) {
  const std::string all(22, '1');
  for (int id : kRunLockedControls) {
    EXPECT_FALSE(ControlEnabled(id, true, all)) << id;
    EXPECT_TRUE(ControlEnabled(id, false, all)) << id;
  }
  for (int id : {IDC_START, IDC_CLEAR_CONSOLE, IDC_CONSOLE}) EXPECT_TRUE(ControlEnabled(id, true, all)) << id;
  // Exit is not governed by FieldStatus: usable when idle even without the key.
  EXPECT_TRUE(ControlEnabled(IDC_EXIT, false, ""));
  // Running does not lock Start, but a missing status character still disables it.
  EXPECT_FALSE(ControlEnabled(IDC_START, true, ""));
}

}  // namespace
