// The ZO20805's flash upgrade: an SFS image written and verified block by
// block as its upgrade plan says.

#include "qxaudiohid/zo20805.h"

#include "qxaudiohid/logging.h"
#include "qxaudiohid/sfs_image.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace qxaudio {

using namespace zo20805;

namespace {
constexpr uint32_t kFail = LogFlag::kFlash | LogFlag::kError;
} // namespace

// State of one EepromPatch call, handed by reference to each step. upgradePlan fills image, flash,
// plan and flashSize; the operations then share file and the two buffers. There is no destructor,
// so file has to be closed by hand on every way out of EepromPatch.
struct QxAudioHidDev20805::UpgradeRun {
    bool write = false, verify = false;
    SfsImageInfo image{};
    SpimemInfoBlock flash{};
    UpgradeInfo plan{};
    int32_t flashSize = -1;
    std::FILE* file = nullptr;
    std::vector<uint8_t> block, readBack;
    // Bytes handled so far, as given to the progress callback. Writing and verifying both add to
    // it, so a block that is written and then verified counts twice.
    uint32_t done = 0;
    uint32_t failures = 0;

    // A HEADER written while the upgrade runs carries a temporary magic.
    void markTemporary(uint8_t* data) const
    {
        // Only the fourth byte changes: "SFSE" becomes "SFSA" or "SFS@". The caller has to make
        // sure that the first three are already "SFS".
        data[3] = (image.flags & kSfsRivane) ? 'A' : '@';
    }
};

// Collects what the plan depends on before any block is written: GenerateUpgradeInfo needs both
// the image and the flash description. Any nonzero status ends the upgrade before the file is
// opened.
QxAudioHidStatus QxAudioHidDev20805::upgradePlan(uint32_t flags, const wchar_t* path, UpgradeRun& run)
{
    if (QxAudioHidStatus status = EepromPrepareForPatch())
        return status;
    if (QxAudioHidStatus status = HandleImageFile(path, &run.image))
        return status;
    if (QxAudioHidStatus status = SpimemInfo(&run.flash))
        return status;
    run.flashSize = EepromGetSize();
    // -1 has to be stopped here. Cast to uint64_t in the range check below it would become a huge
    // size, and every block would pass.
    if (run.flashSize == -1) {
        LogMessage(kFail, "EepromPatch: unknown flash size");
        return 31;
    }
    if (QxAudioHidStatus status = GenerateUpgradeInfo(flags, &run.image, &run.flash, &run.plan))
        return status;
    LogNumber(LogFlag::kFlash, "EepromPatch: upgrade type", int32_t(run.plan.type));
    QxAudioHidStatus status = 0;
    // The loop does not stop at the first bad range, so the log names each one. Both partitions
    // are checked, whichever of them the operations will use.
    for (uint32_t i = 0; i < run.plan.rangeCount; ++i) {
        const UpgradeRange& r = run.plan.ranges[i];
        for (auto [first, count] : {std::pair{r.firstA, r.countA}, std::pair{r.firstB, r.countB}}) {
            // A block that starts at the flash size already lies beyond it.
            if (count != 0 && (uint64_t(first) + count - 1) * kBlockSize >= uint64_t(run.flashSize)) {
                LogNumber2(kFail, "EepromPatch: out of flash", first, count);
                status = 31;
            }
        }
    }
    return status;
}

// Runs through all ranges of the plan for one partition, either writing the image blocks or
// comparing them with the flash. The first nonzero status ends the pass.
QxAudioHidStatus QxAudioHidDev20805::upgradeRanges(UpgradeRun& run, bool write, bool partitionB)
{
    for (uint32_t i = 0; i < run.plan.rangeCount; ++i) {
        const UpgradeRange& r = run.plan.ranges[i];
        const uint16_t first = partitionB ? r.firstB : r.firstA;
        // The partition's count only decides whether the range is skipped; the number of blocks
        // handled is imageCount.
        if ((partitionB ? r.countB : r.countA) == 0)
            continue;
        for (uint32_t k = 0; k < r.imageCount; ++k) {
            // Image and flash positions advance together: with imageFirst 4, first 20 and
            // imageCount 3, image blocks 4, 5, 6 belong to flash blocks 20, 21, 22.
            const uint32_t imageBlock = r.imageFirst + k, flashBlock = first + k;
            // A block that could not be read is never written.
            if (ReadImageFileBlock(run.file, imageBlock, run.block.data(), kBlockSize) != 0) {
                LogNumber(kFail, "EepromPatch: image block not read", int32_t(imageBlock));
                return 27;
            }
            // This tests run.write, not the write parameter. The verify pass of a writing run must
            // change the header in the same way, or it would differ from the temporary magic in
            // flash. A verify-only run compares the file's bytes unchanged.
            if (run.write && imageBlock <= 1 && std::memcmp(run.block.data(), "SFSE", 4) == 0) {
                LogNumber(LogFlag::kFlash, "EepromPatch: marking header as temp", int32_t(imageBlock));
                run.markTemporary(run.block.data());
            }
            bool differs = false;
            if (write) {
                LogNumber(LogFlag::kFlash, "EepromPatch: writing block", int32_t(flashBlock));
                if (QxAudioHidStatus status = SpimemWriteBlock(flashBlock, run.block.data(), kBlockSize, nullptr))
                    return status;
                run.done += kBlockSize;
            } else {
                if (!flashAvailable_)
                    return 11;
                LogNumber(LogFlag::kFlash, "EepromPatch: reading block", int32_t(flashBlock));
                if (QxAudioHidStatus status =
                        SpimemRead(flashBlock * kBlockSize, kBlockSize, run.readBack.data(), kBlockSize, nullptr))
                    return status;
                LogNumber(LogFlag::kFlash, "EepromPatch: verifying block", int32_t(flashBlock));
                differs = std::memcmp(run.block.data(), run.readBack.data(), kBlockSize) != 0;
                if (differs) {
                    ++run.failures;
                    LogNumber(kFail, "EepromPatch: verification failed", int32_t(flashBlock));
                }
                // Without a write a differing block is counted, not fatal.
                if (!differs || !run.write)
                    run.done += kBlockSize;
            }
            QxAudioHidStatus status = 0;
            // The callback is called after every block, a differing one included. Its nonzero
            // return cancels with status 1, which takes precedence over the mismatch status 35.
            if (patchCallback_ && patchCallback_(callbackContext_, run.done, nullptr) != 0)
                status = 1;
            else if (differs && run.write)
                status = 35;
            if (status != 0)
                return status;
        }
    }
    return 0;
}

// The same block number addresses the image and the flash: 0 for partition A, 1 for B. Validating
// writes the block just as the file has it, which replaces a temporary magic.
QxAudioHidStatus QxAudioHidDev20805::upgradeHeader(UpgradeRun& run, uint32_t block, bool invalidate)
{
    if (ReadImageFileBlock(run.file, block, run.block.data(), kBlockSize) != 0) {
        LogNumber(kFail, "EepromPatch: image block not read", int32_t(block));
        return 27;
    }
    if (!invalidate) {
        LogNumber(LogFlag::kFlash, "EepromPatch: validating header", int32_t(block));
        return SpimemWriteBlock(block, run.block.data(), kBlockSize, nullptr);
    }
    LogNumber(LogFlag::kFlash, "EepromPatch: invalidating header", int32_t(block));
    // The magic is built from scratch, three bytes here and the fourth by markTemporary, so the
    // result does not depend on what the file holds there.
    std::memcpy(run.block.data(), "SFS", 3);
    run.markTemporary(run.block.data());
    LogMessage(LogFlag::kFlash, "EepromPatch: invalidating magic");
    if (QxAudioHidStatus status = SpimemWriteBlock(block, run.block.data(), kBlockSize, nullptr))
        return status;
    uint8_t magic[4] = {};
    // Only the four magic bytes are read back. A failed read and a wrong value both give 51, which
    // keeps the remaining operations from running.
    if (SpimemRead(block * kBlockSize, 4, magic, 4, nullptr) != 0 || std::memcmp(magic, run.block.data(), 4) != 0) {
        LogMessage(kFail, "EepromPatch: write magic failed");
        return 51;
    }
    return 0;
}

// For example, 0x210 writes the ranges of partition B, and 0x420 invalidates the header of A in
// block 0. An unknown action counts as success and is skipped.
QxAudioHidStatus QxAudioHidDev20805::upgradeOperation(UpgradeRun& run, uint32_t operation)
{
    // Bits 8-11 the action, bits 4-7 the partition (0x10: B; 0x00, 0x20: A).
    const uint32_t action = (operation >> 8) & 0xF;
    const bool partitionB = ((operation >> 4) & 0xF) == 1;
    switch (action) {
    case 1: return upgradeRanges(run, false, partitionB);
    case 2: return upgradeRanges(run, true, partitionB);
    case 3: return upgradeHeader(run, partitionB ? 1 : 0, false);
    case 4: return upgradeHeader(run, partitionB ? 1 : 0, true);
    default: return 0;
    }
}

// Bit 0 of flags asks for writing, bit 1 for verifying. Failures before SpimemOpen return
// directly; from there on they must fall through to the end, where the flash is protected again
// and the tunnel and file are closed.
QxAudioHidStatus QxAudioHidDev20805::EepromPatch(uint32_t flags, const wchar_t* path, void* result)
{
    UpgradeRun run;
    run.write = flags & 1;
    run.verify = flags & 2;
    QxAudioHidStatus status = 0;
    if (run.write || run.verify) {
        if ((status = upgradePlan(flags, path, run)) != 0)
            return status;
        LogMessage(LogFlag::kFlash, "EepromPatch: ====== opening file =========");
        run.file = std::fopen(utf8FromWide(path).c_str(), "rb");
        if (!run.file) {
            LogMessage(kFail | LogFlag::kKeepError, "EepromPatch::fopen");
            return 26;
        }
        try {
            run.block.resize(kBlockSize);
        } catch (const std::bad_alloc&) {
            LogMessage(kFail, "EepromPatch::malloc(SFS_BLOCKSIZE) - write");
            std::fclose(run.file);
            return 5;
        }
        try {
            if (run.verify)
                run.readBack.resize(kBlockSize);
        } catch (const std::bad_alloc&) {
            LogMessage(kFail, "EepromPatch::malloc(SFS_BLOCKSIZE) - verify");
            std::fclose(run.file);
            return 5;
        }
        uint32_t size = 4096;
        LogNumber(LogFlag::kFlash, "EepromPatch: Configuring tunneling with step", 1024);
        status = SpimemOpen(&size, 1024);
        // Only status 48 leads to a second try with smaller sizes. Any other failure stays in
        // status, and the operation loop does not start.
        if (status == 48) {
            size = 1024;
            LogNumber2(LogFlag::kFlash, "EepromPatch: Configuring tunneling with buffer size snd step", 1024, 256);
            status = SpimemOpen(&size, 256);
        }
        if (run.write && tunnelOpen_) {
            LogMessage(LogFlag::kFlash, "EepromPatch: Unprotecting flash memory");
            SpimemProtect(0);
        }
        for (uint32_t i = 0; status == 0 && i < run.plan.operationCount && i < 20; ++i)
            status = upgradeOperation(run, run.plan.operations[i]);
    }
    if (run.write) {
        LogMessage(LogFlag::kFlash, "EepromPatch: Protecting flash memory");
        SpimemProtect(1);
    }
    SpimemClose();
    // Filled in after a failed operation too, so verified has to be read together with mismatches
    // and the returned status. done is the file's size here, not the progress count. result must
    // point to an IOCallbackStatus.
    if (run.verify && result) {
        auto* record = static_cast<IOCallbackStatus*>(result);
        record->verified = 1;
        record->done = QxUtilsFileSize(path);
        record->mismatches = run.failures;
        record->memoryType = 0;
    }
    if (run.file && std::fclose(run.file) != 0) {
        LogMessage(kFail, "PatchEeprom::fclose");
        status = 29;
    }
    return status;
}

} // namespace qxaudio
