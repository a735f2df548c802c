/*
 * Tests the value lists TQXIntegerList and TQXDoubleList: editing items, the range, the current
 * value, and the Changed set. Changed records which of qxlItems, qxlRange and qxlCurrentValue were
 * touched since it was last cleared, so many tests clear it first and then check only the marks of
 * the next action. Doubles are compared by bytes, not as numbers, and the current-value and
 * IndexOf tests pin this down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/valuelists.h"

namespace {

TEST(ValueList, ItemChangesMarkItems) {
  TQXIntegerList l;
  EXPECT_TRUE(l.Changed.Empty());
  EXPECT_EQ(l.Add(5), 0);
  EXPECT_EQ(l.Add(7), 1);
  EXPECT_TRUE(l.Changed.Contains(qxlItems));
  EXPECT_FALSE(l.Changed.Contains(qxlRange));
  EXPECT_FALSE(l.Changed.Contains(qxlCurrentValue));

  struct Op {
    const char* name;
    std::function<void(TQXIntegerList&)> run;
    bool marks;
  };
  // With two items, SetItem at index 2 is past the end, while Insert at 2 appends and Insert at 3
  // is out of range; calls that are out of range must not mark qxlItems.
  const Op ops[] = {
      {"SetItem", [](TQXIntegerList& x) { x.SetItem(1, 9); }, true},
      {"Insert", [](TQXIntegerList& x) { x.Insert(0, 1); }, true},
      {"Insert at end", [](TQXIntegerList& x) { x.Insert(2, 1); }, true},
      {"Delete", [](TQXIntegerList& x) { x.Delete(0); }, true},
      {"SetCount", [](TQXIntegerList& x) { x.SetCount(4); }, true},
      {"SetItem out of range", [](TQXIntegerList& x) { x.SetItem(2, 9); }, false},
      {"Insert out of range", [](TQXIntegerList& x) { x.Insert(3, 1); }, false},
      {"Delete out of range", [](TQXIntegerList& x) { x.Delete(-1); }, false},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    TQXIntegerList x;
    x.Add(5);
    x.Add(7);
    // Each op starts from the same two-item list with Changed cleared, so only the op itself can
    // mark qxlItems.
    x.Changed.Clear();
    op.run(x);
    EXPECT_EQ(x.Changed.Contains(qxlItems), op.marks);
  }
}

TEST(ValueList, ItemEditing) {
  TQXIntegerList l;
  l.Add(1);
  l.Add(3);
  l.Insert(1, 2);
  // Insert(3, 4) on three items appends, so the list reads 1, 2, 3, 4.
  l.Insert(3, 4);
  ASSERT_EQ(l.Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.Item(i), i + 1);
  l.Delete(0);
  EXPECT_EQ(l.Item(0), 2);
  EXPECT_EQ(l.Count(), 3);
  // Growing fills the new slots with 0. A negative count empties the list, after which Item throws
  // std::out_of_range.
  l.SetCount(5);
  EXPECT_EQ(l.Item(4), 0);
  l.SetCount(-3);
  EXPECT_EQ(l.Count(), 0);
  EXPECT_THROW(l.Item(0), std::out_of_range);
}

TEST(ValueList, RangeSettersMarkRange) {
  TQXDoubleList l;
  l.SetRangeMin(1.5);
  EXPECT_TRUE(l.Changed.Contains(qxlRange));
  EXPECT_FALSE(l.Changed.Contains(qxlItems));
  l.Changed.Clear();
  l.SetRangeMax(2.5);
  EXPECT_TRUE(l.Changed.Contains(qxlRange));
  l.Changed.Clear();
  l.SetRangeStep(0.5);
  EXPECT_TRUE(l.Changed.Contains(qxlRange));
  EXPECT_EQ(l.RangeMin(), 1.5);
  EXPECT_EQ(l.RangeMax(), 2.5);
  EXPECT_EQ(l.RangeStep(), 0.5);
}

TEST(ValueList, CurrentValueMarksOnlyARealChange) {
  TQXDoubleList l;
  l.SetCurrentValue(0.0);  // equal to the initial value
  EXPECT_FALSE(l.Changed.Contains(qxlCurrentValue));
  l.SetCurrentValue(300.0);
  EXPECT_TRUE(l.Changed.Contains(qxlCurrentValue));
  EXPECT_EQ(l.CurrentValue(), 300.0);
  l.Changed.Clear();
  l.SetCurrentValue(300.0);
  EXPECT_FALSE(l.Changed.Contains(qxlCurrentValue));
  // Compared by bytes: -0.0 differs from 0.0.
  TQXDoubleList z;
  z.SetCurrentValue(-0.0);
  EXPECT_TRUE(z.Changed.Contains(qxlCurrentValue));
}

TEST(ValueList, CurrentValueHooks) {
  TQXIntegerList l;
  // The write hook runs before the value is stored, and the read hook runs on every read: 250 is
  // stored as 200 and read back as 201.
  l.OnWriteCurrentValue = [](int32_t& v) { v = v / 100 * 100; };  // snap down
  l.OnReadCurrentValue = [](int32_t& v) { v += 1; };
  l.SetCurrentValue(250);
  EXPECT_EQ(l.CurrentValue(), 201);
  l.Changed.Clear();
  l.SetCurrentValue(299);  // snaps to the stored 200: no change
  // Change is judged on the value after the write hook, so storing 200 over 200 marks nothing.
  EXPECT_FALSE(l.Changed.Contains(qxlCurrentValue));
}

TEST(ValueList, ClearResetsEverything) {
  TQXDoubleList l;
  l.Add(1);
  l.SetRangeMin(2);
  l.SetRangeMax(3);
  l.SetRangeStep(4);
  l.SetCurrentValue(5);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.RangeMin(), 0.0);
  EXPECT_EQ(l.RangeMax(), 0.0);
  EXPECT_EQ(l.RangeStep(), 0.0);
  EXPECT_EQ(l.CurrentValue(), 0.0);
  EXPECT_TRUE(l.Changed.Empty());
}

TEST(ValueList, AssignCopiesItemsRangeCurrentAndChanged) {
  TQXDoubleList a;
  a.Add(100);
  a.Add(200);
  a.SetRangeMin(50);
  a.SetRangeMax(600);
  a.SetRangeStep(10);
  a.SetCurrentValue(200);
  // Changed is copied as it is, so the range mark removed here must also be missing in b.
  a.Changed.Exclude(qxlRange);

  TQXDoubleList b;
  b.Add(1);
  b.Add(2);
  b.Add(3);
  b.Changed.Clear();
  b.Assign(a);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(b.Item(1), 200);
  EXPECT_EQ(b.RangeMin(), 50);
  EXPECT_EQ(b.RangeMax(), 600);
  EXPECT_EQ(b.RangeStep(), 10);
  EXPECT_EQ(b.CurrentValue(), 200);
  EXPECT_EQ(b.Changed, a.Changed);
  EXPECT_FALSE(b.Changed.Contains(qxlRange));
  // A copy, not a share.
  a.SetItem(0, 7);
  EXPECT_EQ(b.Item(0), 100);
}

TEST(ValueList, IndexOfComparesBytes) {
  TQXDoubleList l;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  l.Add(0.0);
  l.Add(150.0);
  l.Add(nan);
  EXPECT_EQ(l.IndexOf(150.0), 1);
  EXPECT_EQ(l.IndexOf(0.0), 0);
  EXPECT_EQ(l.IndexOf(-0.0), -1);  // equal as numbers, not as bytes
  EXPECT_EQ(l.IndexOf(nan), 2);    // unequal as numbers, equal as bytes
  EXPECT_EQ(l.IndexOf(151.0), -1);
}

TEST(ValueList, CapacityGrowsToTheLargerOfTwiceAndNeeded) {
  TQXIntegerList l;
  // When an Add needs more room, the capacity becomes the larger of twice the old capacity and the
  // count needed; from 0 that is 1. Growth therefore happens at 1, 2, 3, 5 and 9 items, to 1, 2,
  // 4, 8 and 16.
  const size_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (size_t i = 0; i < std::size(expected); ++i) {
    l.Add(static_cast<int32_t>(i));
    EXPECT_EQ(l.Capacity(), expected[i]) << "after " << i + 1 << " items";
  }
  l.SetCount(40);  // twice 16 is less than 40
  EXPECT_EQ(l.Capacity(), 40u);
  l.SetCount(41);  // twice 40 is more than 41
  EXPECT_EQ(l.Capacity(), 80u);
  l.SetCount(10);  // shrinking keeps the capacity
  EXPECT_EQ(l.Capacity(), 80u);
}

}  // namespace
