// TArray, TInlineArray, TSortedArray and TSortedStringList.
#include "tlib/base/tarray.h"

#include <gtest/gtest.h>

#include "tlib/base/tstring.h"
#include "tlib/base/tstringlist.h"

namespace {

// Longer than a string's inline room, so that each one owns a heap block: a wrong move or a
// missed destructor then shows as a leak, a double free or a wrong value.
TString longText(int i)
{
    return TString::format("a text long enough for the heap, number %d", i);
}

} // namespace

TEST(ArrayTest, AppendingGrowsToTwiceThePlusOne)
{
    TArray<int> a;
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.data(), nullptr);
    int expected[] = {1, 3, 3, 7, 7, 7, 7, 15};
    for (int i = 0; i < 8; i++) {
        a.push(i);
        EXPECT_EQ(a.capacity(), expected[i]) << "after element " << i + 1;
    }
    for (int i = 8; i < 16; i++)
        a.push(i);
    EXPECT_EQ(a.capacity(), 31);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(a[i], i);

    // reserve and the range constructor allocate exactly what is asked.
    a.reserve(100);
    EXPECT_EQ(a.capacity(), 100);
    unsigned values[] = {4, 5, 6};
    TArray<unsigned> r(values, 3);
    EXPECT_EQ(r.capacity(), 3);
    EXPECT_EQ(r[2], 6u);
}

TEST(ArrayTest, InlineArrayMovesToTheHeapForGood)
{
    TInlineArray<TString, 8> a;
    const TString* inlinePlace = a.data();
    EXPECT_TRUE(a.isInline());
    EXPECT_EQ(a.capacity(), 8);
    for (int i = 0; i < 8; i++)
        a.push(longText(i));
    EXPECT_EQ(a.data(), inlinePlace);
    a.push(longText(8));
    EXPECT_FALSE(a.isInline());
    EXPECT_EQ(a.capacity(), 17);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(a[i], longText(i));
    a.clear();
    a.push("x");
    EXPECT_FALSE(a.isInline());
    EXPECT_EQ(a.capacity(), 17);
}

TEST(ArrayTest, PushOfAnOwnElementWhileGrowing)
{
    // The element being copied lives in the block that the growth moves away.
    TArray<TString> a;
    a.push(longText(1));
    ASSERT_EQ(a.count(), a.capacity());
    a.push(a[0]);
    EXPECT_EQ(a[1], longText(1));
    int index = -1;
    a.push(TString("third"), &index);
    EXPECT_EQ(index, 2);
}

TEST(ArrayTest, MoveConstructionFromHeapOrInline)
{
    TArray<TString> heap;
    for (int i = 0; i < 3; i++)
        heap.push(longText(i));
    const TString* block = heap.data();
    TArray<TString> taken(std::move(heap));
    EXPECT_EQ(taken.data(), block);
    EXPECT_EQ(taken.count(), 3);
    EXPECT_EQ(heap.count(), 0);
    EXPECT_EQ(heap.capacity(), 0);
    EXPECT_EQ(heap.data(), nullptr);

    TInlineArray<TString, 4> small;
    small.push(longText(0));
    small.push(longText(1));
    TArray<TString> copied(std::move(small));
    EXPECT_EQ(copied.capacity(), 2);
    EXPECT_EQ(copied[1], longText(1));
    EXPECT_EQ(small.count(), 2);  // moved-from strings stay behind until small dies
    EXPECT_TRUE(small[0].isEmpty());
}

TEST(ArrayTest, CopyAndMoveAssignment)
{
    struct Case {
        int from;
        int to;
    };
    // Longer into shorter, shorter into longer, equal counts, into and from empty.
    for (Case c : {Case{5, 2}, Case{2, 5}, Case{3, 3}, Case{0, 4}, Case{4, 0}}) {
        TArray<TString> src, dst;
        for (int i = 0; i < c.from; i++)
            src.push(longText(i));
        for (int i = 0; i < c.to; i++)
            dst.push(longText(100 + i));
        dst = src;
        ASSERT_EQ(dst.count(), c.from);
        for (int i = 0; i < c.from; i++)
            EXPECT_EQ(dst[i], longText(i));
        dst = dst;
        EXPECT_EQ(dst.count(), c.from);
    }

    TArray<int> a = {1, 2, 3}, b = {9};
    const int* aBlock = a.data();
    b = std::move(a);  // two heap arrays exchange blocks
    EXPECT_EQ(b.data(), aBlock);
    EXPECT_EQ(b.count(), 3);
    EXPECT_EQ(a.count(), 1);

    TInlineArray<TString, 4> inl;
    TArray<TString> src;
    src.push(longText(7));
    inl = std::move(src);  // inline target: element by element
    EXPECT_TRUE(inl.isInline());
    EXPECT_EQ(inl[0], longText(7));
}

TEST(ArrayTest, ResizeZeroFillsAndShrinksWithoutFreeing)
{
    struct Vec3 {
        float x, y, z;
    };
    TArray<Vec3> v;
    v.push({1, 2, 3});
    v.resize(4);
    EXPECT_EQ(v.capacity(), 4);
    EXPECT_EQ(v[3].z, 0.0f);
    EXPECT_EQ(v[0].y, 2.0f);
    v.resize(1);
    EXPECT_EQ(v.count(), 1);
    EXPECT_EQ(v.capacity(), 4);

    TArray<TString> s;
    s.push(longText(0));
    s.push(longText(1));
    s.resize(1);  // the dropped string is destroyed (a leak shows under ASan)
    s.resize(3);
    EXPECT_TRUE(s[2].isEmpty());
}

TEST(ArrayTest, InsertAndRemoveKeepOrder)
{
    TArray<TString> a;
    for (const char* t : {"a", "c", "d"})
        a.push(t);
    a.insertAt(1, "b");
    a.insertAt(4, "e");
    a.removeAt(0);
    ASSERT_EQ(a.count(), 4);
    EXPECT_EQ(a[0], "b");
    EXPECT_EQ(a[3], "e");
    a.removeAtSwap(0);
    EXPECT_EQ(a[0], "e");
    EXPECT_EQ(a.indexOf(TString("d")), 2);
    EXPECT_EQ(a.count(), 3);
}

TEST(SortedArrayTest, BisectionInsertKeepsOrderWithoutDuplicates)
{
    TSortedStringList list;
    for (const char* t : {"B", "a", "C", "a"})
        list.insert(t);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list[0], "B");
    EXPECT_EQ(list[1], "C");
    EXPECT_EQ(list[2], "a");
    EXPECT_EQ(list.end() - list.begin(), 3);
    EXPECT_EQ(list.indexOf("C"), 1);
    EXPECT_EQ(list.indexOf("c"), -1);

    // Many values in scrambled order, with repeats, through several growths.
    TSortedArray<uint32_t> numbers;
    for (uint32_t i = 0; i < 500; i++)
        numbers.insert((i * 7919u) % 211u);
    ASSERT_EQ(numbers.count(), 211);
    for (int i = 0; i < numbers.count(); i++)
        EXPECT_EQ(numbers[i], uint32_t(i));
}
