// RArray<T>: a growable array of values with insertion, removal, slices and
// sorting. RSortedArray<T>: a sorted array of unique values with binary
// search and set operations.
//
// Ownership: each array owns one element array allocated with new[] and the
// elements in it. Elements are held by value and copied with T's own copy and
// assignment, so arrays of strings or smart pointers take and release counts,
// never copy bytes.
//
// Layout invariants: count <= capacity; the element array is null exactly
// when capacity is 0; the entries beyond count hold default values (empty
// strings, null pointers), so a removed element is released at once.
// Growth: capacity 1 first, then doubling. A copy, a slice or the result of
// += holds an array of exactly its count.
//
// RSortedArray invariant: the elements are in strictly ascending order by T's
// operator< (hence unique); only append() may break it, adding at the end
// unchecked. T needs a default constructor, assignment, operator< and
// operator== (equality of sorted elements is decided by operator==).
//
// operator[] does not check its index (REQUIRES: 0 <= i < count): callers
// loop over 0..count-1 on hot paths. Bad indexes passed to insert/remove are
// reported by their boolean results.
//
// print() writes each element followed by a blank, then ends the line; it is
// defined for the string instances only (common/utils/strcontainers.h).
// No locking: an array belongs to one thread of control.
#ifndef ZR_COMMON_UTILS_RARRAY_H
#define ZR_COMMON_UTILS_RARRAY_H

#include <cstdint>
#include <iosfwd>
#include <utility>

// Storage and the algorithms shared by RArray and RSortedArray.
template <class T>
class RArrayBase {
 public:
  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  // REQUIRES: 0 <= i < count (unchecked).
  const T& operator[](int32_t i) const { return elems_[i]; }

  // Destroys all entries and frees the array; count and capacity 0.
  void clear() {
    delete[] elems_;
    elems_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

  // Exchanges the contents with o (no element is copied).
  void swap(RArrayBase& o) {
    std::swap(count_, o.count_);
    std::swap(elems_, o.elems_);
    std::swap(capacity_, o.capacity_);
  }

  // Each element followed by one blank, then newline and flush.
  void print(std::ostream& os) const;

 protected:
  RArrayBase() : count_(0), elems_(nullptr), capacity_(0) {}
  RArrayBase(const RArrayBase& o, int32_t from, int32_t n) : RArrayBase() {
    assignSlice_(o, from, n);
  }
  ~RArrayBase() { delete[] elems_; }
  RArrayBase(const RArrayBase&) = delete;
  RArrayBase& operator=(const RArrayBase&) = delete;

  // Clears, then owns array (new[]) with n elements and a capacity of
  // max(n, capacity). Adopting the current array keeps it.
  void adopt_(int32_t n, T* array, int32_t capacity) {
    if (array != elems_) delete[] elems_;
    elems_ = array;
    count_ = n;
    capacity_ = capacity > n ? capacity : n;
  }

  // Becomes a copy of o's elements from..from+n-1, in an array of exactly
  // that many entries: from is raised to 0, n lowered to what o holds; empty
  // when from >= o.count or n < 1. Safe when o is this array.
  void assignSlice_(const RArrayBase& o, int32_t from, int32_t n) {
    if (from < 0) from = 0;
    if (from >= o.count_ || n < 1) {
      clear();
      return;
    }
    if (n > o.count_ - from) n = o.count_ - from;
    T* fresh = new T[n]();
    for (int32_t i = 0; i < n; ++i) fresh[i] = o.elems_[from + i];
    adopt_(n, fresh, n);
  }

  // Doubles the capacity (1 from 0): a new default-filled array receives the
  // elements and the old one is destroyed.
  void grow_() {
    int32_t cap = capacity_ == 0 ? 1 : capacity_ * 2;
    T* fresh = new T[cap]();
    for (int32_t i = 0; i < count_; ++i) fresh[i] = elems_[i];
    delete[] elems_;
    elems_ = fresh;
    capacity_ = cap;
  }

  // REQUIRES: 0 <= i <= count.
  void insertAt_(int32_t i, const T& x) {
    T v(x);  // x may be an element of this array, moved or freed below
    if (count_ == capacity_) grow_();
    for (int32_t k = count_; k > i; --k) elems_[k] = elems_[k - 1];
    elems_[i] = v;
    ++count_;
  }

  void append_(const T& x) {
    if (count_ < capacity_) {
      elems_[count_++] = x;
      return;
    }
    T v(x);
    grow_();
    elems_[count_++] = v;
  }

  // REQUIRES: 0 <= i < count. The vacated last entry is reset to default.
  void removeAt_(int32_t i) {
    for (int32_t k = i; k + 1 < count_; ++k) elems_[k] = elems_[k + 1];
    elems_[--count_] = T();
  }

  // Keeps the first n elements; the entries from n to count are reset.
  void truncate_(int32_t n) {
    for (int32_t k = n; k < count_; ++k) elems_[k] = T();
    count_ = n;
  }

  bool equals_(const RArrayBase& o) const {
    if (count_ != o.count_) return false;
    for (int32_t i = 0; i < count_; ++i)
      if (!(elems_[i] == o.elems_[i])) return false;
    return true;
  }

  // True when every neighbour pair is strictly ascending.
  bool ascending_() const {
    for (int32_t i = 1; i < count_; ++i)
      if (!(elems_[i - 1] < elems_[i])) return false;
    return true;
  }

  // Sorts the elements by merge sort unless already strictly ascending;
  // with kUnique, also drops duplicates (the count shrinks, the freed
  // entries are reset).
  template <bool kUnique>
  void sort_() {
    if (ascending_()) return;
    T* scratch = new T[count_]();
    count_ = mergeSort_<kUnique>(elems_, count_, scratch);
    delete[] scratch;
  }

  int32_t count_;
  T* elems_;
  int32_t capacity_;

 private:
  // Merge sort of a[0..n) with scratch[0..n) as working space; returns the
  // number of elements kept (n unless kUnique). Halves are (n+1)/2 and the
  // rest; on a tie the right element is taken, or with kUnique the left one
  // is dropped. With kUnique the entries beyond the kept count are reset.
  template <bool kUnique>
  static int32_t mergeSort_(T* a, int32_t n, T* scratch) {
    if (n < 2) return n;
    if (n == 2) {
      if (a[1] < a[0]) {
        T t = a[0];
        a[0] = a[1];
        a[1] = t;
      } else if (kUnique && a[0] == a[1]) {
        a[1] = T();
        return 1;
      }
      return 2;
    }
    for (int32_t i = 0; i < n; ++i) scratch[i] = a[i];
    int32_t half = (n + 1) / 2;
    // The halves are sorted inside scratch, using a (already copied) as
    // their working space, then merged back into a.
    int32_t nl = mergeSort_<kUnique>(scratch, half, a);
    int32_t nr = mergeSort_<kUnique>(scratch + half, n - half, a + half);
    const T* l = scratch;
    const T* r = scratch + half;
    int32_t i = 0, j = 0, k = 0;
    while (i < nl && j < nr) {
      if (l[i] < r[j])
        a[k++] = l[i++];
      else if (kUnique && l[i] == r[j])
        ++i;
      else
        a[k++] = r[j++];
    }
    while (i < nl) a[k++] = l[i++];
    while (j < nr) a[k++] = r[j++];
    for (int32_t m = k; m < n; ++m) a[m] = T();
    return k;
  }
};

template <class T>
class RArray : public RArrayBase<T> {
 public:
  RArray() {}
  RArray(const RArray& o) : RArrayBase<T>(o, 0, o.count_) {}
  // A copy of o's elements from..from+n-1 (see assign).
  RArray(const RArray& o, int32_t from, int32_t n) : RArrayBase<T>(o, from, n) {}

  RArray& operator=(const RArray& o) {
    if (this != &o) this->assignSlice_(o, 0, o.count_);
    return *this;
  }
  // Becomes a copy of o's elements from..from+n-1: from is raised to 0 and n
  // lowered to what o holds; empty when from >= o.count or n < 1.
  RArray& assign(const RArray& o, int32_t from, int32_t n) {
    this->assignSlice_(o, from, n);
    return *this;
  }

  using RArrayBase<T>::operator[];
  // REQUIRES: 0 <= i < count (unchecked).
  T& operator[](int32_t i) { return this->elems_[i]; }

  // Stores x at i, moving the elements from i up; false when i < 0 or i > count.
  bool insert(int32_t i, const T& x) {
    if (i < 0 || i > this->count_) return false;
    this->insertAt_(i, x);
    return true;
  }
  void append(const T& x) { this->append_(x); }
  // Removes element i; false when i < 0 or i >= count.
  bool remove(int32_t i) {
    if (i < 0 || i >= this->count_) return false;
    this->removeAt_(i);
    return true;
  }
  // Copies element 0 into out and removes it; false when empty.
  bool removeFirst(T& out) {
    if (this->count_ == 0) return false;
    out = this->elems_[0];
    this->removeAt_(0);
    return true;
  }
  // Clears, then owns array (new[]) holding n elements; the capacity becomes
  // max(n, capacity). REQUIRES: the entries beyond n hold default values.
  void adopt(int32_t n, T* array, int32_t capacity) { this->adopt_(n, array, capacity); }

  // Appends o's elements into a new array of exactly the sum.
  RArray& operator+=(const RArray& o) {
    if (this->count_ == 0) {
      this->assignSlice_(o, 0, o.count_);
      return *this;
    }
    int32_t n = this->count_;
    int32_t total = n + o.count_;
    T* fresh = new T[total]();
    for (int32_t i = 0; i < n; ++i) fresh[i] = this->elems_[i];
    for (int32_t i = 0; i < o.count_; ++i) fresh[n + i] = o.elems_[i];
    this->adopt_(total, fresh, total);
    return *this;
  }

  bool operator==(const RArray& o) const { return this->equals_(o); }
  // Lexicographic; a proper prefix is less.
  bool operator<(const RArray& o) const {
    int32_t n = this->count_ < o.count_ ? this->count_ : o.count_;
    for (int32_t i = 0; i < n; ++i) {
      if (this->elems_[i] < o.elems_[i]) return true;
      if (o.elems_[i] < this->elems_[i]) return false;
    }
    return this->count_ < o.count_;
  }

  // Ascending merge sort, unless already strictly ascending; duplicates stay.
  void sort() { this->template sort_<false>(); }
};

template <class T>
class RSortedArray : public RArrayBase<T> {
 public:
  RSortedArray() {}
  RSortedArray(const RSortedArray& o) : RArrayBase<T>(o, 0, o.count_) {}
  // A copy of o's elements from..from+n-1 (see RArray::assign); still sorted.
  RSortedArray(const RSortedArray& o, int32_t from, int32_t n) : RArrayBase<T>(o, from, n) {}

  RSortedArray& operator=(const RSortedArray& o) {
    if (this->elems_ != o.elems_) this->assignSlice_(o, 0, o.count_);
    return *this;
  }
  RSortedArray& assign(const RSortedArray& o, int32_t from, int32_t n) {
    this->assignSlice_(o, from, n);
    return *this;
  }

  // Binary search: true with pos at the element equal to x, or false with
  // pos where x would be inserted.
  bool find(const T& x, int32_t& pos) const {
    int32_t lo = 0, hi = this->count_;
    while (lo != hi) {
      int32_t mid = (lo + hi) / 2;
      if (this->elems_[mid] == x) {
        pos = mid;
        return true;
      }
      if (x < this->elems_[mid])
        hi = mid;
      else
        lo = mid + 1;
    }
    pos = lo;
    return false;
  }
  bool contains(const T& x) const {
    int32_t pos;
    return find(x, pos);
  }

  // Inserts x in order; false, changing nothing, when an equal element is
  // present (it is not replaced).
  bool insert(const T& x) {
    int32_t pos;
    if (find(x, pos)) return false;
    this->insertAt_(pos, x);
    return true;
  }
  // Adds x at the end with no ordering or duplicate check.
  void append(const T& x) { this->append_(x); }
  // Removes the element equal to x; false when there is none.
  bool remove(const T& x) {
    int32_t pos;
    if (!find(x, pos)) return false;
    this->removeAt_(pos);
    return true;
  }
  // As RArray::adopt, then sorts and drops duplicates unless the elements
  // are already strictly ascending.
  void adopt(int32_t n, T* array, int32_t capacity) {
    this->adopt_(n, array, capacity);
    this->template sort_<true>();
  }

  // Every element of either array, once; on a tie this array's element is kept.
  void unite(const RSortedArray& o) {
    int32_t n = this->count_, m = o.count_;
    if (n + m == 0) return;
    if (n == 0) {
      this->assignSlice_(o, 0, m);
      return;
    }
    const T* a = this->elems_;
    const T* b = o.elems_;
    T* fresh = new T[n + m]();
    int32_t i = 0, j = 0, k = 0;
    while (i < n && j < m) {
      if (a[i] == b[j]) {
        fresh[k++] = a[i++];
        ++j;
      } else if (a[i] < b[j]) {
        fresh[k++] = a[i++];
      } else {
        fresh[k++] = b[j++];
      }
    }
    while (i < n) fresh[k++] = a[i++];
    while (j < m) fresh[k++] = b[j++];
    this->adopt_(k, fresh, n + m);
  }

  // Keeps only the elements also in o (in place).
  void intersect(const RSortedArray& o) { filter_(o, true); }
  // Removes the elements also in o (in place).
  void subtract(const RSortedArray& o) { filter_(o, false); }

  bool operator==(const RSortedArray& o) const { return this->equals_(o); }

 private:
  // One ordered walk of both arrays, keeping this array's elements that are
  // in o (keepCommon) or not in o; the freed entries are reset.
  void filter_(const RSortedArray& o, bool keepCommon) {
    T* a = this->elems_;
    const T* b = o.elems_;
    int32_t n = this->count_, m = o.count_;
    int32_t i = 0, j = 0, w = 0;
    while (i < n) {
      bool common = false;
      if (j < m) {
        if (a[i] == b[j]) {
          common = true;
          ++j;
        } else if (!(a[i] < b[j])) {
          ++j;  // o's element is smaller: advance o only
          continue;
        }
      }
      if (common == keepCommon) {
        if (w != i) a[w] = a[i];
        ++w;
      }
      ++i;
    }
    this->truncate_(w);
  }
};

#endif
