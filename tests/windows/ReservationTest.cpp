// A large memory block on Windows reserves address space for a few times
// its size and grows in place until that is full. Past it, the block
// reserves the space right after it where that is free, and stays where it
// is; where something else holds that space, it moves, with its content.
// Either way every byte is kept, and the stream's release gives every
// reservation back.
#include <gtest/gtest.h>

#include <cstring>

#include <windows.h>

#include "TestSupport.h"

namespace {

using tztest::Bytes;

constexpr int64_t MiB = int64_t(1) << 20;

// Where the reservation that holds Address ends.
char* ReservationEnd(const void* Address)
{
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(Address, &info, sizeof info);
    const void* base = info.AllocationBase;
    auto* at = static_cast<char*>(info.BaseAddress);
    while (VirtualQuery(at, &info, sizeof info) == sizeof info && info.AllocationBase == base)
        at = static_cast<char*>(info.BaseAddress) + info.RegionSize;
    return at;
}

bool IsFree(const void* Address)
{
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(Address, &info, sizeof info) == sizeof info && info.State == MEM_FREE;
}

struct AfterCase {
    const char* Name;
    bool Taken;  // the space after the block's reservation is held by another
};

void PrintTo(const AfterCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class ReservationGrowth : public testing::TestWithParam<AfterCase> {};

TEST_P(ReservationGrowth, KeepsEveryByteAndReleasesEveryReservation)
{
    const Bytes head = tztest::RandomData(size_t(MiB) + 4097, 5);
    const Bytes tail = tztest::RandomData(4096, 6);
    const Bytes zeros(size_t(MiB), '\0');
    auto stream = std::make_unique<TMemoryStream>();
    tztest::Assign(*stream, head);
    auto* before = static_cast<char*>(stream->Memory());
    char* end = ReservationEnd(before);
    void* blocker = nullptr;
    if (GetParam().Taken) {
        blocker = VirtualAlloc(end, 64 << 10, MEM_RESERVE, PAGE_NOACCESS);
        ASSERT_EQ(blocker, end) << "the space after the block could not be taken";
    } else if (!IsFree(end)) {
        GTEST_SKIP() << "something else holds the space after the block";
    }

    // Past the block's reservation, whatever it holds.
    const int64_t grown = int64_t(end - before) + 8 * MiB;
    stream->SetSize(grown);
    stream->SetPosition(grown - int64_t(tail.size()));
    stream->WriteBuffer(tail.data(), int32_t(tail.size()));

    auto* after = static_cast<char*>(stream->Memory());
    EXPECT_EQ(after == before, !GetParam().Taken);
    if (after != before) {
        EXPECT_TRUE(IsFree(before)) << "the block's old place was kept";
    }
    EXPECT_EQ(0, std::memcmp(after, head.data(), head.size()));
    EXPECT_EQ(0, std::memcmp(after + grown - int64_t(tail.size()), tail.data(), tail.size()));
    EXPECT_EQ(0, std::memcmp(after + head.size(), zeros.data(), zeros.size()));

    // The last reservation: the one after the first, or the new one.
    char* lastEnd = ReservationEnd(GetParam().Taken ? after : end);
    stream.reset();
    if (blocker)
        VirtualFree(blocker, 0, MEM_RELEASE);
    for (const char* address : {after, end, lastEnd - 1})
        EXPECT_TRUE(IsFree(address)) << "a reservation was kept at " << static_cast<const void*>(address)
                                     << " (the block was at " << static_cast<void*>(before) << ", then at "
                                     << static_cast<void*>(after) << ")";
}

INSTANTIATE_TEST_SUITE_P(After, ReservationGrowth,
                         testing::Values(AfterCase{"Free", false}, AfterCase{"Taken", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
