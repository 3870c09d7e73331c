// Buffers kept between analyses: kept only while the pool is kept, never more than its cap, the
// best fit handed out, everything freed when the last keeper goes.
#include "platform/decode/SampleBufferPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

using namespace ryvo;

namespace {

std::vector<float> buffer(size_t samples) {
    std::vector<float> v;
    v.reserve(samples);
    return v;
}

struct Mapping {
    uintptr_t begin = 0, end = 0;
};

// The mapping of this process that holds `p`, from /proc/self/maps (empty when none does).
Mapping mappingHolding(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        Mapping m;
        char dash = 0;
        in >> std::hex >> m.begin >> dash >> m.end;
        if (m.begin <= at && at < m.end) return m;
    }
    return {};
}

} // namespace

TEST(SampleBufferPool, KeepsTheLargestUnderItsCapWhileKeptAndFreesAllWhenTheLastKeeperGoes) {
    constexpr size_t kCap = 1000 * sizeof(float);
    SampleBufferPool pool(kCap);

    // Nobody keeps the pool: a handed-back buffer is freed.
    pool.giveBack(buffer(100));
    EXPECT_EQ(pool.heldBuffers(), 0u);

    std::optional<SampleBufferPool::Keep> first(std::in_place, pool);
    {
        SampleBufferPool::Keep second(pool);
        // Each step hands one buffer back; the pool then holds the largest that fit under the cap.
        struct Step {
            size_t samples;
            std::vector<size_t> held;   // the kept capacities, largest first
        };
        const Step steps[] = {
            {300, {300}},
            {1001, {300}},             // larger than the cap on its own: never kept
            {500, {500, 300}},
            {400, {500, 400}},         // 1200 over the cap: the smallest goes
            {100, {500, 400, 100}},
            {600, {600}},              // the smallest go until it fits
            {0, {600}},                // nothing to keep
            {400, {600, 400}},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.samples);
            pool.giveBack(buffer(s.samples));
            EXPECT_LE(pool.heldBytes(), kCap);
            size_t bytes = 0;
            for (size_t h : s.held) bytes += h * sizeof(float);
            EXPECT_EQ(pool.heldBytes(), bytes);
            EXPECT_EQ(pool.heldBuffers(), s.held.size());
        }
        // The smallest kept buffer with the room asked for, else the largest; emptied.
        struct Take {
            size_t samples;
            size_t capacity;
        };
        const Take takes[] = {{401, 600}, {10, 400}, {SIZE_MAX, 0}};
        for (const Take& t : takes) {
            SCOPED_TRACE(t.samples);
            const std::vector<float> v = pool.take(t.samples);
            EXPECT_TRUE(v.empty());
            EXPECT_EQ(v.capacity(), t.capacity);
        }
        pool.giveBack(buffer(600));
        pool.giveBack(buffer(200));
        EXPECT_EQ(pool.take(700).capacity(), 600u);
    }
    // One keeper is left: still kept.
    EXPECT_EQ(pool.heldBuffers(), 1u);
    first.reset();
    EXPECT_EQ(pool.heldBytes(), 0u);
    EXPECT_EQ(pool.heldBuffers(), 0u);
    pool.giveBack(buffer(100));
    EXPECT_EQ(pool.heldBuffers(), 0u);
}

// A buffer with room is kept as it is (a kept buffer must not be replaced); one without gets room
// for at least what was asked, and from two huge pages on never a whole huge page more than asked
// (its mapping is checked below).
TEST(SampleBufferPool, ReservesLargeBuffersToWholeHugePagesAndKeepsOnesWithRoom) {
    constexpr size_t kHuge = size_t(2) << 20;
    struct Case {
        size_t had;     // samples of room before
        size_t asked;   // samples asked for
    };
    const Case cases[] = {
        {0, 1000},                    // small: exactly what was asked
        {0, kHuge / 4},               // one huge page: below the size that is advised
        {0, 2 * kHuge / 4},           // exactly two huge pages of samples: the header needs a third
        {0, 2 * kHuge / 4 - 8},       // the header fits in the two
        {0, 10'000'000},              // a few minutes of one channel
        {5'000'000, 4'000'000},       // room enough: kept as it is
        {4'000'000, 5'000'000},       // too small: replaced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.had << " → " << c.asked);
        std::vector<float> v;
        v.reserve(c.had);
        v.push_back(0.5f);
        const float* before = v.data();
        const size_t capacityBefore = v.capacity();
        reserveOnHugePages(v, c.asked);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v.front(), 0.5f);
        if (capacityBefore >= c.asked) {
            EXPECT_EQ(v.data(), before);
            EXPECT_EQ(v.capacity(), capacityBefore);
            continue;
        }
        const size_t bytes = v.capacity() * sizeof(float);
        EXPECT_GE(v.capacity(), c.asked);
        if (c.asked * sizeof(float) < 2 * kHuge) {
            EXPECT_EQ(v.capacity(), c.asked);
        } else {
            EXPECT_LT(bytes, c.asked * sizeof(float) + kHuge);
        }
        // Every value of the advised memory can be written and read back.
        v.resize(v.capacity(), 0.25f);
        EXPECT_EQ(v.back(), 0.25f);
    }
}

// A large buffer lies in a mapping of its own of whole huge pages, starting on one, also after
// larger blocks were freed (which is when the allocator would otherwise start serving blocks of
// that size from its heap, shared with others).
TEST(SampleBufferPool, LargeBuffersHaveMappingsOfWholeHugePagesAfterLargerOnesWereFreed) {
#if defined(RYVO_ASAN_RUNTIME)
    // The sanitizer brings its own allocator, which lays out large blocks its own way.
    GTEST_SKIP() << "the address sanitizer's allocator places the blocks";
#endif
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const size_t rounds[][2] = {{10'000'000, 5'600'000}, {2'600'000, 4'000'000}, {3'000'000, 1'200'000}};
    for (int round = 0; round < 3; ++round) {
        for (size_t samples : rounds[round]) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << samples << " samples");
            std::vector<float> v;
            reserveOnHugePages(v, samples);
            v.assign(samples, 1.0f);
            // The advised huge pages are listed apart from the partial one at the end, which is
            // listed after them. The kernel starts an anonymous mapping on a huge page only when
            // its length is a whole number of them.
            const auto first = reinterpret_cast<uintptr_t>(v.data());
            const Mapping advised = mappingHolding(v.data());
            const Mapping last = mappingHolding(&v.back());
            ASSERT_NE(advised.end, 0u);
            EXPECT_EQ(advised.begin % kHuge, 0u);
            EXPECT_EQ((advised.end - advised.begin) % kHuge, 0u);
            EXPECT_TRUE(advised.begin < first && first - advised.begin < 4096) << first - advised.begin;
            EXPECT_TRUE(last.begin == advised.begin || last.begin == advised.end);
        }
        // A larger block, written and freed: the allocator's own threshold for mapping a block
        // apart would rise to its size.
        std::vector<float> larger(8'000'000, 2.0f);
        const volatile float* written = larger.data();
        EXPECT_EQ(written[larger.size() - 1], 2.0f);
    }
}
