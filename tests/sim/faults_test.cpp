/*
 * Drives the simulated-device fault rules through a small Call helper that acts like a device
 * method. Each call is first counted and checked against the shared rules. It then fails with the
 * rule's code, throws, lies, or goes through and is journaled. Rules match by device, operation
 * and key, and an empty field matches anything. They can skip a number of calls and expire after a
 * number of hits. Rules, counts and journal live in one shared store, so the tests check them
 * together and clear them with ResetFaults or ForgetCalls.
 */
#include "devices/sim/faults.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace qx::sim;

namespace {

constexpr const char* kCapSet = "DG_CONTROL/DAT_CAPABILITY/MSG_SET";
constexpr const char* kReadMultiple = "IWiaPropertyStorage::ReadMultiple";

// A device as the services write them: ask first, then do the work or answer
// what the rule says. Returns the code the caller would see.
int64_t Call(const std::string& device, const std::string& op, uint32_t key, int64_t ok = 0) {
  // A Throw rule raises FaultException out of BeforeCall itself, so Call needs no branch for it,
  // and a Delay decision falls through to the success path.
  FaultDecision d = BeforeCall(device, op, key);
  // Failed calls return before Journal, so the journal holds only calls that went through, while
  // BeforeCall has already counted them.
  if (d.Is(FaultAction::Fail)) return d.rule->code;
  Journal({device, op, key, d.Is(FaultAction::Lie) ? "lied: " + d.rule->lie : "done"});
  return ok;
}

class Faults : public qx::test::ProcessStateTest {};

TEST_F(Faults, OneRuleShapeFailsTwainAndWiaOperationsByDeviceOperationAndKey) {
  // Neither rule sets times, so both stay in force after every hit below.
  AddFaultRule({.device = "Flatbed", .operation = kCapSet, .key = 0x1118, .code = 1, .detail = 9});
  AddFaultRule({.device = "WIA Flatbed", .operation = kReadMultiple, .key = 6147,
                .code = static_cast<int32_t>(0x80004005)});

  EXPECT_EQ(Call("Flatbed", kCapSet, 0x1118), 1);
  EXPECT_EQ(Call("Flatbed", kCapSet, 0x1119), 0) << "another capability";
  EXPECT_EQ(Call("Feeder", kCapSet, 0x1118), 0) << "another device";
  EXPECT_EQ(Call("WIA Flatbed", kReadMultiple, 6147), static_cast<int32_t>(0x80004005));
  EXPECT_EQ(Call("WIA Flatbed", kReadMultiple, 6146), 0);
  EXPECT_EQ(Call("WIA Flatbed", "IWiaItem::EnumChildItems", 6147), 0) << "another operation";

  // Counts include failed calls: Flatbed was called twice, and one of those calls failed.
  EXPECT_EQ(CallCount("Flatbed"), 2);
  EXPECT_EQ(CallCount("Flatbed", kCapSet, 0x1118), 1);
  EXPECT_EQ(CallCount("WIA Flatbed", kReadMultiple), 2);
  EXPECT_EQ(FaultRules().size(), 2u) << "rules for every call stay";

  // Only the calls that went through reached the journal, in order.
  std::vector<JournalEntry> all = JournalOf();
  // Four of the six calls passed: Flatbed 0x1119, Feeder, WIA Flatbed key 6146 and the
  // EnumChildItems call.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (JournalEntry{"Flatbed", kCapSet, 0x1119, "done"}));
  EXPECT_EQ(all[2].device, "WIA Flatbed");
  EXPECT_EQ(JournalOf("Feeder").size(), 1u);
}

TEST_F(Faults, SkipTimesAndWildcardsDecideWhichCallsAreHit) {
  // With no device the rule matches any device, so the two skipped and two failed calls alternate
  // between Card and Phone but share the rule's one counter.
  int id = AddFaultRule({.operation = "IEnumWiaItem::Next", .code = 1, .skip = 2, .times = 2});
  AddFaultRule({.device = "Camera", .action = FaultAction::Lie, .lie = "size 0"});
  std::vector<int64_t> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(Call(i % 2 ? "Phone" : "Card", "IEnumWiaItem::Next", 0));
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 0, 1, 1, 0, 0})) << "any device, after two, twice";
  // After its two hits the rule is removed, so removing it by id finds nothing.
  EXPECT_FALSE(RemoveFaultRule(id)) << "spent rules are gone";

  EXPECT_EQ(Call("Camera", "IPortableDeviceContent::EnumObjects", 0), 0);
  EXPECT_EQ(JournalOf("Camera").back().detail, "lied: size 0") << "any operation of the device";
  ASSERT_EQ(FaultRules().size(), 1u);
}

TEST_F(Faults, ThrowRaisesFromInsideTheDeviceAndDelayLetsTheCallThrough) {
  AddFaultRule({.operation = "IWiaDevMgr::CreateDevice", .action = FaultAction::Throw, .times = 1});
  AddFaultRule({.operation = "IWiaItem::DeviceCommand", .action = FaultAction::Delay,
                .delay = std::chrono::milliseconds(1)});
  // The first identical call throws and the second succeeds, because times = 1.
  EXPECT_THROW(Call("WIA Camera", "IWiaDevMgr::CreateDevice", 0), FaultException);
  EXPECT_EQ(Call("WIA Camera", "IWiaDevMgr::CreateDevice", 0), 0) << "thrown once";
  // Delay leaves the result alone: the caller's ok value 7 comes back.
  EXPECT_EQ(Call("WIA Camera", "IWiaItem::DeviceCommand", 0, 7), 7);
  // A device that wants to handle every decision itself.
  FaultDecision d = Decide("WIA Camera", "IWiaItem::DeviceCommand");
  EXPECT_TRUE(d.Is(FaultAction::Delay));
}

TEST_F(Faults, RulesAreSharedAcrossThreadsAndResetClearsEverything) {
  // Four threads of 50 calls make 200 calls, and exactly 100 failures show that no use of the rule
  // is lost or taken twice under concurrency.
  AddFaultRule({.operation = kCapSet, .code = 1, .times = 100});
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (Call("Flatbed", kCapSet, 1) == 1) ++failed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 100);
  EXPECT_EQ(CallCount("Flatbed"), 200);
  // One reset clears rules, call counts and the journal together.
  ResetFaults();
  EXPECT_TRUE(FaultRules().empty());
  EXPECT_EQ(CallCount("Flatbed"), 0);
  EXPECT_TRUE(JournalOf().empty());
}

TEST_F(Faults, CallsInARowAreCountedApartByDeviceOperationAndKeyAndRestartAfterForgetting) {
  // The same call over and over, as a stream read block by block, with calls
  // that differ in one part only in between.
  for (int i = 0; i < 5; ++i) Call("Card", "IStream::Read", 0);
  Call("Card", "IStream::Read", 1);
  Call("Card", "IStream::Seek", 0);
  Call("Phone", "IStream::Read", 0);
  for (int i = 0; i < 3; ++i) Call("Card", "IStream::Read", 0);
  // The five calls and the three calls on Card/Read/0 add up to 9, although calls with another
  // key, operation or device came in between.
  EXPECT_EQ(CallCount("Card", "IStream::Read", 0), 9);
  EXPECT_EQ(CallCount("Card", "IStream::Read", 1), 1);
  EXPECT_EQ(CallCount("Card", "IStream::Seek"), 1);
  EXPECT_EQ(CallCount("Phone"), 1);

  // Forgetting the counter last used, then the same call again.
  ForgetCalls([](const std::string& device, const std::string&) { return device == "Card"; });
  Call("Card", "IStream::Read", 0);
  EXPECT_EQ(CallCount("Card"), 1);
  EXPECT_EQ(CallCount("Phone"), 1);
  ResetFaults();
  Call("Card", "IStream::Read", 0);
  Call("Card", "IStream::Read", 0);
  EXPECT_EQ(CallCount("Card"), 2);
}

}  // namespace
