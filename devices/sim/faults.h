// One fault machinery for every virtual device, whatever protocol it speaks.
//
// A device asks BeforeCall() before it carries out an operation. The call is
// counted, and the first rule that matches the device, the operation and its
// key decides what happens instead of (or before) the real work: answer with
// a code, lie in a described way, wait, or throw. Devices also write what they
// received into a journal, so a test can check what reached the device and in
// which order.
//
// Operations are named by the protocol's own words, one naming scheme per
// protocol, so that a rule reads like the call it hits:
//   TWAIN  "DG_CONTROL/DAT_CAPABILITY/MSG_SET", key = the capability
//   WIA    "IWiaPropertyStorage::ReadMultiple", key = the property id
//   WPD    "IPortableDeviceContent::EnumObjects"
// Everything lives in this shared library under one lock, so a test and a
// service it loads at run time see the same rules, counters and journal.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::sim {

enum class FaultAction {
  Fail,   // do not carry the call out; answer `code` (and `detail`)
  Lie,    // carry the call out but misreport it as `lie` describes
  Delay,  // wait `delay`, then carry the call out
  Throw,  // throw FaultException from inside the device
};

struct FaultRule {
  std::string device;     // product or device name; empty: any device
  std::string operation;  // the operation's name (see above); empty: any
  uint32_t key = 0;       // capability, property id...; 0: any key
  FaultAction action = FaultAction::Fail;
  int64_t code = 0;       // Fail: the return code or HRESULT to answer
  int64_t detail = 0;     // Fail: a second code (a TWAIN condition code)
  std::string lie;        // Lie: what to misreport; the device defines the words
  std::chrono::milliseconds delay{0};  // Delay
  int skip = 0;           // matching calls to let through before the rule hits
  int times = -1;         // calls it hits after that; -1: every one
};

// Thrown by a device for a FaultAction::Throw rule; every service boundary
// turns it (like any other exception) into an error code.
class FaultException : public std::runtime_error {
 public:
  explicit FaultException(const std::string& what);
  ~FaultException() override;
};

// Adds a rule after the existing ones; returns its id.
int AddFaultRule(FaultRule rule);
bool RemoveFaultRule(int id);
// The rules still in force (spent ones are gone), in order.
std::vector<FaultRule> FaultRules();
// The same with their ids, for a device layer that keeps its own view of
// the rules it added (the TWAIN profiles' fault lists).
struct HeldFaultRule {
  int id = 0;
  FaultRule rule;
};
std::vector<HeldFaultRule> HeldFaultRules();
// Removes the rules with these ids and appends `add`, under one lock, so that
// no call sees the set half changed. Returns the new rules' ids in order.
std::vector<int> ReplaceFaultRules(const std::vector<int>& remove, std::vector<FaultRule> add);

// What BeforeCall decided: no rule (the call goes ahead as usual) or a copy
// of the rule that hit.
struct FaultDecision {
  std::optional<FaultRule> rule;
  explicit operator bool() const { return rule.has_value(); }
  bool Is(FaultAction a) const { return rule && rule->action == a; }
};
// Counts the call and consumes one use of the first matching rule. Waits out
// a Delay rule itself (outside the lock) and then reports no decision; throws
// FaultException for a Throw rule. Anything else is for the device to carry out.
FaultDecision BeforeCall(const std::string& device, const std::string& operation, uint32_t key = 0);
// As BeforeCall, but never waits or throws: the device gets every decision.
FaultDecision Decide(const std::string& device, const std::string& operation, uint32_t key = 0);

// Calls counted by BeforeCall/Decide. An empty operation counts every
// operation of the device; key 0 counts every key.
int CallCount(const std::string& device, const std::string& operation = "", uint32_t key = 0);

// The journal: what each device received, in arrival order.
struct JournalEntry {
  std::string device;
  std::string operation;
  uint32_t key = 0;
  std::string detail;  // a value written, a file name... as the device words it
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};
void Journal(JournalEntry entry);
// Entries of one device (empty: every device), in arrival order.
std::vector<JournalEntry> JournalOf(const std::string& device = "");

// Forgets the counted calls and the journal entries of the device and
// operation pairs that `which` selects; the rules stay.
void ForgetCalls(const std::function<bool(const std::string& device, const std::string& operation)>& which);

// Clears the rules, the counters and the journal.
void ResetFaults();

}  // namespace qx::sim
