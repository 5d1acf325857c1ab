// GenerateUpgradeInfo: the upgrade type of an image against the flash, and
// each type's plan (operations with the flag they need, block ranges) as data.

#include "qxaudiohid/sfs_image.h"

#include "qxaudiohid/logging.h"

namespace qxaudio {

namespace {

// Operation codes: bits 8-11 the action, 0x10 selects partition B.
namespace Op {
// Bits 4 and 5 hold the target: 0x110 is a verify (0x100) of partition B (0x10), and 0x120 sets
// bit 5 instead, for the whole image. For validate and invalidate the same 0x10 picks header 1
// rather than header 0.
constexpr uint32_t kVerifyA = 0x100, kVerifyB = 0x110, kVerifyWhole = 0x120;
constexpr uint32_t kWriteA = 0x200, kWriteB = 0x210, kWriteWhole = 0x220;
constexpr uint32_t kValidate0 = 0x300, kValidate1 = 0x310;
constexpr uint32_t kInvalidate0 = 0x400, kInvalidate1 = 0x410;
} // namespace Op

// The flag an operation needs; without it the operation is 0 (still counted).
enum class Needs : uint8_t { Nothing, Write, Verify };

// A step of a plan before the caller's flags are applied; fillPlan turns it into the code itself
// or into 0.
struct PlannedOp {
    uint32_t code;
    Needs needs;
};

// Block numbers a range is made of. END, PADDING and ENCAPSULATION are the
// first region's; EncapsulationB the second region's; Tail the block after
// the partitions and the protected files.
enum class At : uint8_t { Zero, One, End, Padding, Encapsulation, EncapsulationB, Tail };
// A span gives a length and no start. The Through spans include the block they name, which is why
// RangeValues::count adds one.
enum class Span : uint8_t { OneBlock, ThroughEnd, ThroughPadding, EncapsulationThroughPadding };

// A copy of image blocks to flash blocks: from and span choose the source, partition and to the
// destination. partition decides whether fillPlan fills the A or the B fields of the UpgradeRange,
// while the other pair stays zero.
struct PlannedRange {
    At from;
    Span span;
    char partition;  // 'A' or 'B'
    At to;
};

// The tables are sized for the longest plan, kBothPartitions, with 8 operations and 5 ranges. The
// counts are needed because unused entries are zero-filled and an operation code of 0 is itself a
// valid entry, so the end of a list can't be recognised from its contents.
struct Plan {
    PlannedOp ops[8];
    int opCount;
    PlannedRange ranges[5];
    int rangeCount;
};

// Image block 0 goes to flash block 0, and block 1 to block 1. Headers have ranges of their own so
// that a plan can replace one partition and leave the other header's block out of its ranges.
constexpr PlannedRange kHeader0ToA{At::Zero, Span::OneBlock, 'A', At::Zero};
constexpr PlannedRange kHeader1ToB{At::One, Span::OneBlock, 'B', At::One};
constexpr PlannedRange kPartitionToA{At::Encapsulation, Span::EncapsulationThroughPadding, 'A', At::Encapsulation};
// The source is the first region's encapsulation here as well; only the destination moves to the
// second region. Both partitions are thus filled from the same blocks of the image.
constexpr PlannedRange kPartitionToB{At::Encapsulation, Span::EncapsulationThroughPadding, 'B', At::EncapsulationB};
// The image's end block lands behind the partitions and protected files, so its flash position
// differs from its image position. It is recorded in the A fields although it belongs to neither
// partition.
constexpr PlannedRange kEndToTail{At::End, Span::OneBlock, 'A', At::Tail};

// Types 1, 4, 7: an unpartitioned image, written whole.
constexpr Plan kWholeImage{{{Op::kInvalidate0, Needs::Write},
                            {Op::kWriteWhole, Needs::Write},
                            {Op::kVerifyWhole, Needs::Verify},
                            {Op::kValidate0, Needs::Write}},
                           4,
                           {{At::Zero, Span::ThroughEnd, 'A', At::Zero}},
                           1};

// Types 2, 5, 8: an image of one partition.
constexpr Plan kOnePartition{{{Op::kInvalidate0, Needs::Write},
                              {Op::kWriteA, Needs::Write},
                              {Op::kVerifyA, Needs::Verify},
                              {Op::kValidate0, Needs::Write}},
                             4,
                             {{At::Zero, Span::ThroughPadding, 'A', At::Zero}, kEndToTail},
                             2};

// Types 3, 6, 10: both partitions, B first.
constexpr Plan kBothPartitions{{{Op::kInvalidate1, Needs::Write},
                                {Op::kWriteB, Needs::Write},
                                {Op::kVerifyB, Needs::Verify},
                                {Op::kValidate1, Needs::Write},
                                {Op::kInvalidate0, Needs::Write},
                                {Op::kWriteA, Needs::Write},
                                {Op::kVerifyA, Needs::Verify},
                                {Op::kValidate0, Needs::Write}},
                               8,
                               {kHeader1ToB, kPartitionToB, kHeader0ToA, kPartitionToA, kEndToTail},
                               5};

// Type 9: the inactive partition is written and validated, then the active
// one's header is invalidated so that the new partition takes over.
constexpr Plan kSwitchToB{{{Op::kInvalidate1, Needs::Nothing},
                           {Op::kWriteB, Needs::Nothing},
                           {Op::kVerifyB, Needs::Verify},
                           {Op::kValidate1, Needs::Nothing},
                           {Op::kInvalidate0, Needs::Nothing}},
                          5,
                          {kHeader1ToB, kPartitionToB},
                          2};
// The mirror of kSwitchToB, for when partition B is active. The order matters: the old header is
// invalidated last, after the new partition has been written, verified and validated, so until
// then the active partition's header is left alone.
constexpr Plan kSwitchToA{{{Op::kInvalidate0, Needs::Nothing},
                           {Op::kWriteA, Needs::Nothing},
                           {Op::kVerifyA, Needs::Verify},
                           {Op::kValidate0, Needs::Nothing},
                           {Op::kInvalidate1, Needs::Nothing}},
                          5,
                          {kHeader0ToA, kPartitionToA},
                          2};
// Type 9 without writing: the active partition is verified.
constexpr Plan kVerifyActiveA{{{0, Needs::Nothing}, {0, Needs::Nothing}, {Op::kVerifyA, Needs::Nothing}, {0, Needs::Nothing}},
                              4,
                              {kHeader0ToA, kPartitionToA},
                              2};
// The three zero operations keep the verify step in the third of four places, where the other
// four-step plans have it. It needs no flag here because planFor has already tested for verify
// before choosing this plan.
constexpr Plan kVerifyActiveB{{{0, Needs::Nothing}, {0, Needs::Nothing}, {Op::kVerifyB, Needs::Nothing}, {0, Needs::Nothing}},
                              4,
                              {kHeader1ToB, kPartitionToB},
                              2};
// Gives zero operations, ranges and blocks, for type 9 with neither flag set or with an active
// partition other than 0 or 1.
constexpr Plan kNothing{{}, 0, {}, 0};

constexpr uint32_t kWrite = 0x1, kVerify = 0x2;
constexpr uint32_t kPartitionSwitchType = 9;

// Picks the plan from the type alone, except for type 9, which also depends on the flags and on
// the partition in use. The result refers to a constant table, so the caller may keep the
// reference.
const Plan& planFor(uint32_t type, uint32_t flags, uint32_t activePartition)
{
    switch (type) {
    case 1: case 4: case 7:
        return kWholeImage;
    case 2: case 5: case 8:
        return kOnePartition;
    case 3: case 6: case 10:
        return kBothPartitions;
    default:
        break;
    }
    // Reached by type 9. Write is tested first, so with both flags set the switch plan is chosen
    // and its verify step is kept; with write alone that step becomes 0.
    const bool write = flags & kWrite, verify = flags & kVerify;
    // The target is the partition not in use: active 0 gives the plan for B, active 1 the plan for
    // A. Verifying without writing, below, goes the other way and checks the active one.
    if (write && activePartition <= 1)
        return activePartition == 0 ? kSwitchToB : kSwitchToA;
    if (verify && activePartition <= 1)
        return activePartition == 0 ? kVerifyActiveA : kVerifyActiveB;
    return kNothing;
}

// Turns the symbolic positions and spans of a plan into block numbers of one image. It holds a
// reference, so the image must outlive the object.
class RangeValues {
public:
    explicit RangeValues(const SfsImageInfo& image) : image_(image) {}

    uint16_t block(At at) const
    {
        const SfsRegion& first = image_.regions[0];
        switch (at) {
        case At::Zero: return 0;
        case At::One: return 1;
        case At::End: return first.end.first;
        case At::Padding: return first.padding.first;
        case At::Encapsulation: return first.encapsulation.first;
        case At::EncapsulationB: return image_.regions[1].encapsulation.first;
        case At::Tail:
            // With a partitionSize of 100, a headerCount of 2 and a protectedLength of 10 the tail
            // is block 100 * 2 + 10 + 2 = 212. The result is narrowed to 16 bits like the other
            // block numbers.
            return static_cast<uint16_t>(image_.partitionSize * image_.headerCount + image_.protectedLength + 2);
        }
        return 0;
    }

    // Blocks count from zero and the last one is included, hence the added one: an end block of 9
    // gives 10 blocks. An encapsulation at 2 and padding at 99 give 99 - 2 + 1 = 98.
    uint16_t count(Span span) const
    {
        switch (span) {
        case Span::OneBlock: return 1;
        case Span::ThroughEnd: return static_cast<uint16_t>(block(At::End) + 1);
        case Span::ThroughPadding: return static_cast<uint16_t>(block(At::Padding) + 1);
        case Span::EncapsulationThroughPadding:
            return static_cast<uint16_t>(block(At::Padding) - block(At::Encapsulation) + 1);
        }
        return 0;
    }

private:
    const SfsImageInfo& image_;
};

// Appends the operations and ranges of a shape to the plan, resolved for this image. It adds to
// the counts and to totalBlocks instead of setting them, so the caller must have cleared all
// three.
void fillPlan(const Plan& shape, uint32_t flags, const SfsImageInfo& image, UpgradeInfo& plan)
{
    for (int i = 0; i < shape.opCount; ++i) {
        const PlannedOp& op = shape.ops[i];
        const bool kept = op.needs == Needs::Nothing || (op.needs == Needs::Write && (flags & kWrite)) ||
                          (op.needs == Needs::Verify && (flags & kVerify));
        // A step whose flag is missing still takes its place as 0, so the later steps keep their
        // positions and operationCount doesn't depend on the flags. With write alone,
        // kOnePartition becomes 0x400, 0x200, 0, 0x300.
        plan.operations[plan.operationCount++] = kept ? op.code : 0;
    }
    const RangeValues values(image);
    // The ranges don't look at the flags: types other than 9 get their full ranges and block total
    // even when every operation came out as 0.
    for (int i = 0; i < shape.rangeCount; ++i) {
        const PlannedRange& r = shape.ranges[i];
        UpgradeRange range{};
        range.imageFirst = values.block(r.from);
        range.imageCount = values.count(r.span);
        if (r.partition == 'A') {
            range.firstA = values.block(r.to);
            range.countA = range.imageCount;
        } else {
            range.firstB = values.block(r.to);
            range.countB = range.imageCount;
        }
        plan.ranges[plan.rangeCount++] = range;
        plan.totalBlocks = static_cast<uint16_t>(plan.totalBlocks + range.imageCount);
    }
    // Writing and verifying each go over the blocks, so the total doubles when both are asked for.
    // Ranges of 1, 98, 1, 98 and 1 blocks add up to 199, and to 398 with both flags.
    if ((flags & kWrite) && (flags & kVerify))
        plan.totalBlocks = static_cast<uint16_t>(plan.totalBlocks * 2);
}

} // namespace

} // namespace qxaudio

using namespace qxaudio;

// Derives the type from the partition layouts of image and flash, then fills the plan for it.
// Status 50 reports a missing input or a layout outside the table, and in that case the plan is
// left untouched.
QX_API QxAudioHidStatus GenerateUpgradeInfo(uint32_t flags, const SfsImageInfo* image, const SpimemInfoBlock* flash,
                                            UpgradeInfo* plan)
{
    if (!image || !flash)
        return 50;
    // Below kSfsPartitionedVersion the count field is not consulted and the layout counts as
    // unpartitioned, index 0. Otherwise the number of partitions is the index, and it may be at
    // most 2.
    const uint32_t imageIndex = image->version < kSfsPartitionedVersion ? 0 : image->headerCount;
    const uint32_t flashIndex = flash->version < kSfsPartitionedVersion ? 0 : flash->numberOfPartitions;
    if (imageIndex > 2 || flashIndex > 2)
        return 50;
    // The indexes form a three by three table numbered from 1. An image with one partition on a
    // flash with two gives 1 + 3 * 2 + 1 = 8; two on two gives 2 + 6 + 1 = 9.
    uint32_t type = imageIndex + 3 * flashIndex + 1;
    // Type 9 replaces one partition and leaves the other's blocks in place, which works only if
    // both sides agree on the partition size. With different sizes type 10 rewrites both.
    if (type == kPartitionSwitchType && image->partitionSize != flash->partitionSize)
        type = 10;
    // A null plan is allowed: the call then just checks whether image and flash can be combined.
    if (!plan)
        return 0;

    // The range count is cleared too, so that a plan passed in uncleared
    // cannot push the ranges past their table.
    plan->operationCount = 0;
    plan->rangeCount = 0;
    plan->totalBlocks = 0;
    // Bit 0 of flags tells whether this is the partition switch type. It is cleared first, so a
    // reused plan can't keep it from an earlier call; the other bits are left as the caller set
    // them.
    plan->flags &= ~1u;
    plan->type = type;
    if (type == kPartitionSwitchType)
        plan->flags |= 1u;
    fillPlan(planFor(type, flags, flash->activePartition), flags, *image, *plan);
    return 0;
}
