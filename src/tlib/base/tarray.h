// TArray: the engine's dynamic array, and TInlineArray, its form that starts in storage inside
// itself so that short scratch lists (query results, text pieces) never touch the heap.
// Memory comes from TAllocFunc; elements without owning members move as bytes, owning ones
// (TString and friends) by move construction. Owned by whoever holds it; no locking.
//
//   TInlineArray<Body*, 64> hits;      // on the stack until the 65th element
//   scene.queryBodies(box, hits);      // takes a TArray<Body*>&
//   for (Body* b : hits) ...
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "tlib/base/tmem/tmem.h"

// Element handling shared by the containers. "Plain" elements are copied and moved as bytes.
namespace tarray_detail {

template <typename T>
inline constexpr bool kPlain = std::is_trivially_copyable_v<T>;

template <typename T>
T* allocItems(int32_t n)
{
    return static_cast<T*>(TAllocFunc(uint64_t(n) * sizeof(T)));
}

// Moves `n` elements from `src` into the raw places at `dst`; the sources are left destroyed.
template <typename T>
void relocate(T* dst, T* src, int32_t n)
{
    if constexpr (kPlain<T>) {
        if (n > 0)
            memcpy(static_cast<void*>(dst), static_cast<const void*>(src), uint64_t(n) * sizeof(T));
    } else {
        for (int32_t i = 0; i < n; i++) {
            new (dst + i) T(std::move(src[i]));
            src[i].~T();
        }
    }
}

template <typename T>
void destroy(T* items, int32_t n)
{
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (int32_t i = 0; i < n; i++)
            items[i].~T();
    }
}

} // namespace tarray_detail

// A key and its value: the entry of a hash map and the element of name/value lists.
template <typename A, typename B>
struct TPair {
    A first;
    B second;
};

template <typename T>
class TArray {
public:
    TArray() = default;
    // Allocates exactly n elements and copies them.
    TArray(const T* first, int32_t n) { appendRange(first, n); }
    TArray(std::initializer_list<T> list) { appendRange(list.begin(), int32_t(list.size())); }
    TArray(const TArray& other) { *this = other; }
    // Takes over a heap block; from inline storage the elements move into a block of exactly
    // `count` elements and the source keeps its count of moved-from elements.
    TArray(TArray&& other) noexcept
    {
        if (!other.isInline()) {
            m_count = other.m_count;
            m_capacity = other.m_capacity;
            m_items = other.m_items;
            other.m_count = 0;
            other.m_capacity = 0;
            other.m_items = nullptr;
        } else if (other.m_count > 0) {
            m_items = tarray_detail::allocItems<T>(other.m_count);
            m_capacity = other.m_count;
            for (int32_t i = 0; i < other.m_count; i++)
                new (m_items + i) T(std::move(other.m_items[i]));
            m_count = other.m_count;
        }
    }
    ~TArray()
    {
        tarray_detail::destroy(m_items, m_count);
        m_count = 0;
        if (!isInline())
            TFreeFunc(m_items);
    }

    TArray& operator=(const TArray& other)
    {
        if (this != &other)
            assignFrom(other.m_items, other.m_count, false);
        return *this;
    }
    // Two heap arrays exchange their blocks; with inline storage on either side the elements
    // are moved one by one.
    TArray& operator=(TArray&& other) noexcept
    {
        if (this == &other)
            return *this;
        if (!isInline() && !other.isInline()) {
            std::swap(m_count, other.m_count);
            std::swap(m_capacity, other.m_capacity);
            std::swap(m_items, other.m_items);
        } else {
            assignFrom(other.m_items, other.m_count, true);
        }
        return *this;
    }

    // ---- Access ------------------------------------------------------------------------
    int32_t count() const { return m_count; }
    int32_t size() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    bool isEmpty() const { return m_count == 0; }
    T* data() { return m_items; }
    const T* data() const { return m_items; }
    // Indices are not checked.
    T& operator[](int32_t i) { return m_items[i]; }
    const T& operator[](int32_t i) const { return m_items[i]; }
    T& last() { return m_items[m_count - 1]; }
    const T& last() const { return m_items[m_count - 1]; }
    T* begin() { return m_items; }
    T* end() { return m_items + m_count; }
    const T* begin() const { return m_items; }
    const T* end() const { return m_items + m_count; }

    // True while the elements lie in the inline storage of a TInlineArray.
    bool isInline() const { return m_items == m_inline && m_inline != nullptr; }

    // ---- Growth ------------------------------------------------------------------------
    // Makes room for exactly n elements when there is less.
    void reserve(int32_t n)
    {
        if (m_capacity >= n)
            return;
        T* block = tarray_detail::allocItems<T>(n);
        tarray_detail::relocate(block, m_items, m_count);
        if (!isInline())
            TFreeFunc(m_items);
        m_items = block;
        m_capacity = n;
    }
    // Larger: exactly n places, the new elements zero (value-initialised for owning types).
    // Smaller: the surplus elements are destroyed; the block stays.
    void resize(int32_t n)
    {
        if (n > m_count) {
            reserve(n);
            if constexpr (tarray_detail::kPlain<T>)
                memset(static_cast<void*>(m_items + m_count), 0, uint64_t(n - m_count) * sizeof(T));
            else
                for (int32_t i = m_count; i < n; i++)
                    new (m_items + i) T();
        } else {
            tarray_detail::destroy(m_items + n, m_count - n);
        }
        m_count = n;
    }

    // ---- Adding ------------------------------------------------------------------------
    // Appends; a full array grows to 2 * capacity + 1. `index`, when given, receives the position.
    T& push(const T& value, int32_t* index = nullptr)
    {
        if (m_count >= m_capacity) {
            T copy(value);  // `value` may live in the block that is about to move
            return pushGrown(std::move(copy), index);
        }
        return *placeAt(m_count, index, value);
    }
    T& push(T&& value, int32_t* index = nullptr)
    {
        if (m_count >= m_capacity) {
            T moved(std::move(value));
            return pushGrown(std::move(moved), index);
        }
        return *placeAt(m_count, index, std::move(value));
    }
    template <typename... Args>
    T& emplace(Args&&... args)
    {
        if (m_count >= m_capacity)
            reserve(2 * m_capacity + 1);
        return *placeAt(m_count, nullptr, std::forward<Args>(args)...);
    }
    void appendRange(const T* first, int32_t n)
    {
        if (n <= 0)
            return;
        reserve(m_count + n);
        for (int32_t i = 0; i < n; i++)
            new (m_items + m_count + i) T(first[i]);
        m_count += n;
    }
    // Inserts at `index` (0..count), moving the later elements up by one.
    T& insertAt(int32_t index, T value)
    {
        if (m_count >= m_capacity)
            reserve(2 * m_capacity + 1);
        if (index >= m_count)
            return *placeAt(m_count, nullptr, std::move(value));
        new (m_items + m_count) T(std::move(m_items[m_count - 1]));
        for (int32_t i = m_count - 1; i > index; i--)
            m_items[i] = std::move(m_items[i - 1]);
        m_items[index] = std::move(value);
        m_count++;
        return m_items[index];
    }

    // ---- Removing ----------------------------------------------------------------------
    // Removes the element at `index`, keeping the order of the rest.
    void removeAt(int32_t index)
    {
        for (int32_t i = index; i + 1 < m_count; i++)
            m_items[i] = std::move(m_items[i + 1]);
        m_count--;
        m_items[m_count].~T();
    }
    // Removes the element at `index` by moving the last one into its place.
    void removeAtSwap(int32_t index)
    {
        if (index != m_count - 1)
            m_items[index] = std::move(m_items[m_count - 1]);
        m_count--;
        m_items[m_count].~T();
    }
    void pop()
    {
        m_count--;
        m_items[m_count].~T();
    }
    // Destroys the elements; the block stays for reuse.
    void clear()
    {
        tarray_detail::destroy(m_items, m_count);
        m_count = 0;
    }

    // ---- Searching ---------------------------------------------------------------------
    template <typename U>
    int32_t indexOf(const U& value) const
    {
        for (int32_t i = 0; i < m_count; i++)
            if (m_items[i] == value)
                return i;
        return -1;
    }
    template <typename U>
    bool contains(const U& value) const { return indexOf(value) >= 0; }

protected:
    // For TInlineArray: starts on n places of storage placed directly behind these fields.
    struct InlineStorage {};
    TArray(InlineStorage, T* storage, int32_t n) : m_capacity(n), m_items(storage), m_inline(storage) {}

private:
    template <typename... Args>
    T* placeAt(int32_t i, int32_t* index, Args&&... args)
    {
        T* p = new (m_items + i) T(std::forward<Args>(args)...);
        if (index)
            *index = i;
        m_count = i + 1;
        return p;
    }
    T& pushGrown(T&& value, int32_t* index)
    {
        reserve(2 * m_capacity + 1);
        return *placeAt(m_count, index, std::move(value));
    }
    // Copy or move assignment: exactly `n` places, existing elements assigned, the rest
    // constructed, the surplus destroyed.
    void assignFrom(T* src, int32_t n, bool move)
    {
        reserve(n);
        int32_t common = m_count < n ? m_count : n;
        if constexpr (tarray_detail::kPlain<T>) {
            if (n > 0)
                memmove(static_cast<void*>(m_items), static_cast<const void*>(src), uint64_t(n) * sizeof(T));
        } else {
            for (int32_t i = 0; i < common; i++)
                m_items[i] = move ? std::move(src[i]) : src[i];
            for (int32_t i = common; i < n; i++) {
                if (move)
                    new (m_items + i) T(std::move(src[i]));
                else
                    new (m_items + i) T(src[i]);
            }
            tarray_detail::destroy(m_items + n, m_count - n);
        }
        m_count = n;
    }

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    T* m_items = nullptr;
    // The inline storage of a TInlineArray, null for a plain TArray. Stored rather than derived
    // from this object's address, so that a heap block that happens to start right behind a
    // plain array is never mistaken for inline storage.
    T* m_inline = nullptr;
};

// A TArray that starts with N places inside itself. Once it outgrows them its elements live on
// the heap for good; the inline places then lie idle.
template <typename T, int N>
class TInlineArray : public TArray<T> {
    static_assert(N > 0);

public:
    TInlineArray() : TArray<T>(typename TArray<T>::InlineStorage{}, reinterpret_cast<T*>(m_storage), N) {}
    TInlineArray(const TInlineArray& other) : TArray<T>(typename TArray<T>::InlineStorage{}, reinterpret_cast<T*>(m_storage), N) { TArray<T>::operator=(other); }
    TInlineArray(const TArray<T>& other) : TArray<T>(typename TArray<T>::InlineStorage{}, reinterpret_cast<T*>(m_storage), N) { TArray<T>::operator=(other); }
    TInlineArray(TArray<T>&& other) : TArray<T>(typename TArray<T>::InlineStorage{}, reinterpret_cast<T*>(m_storage), N) { TArray<T>::operator=(std::move(other)); }
    TInlineArray(std::initializer_list<T> list) : TArray<T>(typename TArray<T>::InlineStorage{}, reinterpret_cast<T*>(m_storage), N) { this->appendRange(list.begin(), int32_t(list.size())); }
    TInlineArray& operator=(const TArray<T>& other) { TArray<T>::operator=(other); return *this; }
    TInlineArray& operator=(const TInlineArray& other) { TArray<T>::operator=(other); return *this; }
    TInlineArray& operator=(TArray<T>&& other) { TArray<T>::operator=(std::move(other)); return *this; }

private:
    alignas(T) unsigned char m_storage[N * sizeof(T)];
};

// An array kept ascending and free of duplicates, filled by bisection insert. Element types
// need operator< and operator==. Owned by whoever holds it; no locking.
template <typename T>
class TSortedArray {
public:
    TSortedArray() = default;
    TSortedArray(const TSortedArray& other) { *this = other; }
    TSortedArray& operator=(const TSortedArray& other)
    {
        if (this != &other) {
            clear();
            for (const T& v : other)
                insert(v);
        }
        return *this;
    }
    ~TSortedArray()
    {
        tarray_detail::destroy(m_items, m_count);
        m_count = 0;
        m_end = m_items;
        TFreeFunc(m_items);
    }

    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    bool isEmpty() const { return m_count == 0; }
    const T& operator[](int32_t i) const { return m_items[i]; }
    const T* begin() const { return m_items; }
    const T* end() const { return m_end; }

    // Returns the index of the element, or -1.
    int32_t indexOf(const T& value) const
    {
        int32_t low = 0, high = m_count - 1;
        while (low <= high) {
            int32_t middle = (low + high) / 2;
            if (m_items[middle] == value)
                return middle;
            if (value < m_items[middle])
                high = middle - 1;
            else
                low = middle + 1;
        }
        return -1;
    }
    bool contains(const T& value) const { return indexOf(value) >= 0; }

    // Inserts `value` in order unless an equal element is there; returns true when inserted.
    bool insert(const T& value)
    {
        int32_t low = 0, high = m_count - 1;
        while (low <= high) {
            int32_t middle = (low + high) / 2;
            const T& e = m_items[middle];
            if (e == value)
                return false;
            if (!(e < value))
                high = middle - 1;
            else
                low = middle + 1;
        }
        // `value` cannot be one of our own elements here: that one would have compared equal.
        if (m_count >= m_capacity)
            grow();
        placeAt(low, value);
        return true;
    }

    void clear()
    {
        tarray_detail::destroy(m_items, m_count);
        m_count = 0;
        m_end = m_items;
    }

private:
    // The value goes in at `low`: at the end by copy construction, otherwise the last element
    // is copied one place further and the rest move up by assignment, from the top down.
    void placeAt(int32_t low, const T& value)
    {
        if (low == m_count) {
            new (m_items + m_count) T(value);
        } else {
            new (m_items + m_count) T(m_items[m_count - 1]);
            for (int32_t i = m_count - 1; i > low; i--)
                m_items[i] = m_items[i - 1];
            m_items[low] = value;
        }
        m_count++;
        m_end = m_items + m_count;
    }

    // Full: 2 * capacity + 1 places, the elements copied over and the old ones destroyed.
    void grow()
    {
        int32_t n = 2 * m_capacity + 1;
        T* block = tarray_detail::allocItems<T>(n);
        if constexpr (tarray_detail::kPlain<T>) {
            if (m_count > 0)
                memcpy(static_cast<void*>(block), static_cast<const void*>(m_items), uint64_t(m_count) * sizeof(T));
        } else {
            for (int32_t i = 0; i < m_count; i++)
                new (block + i) T(m_items[i]);
            tarray_detail::destroy(m_items, m_count);
        }
        TFreeFunc(m_items);
        m_items = block;
        m_capacity = n;
        m_end = m_items + m_count;
    }

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    T* m_items = nullptr;
    T* m_end = nullptr;
};
