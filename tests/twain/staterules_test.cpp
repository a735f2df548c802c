// The engine's state rules: every operation tried in every state, and the
// refusal lines that name their caller.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "twain/session.h"
#include "twaintestsupport.h"

namespace {

using twaintest::LogCapture;

// The states in which the TWAIN protocol lets the engine do each thing.
const std::map<TQXTWOperation, std::set<int>> kExpectedStates = {
    {twopLoadManager, {1}},
    {twopForgetManager, {2}},
    {twopReleaseManager, {1, 2}},
    {twopOpenManager, {2}},
    {twopCloseManager, {3}},
    {twopOpenSource, {3}},
    {twopEnableSource, {4}},
    {twopDisableSource, {5}},
    {twopCloseSource, {4}},
    {twopEndTransfer, {6, 7}},
    {twopResetTransfers, {6}},
    {twopProcessEvent, {5, 6, 7}},
    {twopSourceStatus, {4, 5, 6, 7}},
    {twopManagerStatus, {3}},
    {twopManagerFailure, {2, 3, 4, 5, 6, 7}},
    {twopNegotiate, {4}},
    {twopTransfer, {6}},
    {twopModalLoop, {5, 6, 7}},
};

TEST(StateRules, EveryOperationIsAllowedExactlyInItsStates) {
  // The map has one entry per operation, so every operation is checked.
  ASSERT_EQ(kExpectedStates.size(), static_cast<size_t>(twopCount));
  for (const auto& [op, states] : kExpectedStates) {
    EXPECT_EQ(QXTW_OperationRule(op).op, op);
    // States 0 and 8 are outside the protocol's 1 to 7, and no operation may be allowed in them.
    for (int s = 0; s <= 8; ++s)
      EXPECT_EQ(QXTW_StateAllows(op, s), states.count(s) == 1)
          << QXTW_OperationRule(op).name << " in state " << QXTW_StateName(s);
  }
}

TEST(StateRules, StatesHaveNames) {
  EXPECT_EQ(QXTW_StateName(1), "1 (pre-session)");
  EXPECT_EQ(QXTW_StateName(5), "5 (source enabled)");
  EXPECT_EQ(QXTW_StateName(7), "7 (transferring)");
  EXPECT_EQ(QXTW_StateName(0), "0 (invalid)");
  EXPECT_EQ(QXTW_StateName(8), "8 (invalid)");
}

TEST(StateRules, RefusalNamesTheCallerAndTheState) {
  LogCapture log;
  tgrec g;
  // In state 3 only the manager operations and opening a source are allowed.
  g.nState = 3;
  // Each refusal line begins with the caller's name, and the text after it depends on the
  // operation.
  EXPECT_FALSE(QXTW_CheckState(g, twopEnableSource, "QXTW_EnableSource"));
  EXPECT_FALSE(QXTW_CheckState(g, twopProcessEvent, "QXTW_MessageHook"));
  EXPECT_FALSE(QXTW_CheckState(g, twopNegotiate, "SomeCaller"));
  // Quiet refusals write nothing; allowed operations write nothing.
  EXPECT_FALSE(QXTW_CheckState(g, twopDisableSource, "QXTW_DisableSource"));
  EXPECT_TRUE(QXTW_CheckState(g, twopOpenSource, "QXTW_OpenSource"));
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"QXTW_EnableSource : already enabled",
                                                      "QXTW_MessageHook : state = 3",
                                                      "SomeCaller : state = 3, nothing negotiated"}));
}

}  // namespace
