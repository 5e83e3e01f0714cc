// Global allocation through the renderer's memory, as passnodes' Windows
// build routes every new and delete: called here directly on the host's ledger.
#include <climits>
#include <cstdint>

#include "fixture.h"
#include "tqc/allocation.h"

namespace {

using namespace TQC::allocation;
// Allocation site passed to every call; recorded blocks and releases are checked against this same
// value.
const char* const unit = "dShader.cpp";

class Allocation : public tqtest::HostTest {
protected:
    // Runs an allocation that must end in mi_fatal and gives the fatal text.
    template <class F>
    std::string fatalText(F allocation) {
        // The fatal path throws in the test host, so control comes back here and the log can be
        // read afterwards.
        EXPECT_THROW(allocation(), tqhost::FatalError);
        std::vector<std::string> fatal = host().log().texts(tqhost::Level::Fatal);
        // Exactly one fatal line gives its text; any other count gives a marker such as "(0 fatal
        // lines)", which fails the caller's comparison.
        return fatal.size() == 1 ? fatal[0] : "(" + std::to_string(fatal.size()) + " fatal lines)";
    }
};

// A zero-byte request is recorded as a one-byte block at the given site, and two such requests
// still get different addresses.
TEST_F(Allocation, ZeroBytesGiveDistinctOneByteBlocks) {
    void* a = allocate(unit, 12, 0);
    void* b = allocate(unit, 12, 0);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    std::vector<tqhost::Allocation> live = host().memory().liveBlocks();
    ASSERT_EQ(2u, live.size());
    for (const auto& block : live) {
        EXPECT_EQ(1u, block.size);
        EXPECT_EQ(unit, block.file);
        EXPECT_EQ(12, block.line);
    }
    release(unit, 13, a);
    release(unit, 13, b);
    std::vector<tqhost::Release> released = host().memory().releases();
    ASSERT_EQ(2u, released.size());
    EXPECT_EQ(unit, released[0].releaseFile);
    EXPECT_EQ(13, released[0].releaseLine);
}

// Null pointers, plain or aligned, never reach the host's release.
TEST_F(Allocation, NullReleaseMakesNoCall) {
    release(unit, 1, nullptr);
    releaseAligned(unit, 1, nullptr);
    EXPECT_EQ(0u, host().memory().releaseCalls());
}

TEST_F(Allocation, FailedAllocationIsFatalWithTheSize) {
    host().memory().failAllocation(0);
    EXPECT_EQ("miMemory::new - unable to allocate memory (24 bytes)\n",
              fatalText([] { allocate(unit, 1, 24); }));
}

// A zero-byte request is reported as the one byte actually asked of the host.
TEST_F(Allocation, FailedZeroByteAllocationNamesOneByte) {
    host().memory().failAllocation(0);
    EXPECT_EQ("miMemory::new - unable to allocate memory (1 bytes)\n", fatalText([] { allocate(unit, 1, 0); }));
}

// The renderer counts in int: beyond that nothing is asked of it, and the
// message names the whole request.
TEST_F(Allocation, RequestsBeyondTheAllocatorsIntAreFatalWithTheFullSize) {
    struct Case {
        size_t size;
        const char* text;
        size_t calls;  // of the renderer's allocation
    };
    // INT_MAX fits the host's int, so it is asked once and refused; INT_MAX + 1 and beyond fail
    // with no call, and the message keeps the full size_t, e.g. UINT_MAX + 25 = 4294967320.
    const Case cases[] = {
        {size_t(INT_MAX), "miMemory::new - unable to allocate memory (2147483647 bytes)\n", 1},
        {size_t(INT_MAX) + 1, "miMemory::new - unable to allocate memory (2147483648 bytes)\n", 0},
        {size_t(UINT_MAX) + 25, "miMemory::new - unable to allocate memory (4294967320 bytes)\n", 0},
        {SIZE_MAX, "miMemory::new - unable to allocate memory (18446744073709551615 bytes)\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        host().reset();
        host().memory().failAllocation(0);  // INT_MAX reaches the renderer, which refuses it
        EXPECT_EQ(c.text, fatalText([&] { allocate(unit, 1, c.size); }));
        EXPECT_EQ(c.calls, host().memory().allocateCalls());
    }
}

TEST_F(Allocation, AlignedBlocksAreAlignedAndReleasedWhole) {
    for (size_t alignment : {size_t(1), size_t(16), size_t(64), size_t(4096)}) {
        SCOPED_TRACE(alignment);
        auto* object = static_cast<unsigned char*>(allocateAligned(unit, 5, 100, alignment));
        ASSERT_NE(nullptr, object);
        // Alignments below alignof(void*) are raised to it, so alignment 1 still expects a
        // pointer-aligned block.
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(object) % std::max(alignment, alignof(void*)));
        // Writing all 100 bytes lets the host's memory checks catch a block shorter than asked;
        // errors() must stay empty.
        for (int i = 0; i < 100; ++i) object[i] = static_cast<unsigned char>(i);  // all inside the block
        EXPECT_EQ(1u, host().memory().live());
        // The aligned release frees the one underlying block, leaving nothing live.
        releaseAligned(unit, 6, object);
        EXPECT_EQ(0u, host().memory().live());
        EXPECT_TRUE(host().memory().errors().empty());
    }
}

// SIZE_MAX - 10 plus room for alignment would wrap; the request fails with its own size,
// 18446744073709551605, not a small wrapped one.
TEST_F(Allocation, AlignedRequestsNeverWrapAround) {
    EXPECT_EQ("miMemory::new - unable to allocate memory (18446744073709551605 bytes)\n",
              fatalText([] { allocateAligned(unit, 1, SIZE_MAX - 10, 64); }));
    host().reset();
    // Fits in int alone, not with the room for the alignment.
    EXPECT_EQ("miMemory::new - unable to allocate memory (2147483640 bytes)\n",
              fatalText([] { allocateAligned(unit, 1, size_t(INT_MAX) - 7, 64); }));
    // INT_MAX - 7 = 2147483640 fits int only without the 64-byte alignment room, so neither
    // request reached the host's allocator.
    EXPECT_EQ(0u, host().memory().allocateCalls());
    host().reset();
    // A small aligned request that the host refuses reports the 24 bytes asked, not the padded
    // size.
    host().memory().failAllocation(0);
    EXPECT_EQ("miMemory::new - unable to allocate memory (24 bytes)\n",
              fatalText([] { allocateAligned(unit, 1, 24, 32); }));
}

}  // namespace
