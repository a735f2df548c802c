/*
 * Keeps the process-wide fault rules, per-call counters and journal of the virtual devices behind
 * one mutex. Each device call goes through Decide, directly or through BeforeCall, which bumps the
 * counter of its device, operation and key and then walks the rules in insertion order, consuming
 * a skip or a use of the first one that matches. Rules are added, removed or swapped as a set by
 * id; ids come from a counter that only grows, so no id is handed out twice. Every function takes
 * the lock itself.
 */
#include "devices/sim/faults.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

namespace qx::sim {

FaultException::FaultException(const std::string& what) : std::runtime_error(what) {}
FaultException::~FaultException() = default;

namespace {

// The owned key of a counter: it holds copies of the strings, so the map entry outlives the
// caller's arguments.
struct CountKey {
  std::string device;
  std::string operation;
  uint32_t key;
};

// Counting happens on every call of every device, so the counters are found
// by views of the caller's strings: a call that was counted before copies
// nothing.
struct CountView {
  std::string_view device;
  std::string_view operation;
  uint32_t key;
};

// A transparent ordering, so that counts.find can take a CountView and build no strings; keys
// order by device, then operation, then key.
struct CountLess {
  using is_transparent = void;
  static std::tuple<std::string_view, std::string_view, uint32_t> Tie(const CountKey& k) {
    return {k.device, k.operation, k.key};
  }
  static std::tuple<std::string_view, std::string_view, uint32_t> Tie(const CountView& k) {
    return {k.device, k.operation, k.key};
  }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return Tie(a) < Tie(b);
  }
};

struct Machinery {
  std::mutex mu;
  struct Held {
    int id;
    FaultRule rule;
  };
  std::vector<Held> rules;
  // Ids only grow; ResetFaults clears the rules but does not rewind this counter.
  int nextId = 1;
  using Counts = std::map<CountKey, int, CountLess>;
  Counts counts;
  // The counter of the last call counted: a device called in a loop (a
  // stream read block by block) finds its counter without a search.
  Counts::iterator lastCounted = counts.end();
  std::vector<JournalEntry> journal;
};

Machinery& M() {
  // Allocated once and never deleted, so the machinery stays usable by code that runs during
  // static destruction.
  static Machinery* m = new Machinery;
  return *m;
}

// An empty device or operation and a key of 0 act as wildcards; any other field must equal the
// call's exactly.
bool Matches(const FaultRule& r, const std::string& device, const std::string& operation, uint32_t key) {
  return (r.device.empty() || r.device == device) && (r.operation.empty() || r.operation == operation) &&
         (r.key == 0 || r.key == key);
}

}  // namespace

int AddFaultRule(FaultRule rule) {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  int id = m.nextId++;
  m.rules.push_back({id, std::move(rule)});
  return id;
}

bool RemoveFaultRule(int id) {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  for (auto it = m.rules.begin(); it != m.rules.end(); ++it)
    if (it->id == id) {
      // Only the first rule with this id is removed; a spent rule is already gone, so removing it
      // returns false.
      m.rules.erase(it);
      return true;
    }
  return false;
}

std::vector<FaultRule> FaultRules() {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  std::vector<FaultRule> out;
  for (const auto& h : m.rules) out.push_back(h.rule);
  return out;
}

std::vector<HeldFaultRule> HeldFaultRules() {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  std::vector<HeldFaultRule> out;
  for (const auto& h : m.rules) out.push_back({h.id, h.rule});
  return out;
}

std::vector<int> ReplaceFaultRules(const std::vector<int>& remove, std::vector<FaultRule> add) {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  // Ids not in force are ignored, and removal happens before the new rules are appended, so no id
  // in `remove` can match a new rule.
  std::erase_if(m.rules, [&](const Machinery::Held& h) {
    return std::find(remove.begin(), remove.end(), h.id) != remove.end();
  });
  std::vector<int> ids;
  for (auto& rule : add) {
    ids.push_back(m.nextId++);
    m.rules.push_back({ids.back(), std::move(rule)});
  }
  return ids;
}

FaultDecision Decide(const std::string& device, const std::string& operation, uint32_t key) {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  auto& last = m.lastCounted;
  // The cached counter is reused only when all three parts equal this call's; map iterators
  // survive insertions, so the cache stays valid until an erase.
  if (last == m.counts.end() || last->first.key != key || last->first.operation != operation ||
      last->first.device != device) {
    last = m.counts.find(CountView{device, operation, key});
    // First call of this triple: the strings are copied once, into the new key.
    if (last == m.counts.end()) last = m.counts.emplace(CountKey{device, operation, key}, 0).first;
  }
  // The call is counted whether or not any rule hits it.
  ++last->second;
  FaultDecision d;
  if (m.rules.empty()) return d;  // the usual case: nothing to match
  for (auto it = m.rules.begin(); it != m.rules.end(); ++it) {
    FaultRule& r = it->rule;
    if (!Matches(r, device, operation, key)) continue;
    if (r.skip > 0) {
      --r.skip;
      continue;  // a later rule may still hit this call
    }
    // The copy is taken before times is decremented: a rule with times 2 reports 2 on its first
    // hit and 1 on its second, after which it is erased.
    d.rule = r;
    // A times of -1 (or any value <= 0) never reaches zero here, so the rule stays; the erase
    // invalidates `it`, which the break right after makes harmless.
    if (r.times > 0 && --r.times == 0) m.rules.erase(it);
    break;
  }
  return d;
}

FaultDecision BeforeCall(const std::string& device, const std::string& operation, uint32_t key) {
  FaultDecision d = Decide(device, operation, key);
  // Decide has released the lock by now, so the wait blocks no other device.
  if (d.Is(FaultAction::Delay)) {
    std::this_thread::sleep_for(d.rule->delay);
    return {};
  }
  if (d.Is(FaultAction::Throw))
    throw FaultException("injected fault: " + device + " " + operation);
  return d;
}

int CallCount(const std::string& device, const std::string& operation, uint32_t key) {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  int n = 0;
  // A full scan rather than a lookup, since an empty operation or key 0 must add up many counters;
  // the device must match exactly.
  for (const auto& [k, count] : m.counts)
    if (k.device == device && (operation.empty() || k.operation == operation) && (key == 0 || k.key == key))
      n += count;
  return n;
}

void Journal(JournalEntry entry) {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  m.journal.push_back(std::move(entry));
}

std::vector<JournalEntry> JournalOf(const std::string& device) {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  // An empty device returns a copy of the whole journal.
  if (device.empty()) return m.journal;
  std::vector<JournalEntry> out;
  for (const auto& e : m.journal)
    if (e.device == device) out.push_back(e);
  return out;
}

void ForgetCalls(const std::function<bool(const std::string& device, const std::string& operation)>& which) {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  // `which` runs under the lock, so it must not call any function of this machinery.
  std::erase_if(m.counts, [&](const auto& c) { return which(c.first.device, c.first.operation); });
  // The cached iterator may point at an erased counter, so it is reset.
  m.lastCounted = m.counts.end();
  std::erase_if(m.journal, [&](const JournalEntry& e) { return which(e.device, e.operation); });
}

void ResetFaults() {
  Machinery& m = M();
  std::lock_guard lk(m.mu);
  m.rules.clear();
  m.counts.clear();
  m.lastCounted = m.counts.end();
  m.journal.clear();
}

}  // namespace qx::sim
