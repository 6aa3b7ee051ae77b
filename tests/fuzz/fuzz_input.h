// Reads a fuzzer's bytes as small decisions. Past the end every read answers 0, so a short input
// still describes a whole case, and an input of zeros is the plain, well-formed one.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// A broken invariant must stop the fuzzer with a crash it reports, naming what broke.
#define FUZZ_CHECK(condition, what)                                            \
    do {                                                                       \
        if (!(condition)) {                                                    \
            std::fprintf(stderr, "%s: %s\n", velmora::fuzz::kFuzzerName, what); \
            std::abort();                                                      \
        }                                                                      \
    } while (0)

namespace velmora::fuzz {

// Turns a borrowed byte buffer into typed choices, each taken from the front of what is left.
// Every read goes through byte(), the one place that tests for the end and moves the offset, so
// the wider reads, the pool picks and the hostile values need no end check of their own. The order
// of calls is the input format: adding, dropping or moving a read in a target changes what all
// later bytes of a saved input mean. The buffer is not copied and must outlive the reader.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    bool flag() { return (byte() & 1) != 0; }
    // Assembled low byte first whatever the machine's own order, so a saved input replays the same
    // anywhere: bytes 01 02 00 00 give 513.
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    int32_t i32() {
        const uint32_t v = u32();
        int32_t out;
        // Copies the bit pattern, so FF FF FF FF becomes -1 with no out-of-range conversion.
        std::memcpy(&out, &v, sizeof out);
        return out;
    }
    // 1 + (byte mod n): never zero.
    int32_t oneTo(int32_t n) { return 1 + int32_t(byte() % uint32_t(n)); }

    // Entry 0 is what an exhausted input picks, so the plainest value belongs first. One byte
    // chooses, so entries past the 256th could not be reached.
    template <class T, size_t N>
    T pick(const T (&pool)[N]) {
        return pool[byte() % N];
    }

    // Mostly the values that break arithmetic, sometimes any bit pattern.
    float hostileFloat() {
        static const float kPool[] = {0.0f,
                                      0.5f,
                                      1.0f,
                                      -1.0f,
                                      2.0f,
                                      -0.0f,
                                      1e30f,
                                      -1e30f,
                                      1e15f,
                                      std::numeric_limits<float>::quiet_NaN(),
                                      -std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::denorm_min(),
                                      -std::numeric_limits<float>::denorm_min(),
                                      std::numeric_limits<float>::min(),
                                      std::numeric_limits<float>::max(),
                                      -std::numeric_limits<float>::max(),
                                      0.25f,
                                      64.0f};
        const uint8_t choice = byte();
        // The pool has 20 entries and 200 is a multiple of 20, so each entry answers to exactly 10
        // byte values. The other 56 values spend four more bytes on a raw bit pattern.
        if (choice < 200) return kPool[choice % (sizeof kPool / sizeof kPool[0])];
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    double hostileDouble() {
        const uint8_t choice = byte();
        // Choices 0 to 31 map to -8.0 to 23.0, so an exhausted input gives -8.0 here, not 0.0.
        if (choice < 32) return double(choice) - 8.0;  // small values, inside most ranges
        if (choice < 40) return double(i32());
        return double(hostileFloat());
    }

    int32_t hostileInt() {
        static const int32_t kPool[] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -2, 100, 65536,
                                        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                        std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max() - 1};
        const uint8_t choice = byte();
        // 16 entries and 240 = 15 * 16 keep the picks even; 240 to 255 read a whole integer
        // instead.
        if (choice < 240) return kPool[choice % (sizeof kPool / sizeof kPool[0])];
        return i32();
    }

private:
    const uint8_t* data_;
    size_t size_;
    // Moves only when a real byte is handed out, so it never passes size_.
    size_t offset_ = 0;
};

}  // namespace velmora::fuzz
