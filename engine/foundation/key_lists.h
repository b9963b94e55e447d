// Containers of the search units: TBitList (result set, bit i = MFN i+1),
// TExtList (extended-precision key and value pairs, ranked by key) and
// TIntMatrix (rectangular matrix of numbers or references, ranked search).
#pragma once
#include <cstdint>
#include <stdexcept>

namespace tolma {

// Bit set; bit i lives in byte i / 8 under the mask 0x80 >> (i % 8). Fields are
// public for bitwise combination of sets (Bits[0 .. ceil(Count/8)-1]); bits at
// Count and beyond are not guaranteed to be 0, so combine only within Count.
class TBitList {
public:
    static constexpr int32_t kDefaultSize = 40000;

    // size < 1 means 40000; Step = (size / 8 + 1) * 8 bits; Capacity = Step,
    // Bits zero-filled; Count = 0. Throws std::bad_alloc, also for a size whose
    // step would pass the 32-bit range (size above 2147483639).
    explicit TBitList(int32_t size = kDefaultSize);
    ~TBitList();
    TBitList(const TBitList&) = delete;
    TBitList& operator=(const TBitList&) = delete;

    // False when i < 0 or i >= Count; otherwise the bit.
    bool GetBit(int32_t i) const noexcept {
        return i >= 0 && i < Count && (Bits[i >> 3] & (0x80u >> (i & 7))) != 0;
    }
    // Ignored for i < 0; when i >= Count first SetCount(i + 1); then sets or
    // clears bit i. Throws std::bad_alloc when growing fails.
    void SetBit(int32_t i, bool value);
    // When Capacity < n: Capacity = (n / Step + 1) * Step, the bytes in use are
    // copied to a new zero-filled block. Throws std::bad_alloc.
    void Grow(int32_t n);
    // n > Capacity: Grow(n). n < Count: a new zero-filled block of Capacity bits
    // keeps the first ceil(n / 8) bytes (bits n .. up to the byte end stay as they
    // were). n > Count: the bits Count .. n-1 are cleared, so no bit of an earlier
    // longer set comes back. Then Count = n (n < 0 counts as 0).
    // Throws std::bad_alloc.
    void SetCount(int32_t n);
    // SetCount(other.Count), then copies the other's bytes in use.
    void Assign(const TBitList& other);

    uint8_t* Bits = nullptr;
    int32_t Capacity = 0;
    int32_t Count = 0;
    int32_t Step = 0;

private:
    void ClearRange(int32_t from, int32_t to) noexcept;
};

// One item of a TExtList: an extended-precision key (80-bit on x86-64) and a value.
struct TExtItem {
    long double Key;
    int32_t Value;
};

// List of (key, value) pairs sorted by key to rank records by score. The
// growth step is chosen by the deliverable: 1000 in the engine library,
// 10000 in the gateway.
class TExtList {
public:
    static constexpr int32_t kEngineDelta = 1000;
    static constexpr int32_t kGatewayDelta = 10000;

    // Allocates delta items (not zeroed); Count = 0. delta < 1 means 1000.
    // Throws std::bad_alloc.
    explicit TExtList(int32_t delta = kEngineDelta);
    ~TExtList();
    TExtList(const TExtList&) = delete;
    TExtList& operator=(const TExtList&) = delete;

    // Appends item, growing by Delta when full. 0, or -1 when memory cannot be
    // obtained (the list is unchanged).
    int32_t Add(const TExtItem& item) noexcept;
    // Copies item index into item; outside 0 .. Count-1 item is left as it was.
    void Get(int32_t index, TExtItem& item) const noexcept {
        if (index >= 0 && index < Count) item = Items[index];
    }
    // Replaces item index; ignored outside 0 .. Count-1.
    void Put(int32_t index, const TExtItem& item) noexcept {
        if (index >= 0 && index < Count) Items[index] = item;
    }
    // Quicksort by Key (middle pivot, not stable): 1 ascending, any other value
    // descending; each Value stays with its Key.
    void Sort(int32_t order) noexcept;
    // Zeroes every allocated item; Count = 0.
    void Clear() noexcept;

    TExtItem* Items = nullptr;
    int32_t Capacity = 0;
    int32_t Count = 0;
    int32_t Delta = kEngineDelta;
};

// Raised by TIntMatrix for a cell outside the matrix; what() is "IntMatrixError".
class EMatrixError : public std::runtime_error {
public:
    EMatrixError() : std::runtime_error("IntMatrixError") {}
};

// Rectangular matrix; each cell holds a signed 32-bit number (Get/Put) or a
// reference at native width (GetRef/PutRef). The matrix never owns what its
// references point to.
class TIntMatrix {
public:
    // Every cell 0. Negative sizes count as 0. Throws std::bad_alloc.
    TIntMatrix(int32_t rows, int32_t cols);
    ~TIntMatrix();
    TIntMatrix(const TIntMatrix&) = delete;
    TIntMatrix& operator=(const TIntMatrix&) = delete;

    // The number in cell (row, col). Throws EMatrixError outside the matrix.
    int32_t Get(int32_t row, int32_t col) const {
        return static_cast<int32_t>(Cell(row, col));
    }
    // Stores a number in cell (row, col). Throws EMatrixError outside the matrix.
    void Put(int32_t row, int32_t col, int32_t value) { Cell(row, col) = value; }
    // The reference in cell (row, col) (null for a cell never given one).
    void* GetRef(int32_t row, int32_t col) const {
        return reinterpret_cast<void*>(Cell(row, col));
    }
    // Stores a reference in cell (row, col). Throws EMatrixError outside.
    void PutRef(int32_t row, int32_t col, void* ref) {
        Cell(row, col) = reinterpret_cast<intptr_t>(ref);
    }
    // Raises EMatrixError.
    [[noreturn]] static void Error();

    int32_t Rows = 0;
    int32_t Cols = 0;

private:
    intptr_t& Cell(int32_t row, int32_t col) const {
        if (row < 0 || row >= Rows || col < 0 || col >= Cols) Error();
        return Table_[static_cast<size_t>(row) * static_cast<size_t>(Cols) + static_cast<size_t>(col)];
    }
    intptr_t* Table_ = nullptr;
};

}  // namespace tolma
