/*
 * Drives a module's firmware update as a state machine fed by received mails and timer expiries.
 * Reports are reassembled, unpacked and dispatched by primitive in ApiFwuAxdIndOld; the handlers
 * answer through sendMail, which passes a mail on whole or cut into queued reports. state_ goes
 * from 0 (off) through 1 (enabling), 2 (enabled, waiting for number 0) and 3 (serving) to 4 (whole
 * image checksummed) and 5 (device 0 or a .fws transfer done). Contexts tie a transfer's id to its
 * file, position and progress state. SetReportInfo belongs before SetMode(true), whose mails
 * already depend on the report size.
 */
#include "flashmanager/drivers/fwu/fwu_api.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "flashmanager/drivers/fwu/fwu_checksums.h"
#include "flashmanager/drivers/fwu/fwu_files.h"
#include "flashmanager/drivers/fwu/fwu_log.h"
#include "platform/registry/registry.h"

namespace flashmanager::drivers::fwu {
namespace {

constexpr int kEnableTimeout = 5000;
constexpr int kEnableRetryTimeout = 10000;
constexpr int kEnabledTimeout = 150000;
constexpr int kDisabledRetry = 1000;
constexpr int kRequestTimeout = 30000;
// These two limits bound the buffers sized from numbers in a mail; a request above them is dropped
// without an answer.
constexpr uint32_t kMaxBlock = 4096;
constexpr uint32_t kMaxCrcPiece = 16384;
// The ext-data length travels in one byte and its mail must fit a framed report.
constexpr uint32_t kMaxExtChunk = 248;

// Returns 0 to 100, and 0 for an empty total. Above 16384000 both values are first divided by 256
// with rounding: 10000000 of 20000000 becomes 39063 of 78125, which gives 50. The clamp matters
// because position counts served bytes, so blocks requested twice can carry it past the total.
uint8_t percentage(uint32_t position, uint32_t total)
{
    uint64_t p = position, t = total;
    if (t > 16384000) {
        p = (p + 128) >> 8;
        t = (t + 128) >> 8;
    }
    if (t == 0)
        return 0;
    return uint8_t(std::min<uint64_t>(p * 100 / t, 100));
}

// Maps a context's progress state to a stopwatch phase; 0 means no phase, and setProgress then
// leaves the stopwatch alone.
int phaseOfProgress(uint32_t state)
{
    switch (state) {
    case 1: return kPhaseChecking;
    case 2: return kPhaseWriting;
    case 3: return kPhaseVerifying;
    case 4: return kPhaseErase;
    case 5: return kPhaseFlashing;
    case 6: return kPhaseValidation;
    default: return 0;
    }
}

// Lets onUpdateInd tell which of a file's two images was matched, and so which block list to
// serve.
bool sameImage(const FwuImageDescriptor& a, const FwuImageDescriptor& b)
{
    return a.start == b.start && a.size == b.size && a.deviceId == b.deviceId && a.blocks == b.blocks &&
           std::memcmp(a.linkDate, b.linkDate, 5) == 0;
}

std::string currentFolder()
{
    char buffer[4096];
    // getcwd also fails when the path does not fit the buffer; the search then uses the relative
    // folder.
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

} // namespace

uint32_t readFwuFlags()
{
    const auto key = platform::registry::Key::open(platform::registry::Hive::User, "Software\\Dectra Systems\\FwUpdate");
    // A missing key and a missing value both give 1, which turns on the dump of unknown mails and
    // leaves the repeat flag off.
    if (!key)
        return 1;
    return key->getDword("Flags").value_or(1);
}

FwuApi::FwuApi(FwuEvents* events) : FwuApi(events, readFwuFlags()) {}

FwuApi::FwuApi(FwuEvents* events, uint32_t flags) : events_(events), flags_(flags) { resetRecords(); }

// Close may still call StopTimer, so the events object must outlive this one.
FwuApi::~FwuApi() { Close(); }

void FwuApi::resetRecord(int deviceNr)
{
    FwuDeviceRecord& r = records_[deviceNr];
    r = FwuDeviceRecord{};
    // A zeroed status would read as DCS_UP_TO_DATE, so an empty record needs its statuses set
    // explicitly.
    r.main.status = DCS_NO_DEVICE;
    r.auxSide.status = DCS_UNKNOWN;
}

void FwuApi::resetRecords()
{
    for (int i = 0; i < kFwuDevices; ++i)
        resetRecord(i);
}

// Calls accumulate: each path is added to a list, and the first one turns off the folder search
// for both file kinds. A null or empty path forgets all files and turns the search back on.
void FwuApi::setFile(const char* path)
{
    Lock lock(lock_);
    fwuapi_log(5, 2, "----------------------------------------------\n");
    fwuapi_log(5, 2, "setFile: '%s'\n", path ? path : "");
    if (!path || !*path) {
        fileSet_ = false;
        fwuFiles_.clear();
        fwsFiles_.clear();
        return;
    }
    fileSet_ = true;
    // Only the last letter decides: a name ending in s or S goes to the .fws list, anything else
    // to the .fwu list.
    const char last = path[std::strlen(path) - 1];
    (last == 's' || last == 'S' ? fwsFiles_ : fwuFiles_).push_back(path);
}

void FwuApi::SetMode(bool on)
{
    Lock lock(lock_);
    fwuapi_log(6, 10, "SetMode(%u)\n", unsigned(on));
    // Reports still queued belong to earlier mails and must not go out ahead of the new request.
    queue_.clear();
    if (on) {
        state_ = 1;
        sendEnableReq(true);
        sendFwsInitReq();
        startTimer(kEnableTimeout);
        dfuStopWatchEnter(kPhaseDfuStart);
        return;
    }
    // Contexts outlive this call; onEnableCfm deletes them when the disable is confirmed. The
    // records are cleared at once.
    state_ = 0;
    sendEnableReq(false);
    sendTerminateReq(0);
    stopTimer();
    resetRecords();
    dfuStopWatchEnter(kPhaseUnnamed);
}

// A reportSize of 0 makes sendMail pass whole mails to TxMessage; any other value makes it cut
// them into reports for TxReport.
void FwuApi::SetReportInfo(uint8_t reportId, uint8_t reportSize)
{
    Lock lock(lock_);
    reportId_ = reportId;
    reportSize_ = reportSize;
}

void FwuApi::RxReport(const std::vector<uint8_t>& buffer)
{
    // RxDeviceReport already holds the lock when it calls this, and ApiFwuAxdIndOld takes it
    // again, so the mutex has to be recursive.
    Lock lock(lock_);
    if (const auto mail = mailOf(buffer))
        ApiFwuAxdIndOld(mail->mail, mail->length);
    reassembly_.release();
}

void FwuApi::RxDeviceReport(const uint8_t* report, size_t length, size_t deviceReportLength)
{
    Lock lock(lock_);
    if (auto buffer = reassembly_.feed(report, length, deviceReportLength))
        RxReport(*buffer);
}

// Sends at most one report. A mail cut into three reports on an empty queue gets its first out in
// sendMail, and the owner must call this twice for the rest.
void FwuApi::FlushTx()
{
    Lock lock(lock_);
    flushLocked();
}

void FwuApi::flushLocked()
{
    if (queue_.empty())
        return;
    // The report is moved out and popped before the callback, so the local keeps its bytes alive
    // until TxReport returns.
    const Report report = std::move(queue_.front());
    queue_.pop_front();
    events_->TxReport(report.data(), int(report.size()));
}

void FwuApi::TimerExpired()
{
    Lock lock(lock_);
    // Cleared first, since the expired id must not be handed to StopTimer later.
    timerId_ = 0;
    fwuapi_log(6, 10, "Timeout in state 0x%X\n", state_);
    switch (state_) {
    // No confirm came: ask again, and keep asking at the longer interval until one does.
    case 1:
        sendEnableReq(true);
        sendFwsInitReq();
        startTimer(kEnableRetryTimeout);
        break;
    // The module went quiet, so it is disabled and enabled afresh. State 1 makes the next expiry
    // send the enable; a confirm of the disable shortens that wait from 5000 to 1000 ms in
    // onEnableCfm. States 0 and 3 take no action on expiry.
    case 2:
    case 4:
    case 5:
        sendEnableReq(false);
        state_ = 1;
        startTimer(kEnableTimeout);
        break;
    default:
        break;
    }
}

// Runs once; later calls, including the destructor's, return early. It sends no mail, so an owner
// that wants the module disabled calls SetMode(false) first.
void FwuApi::Close()
{
    Lock lock(lock_);
    if (closed_)
        return;
    closed_ = true;
    flushFwuLog();
    closeFwuLog();
    contexts_.clear();
    queue_.clear();
    reassembly_.release();
    stopTimer();
    fwuapi_log(6, 10, "FwuApi v%u.%02u exit.\n", 4u, 20u);
    fwuFiles_.clear();
    fwsFiles_.clear();
}

uint32_t FwuApi::state() const
{
    Lock lock(lock_);
    return state_;
}

FwuDeviceRecord FwuApi::record(int deviceNr) const
{
    Lock lock(lock_);
    // The caller gets a copy made under the lock. deviceNr must lie in 0 to 31, as it is not
    // checked here.
    return records_[deviceNr];
}

size_t FwuApi::contextCount() const
{
    Lock lock(lock_);
    return contexts_.size();
}

size_t FwuApi::queuedReports() const
{
    Lock lock(lock_);
    return queue_.size();
}

uint64_t FwuApi::progressMarks() const
{
    Lock lock(lock_);
    return progressMarks_;
}

void FwuApi::sendMail(const std::vector<uint8_t>& mail)
{
    traceMail(mail.data(), mail.size());
    if (reportSize_ == 0) {
        events_->TxMessage(mail.data(), int(mail.size()));
        return;
    }
    for (auto& report : cutMail(reportId_, reportSize_, mail.data(), mail.size()))
        queue_.push_back(std::move(report));
    // Pushes out just one report, the oldest in the queue, which may belong to an earlier mail.
    flushLocked();
}

void FwuApi::startTimer(int ms) { timerId_ = events_->StartTimer(ms); }

void FwuApi::stopTimer()
{
    // Id 0 stands for no timer, so StartTimer must return a nonzero id for a timer that can be
    // stopped.
    if (timerId_ != 0)
        events_->StopTimer(timerId_);
    timerId_ = 0;
}

void FwuApi::sendEnableReq(bool on)
{
    // Remembers which request went out last; onEnableCfm reads it to tell a confirmed enable from
    // a confirmed disable.
    enable_ = on;
    sendMail(MailWriter(API_FWU_ENABLE_REQ).u8(on ? 1 : 0).u8(7).bytes());
}

void FwuApi::sendFwsInitReq() { sendMail(MailWriter(API_FWS_INIT_REQ).u8(1).bytes()); }

void FwuApi::sendTerminateReq(uint8_t boot) { sendMail(MailWriter(API_FWS_TERMINATE_REQ).u8(boot).bytes()); }

void FwuApi::deleteContexts() { contexts_.clear(); }

// The pointer is borrowed from contexts_ and dies with removeContext or deleteContexts. Ids count
// up from 1, which leaves 0 free for the refusal in onUpdateInd.
FwuContext* FwuApi::findContext(uint32_t ctx)
{
    for (auto& c : contexts_)
        if (c->id == ctx)
            return c.get();
    return nullptr;
}

void FwuApi::removeContext(FwuContext* context)
{
    contexts_.remove_if([context](const std::unique_ptr<FwuContext>& c) { return c.get() == context; });
}

void FwuApi::searchFiles(std::vector<std::string>& list, const char* pattern)
{
    // Files named through setFile win: the folder is not searched even when the list asked for is
    // empty.
    if (fileSet_)
        return;
    list.clear();
    const std::string folder = currentFolder();
    fwuapi_log(6, 10, "Searching \"%s\"\n", (folder + "/" + pattern).c_str());
    list = searchFirmwareFiles(folder, pattern);
}

// Stores the status on the side that mode selects and raises the Status event only on a change, so
// repeated reports of the same status stay silent.
void FwuApi::setStatus(int dev, unsigned mode, unsigned status)
{
    const bool aux = isAuxMode(mode);
    FwuDeviceSide& side = aux ? records_[dev].auxSide : records_[dev].main;
    if (side.status == status)
        return;
    side.status = status;
    fwuapi_log(5, 11, aux ? "Status(%u) Aux %u=%s\n" : "Status(%u) Main %u=%s\n", unsigned(dev), status, deviceStatusName(status));
    dfuStopWatchEnd(status);
    events_->Status(dev, int(mode), status);
}

void FwuApi::enterProgressState(FwuContext& c, uint32_t state)
{
    // 200 lies outside 0 to 100, so the first percentage in a new state is reported even if it
    // equals the last one of the old state.
    if (c.progressState != state)
        c.lastPercent = 200;
    c.progressState = state;
}

void FwuApi::setProgress(FwuContext& c, unsigned percent)
{
    if (percent == c.lastPercent)
        return;
    c.lastPercent = uint8_t(percent);
    // The remainder keeps the index inside the 32 records whatever number the context carries.
    FwuDeviceRecord& r = records_[c.deviceNr % kFwuDevices];
    r.percent = uint8_t(percent);
    r.progressState = c.progressState;
    fwuapi_log(5, 12, isAuxMode(r.mode) ? "Progress(%u) Aux %u=%s %u%%\n" : "Progress(%u) Main %u=%s %u%%\n", unsigned(c.deviceNr),
               c.progressState, progressName(c.progressState), percent);
    if (const int phase = phaseOfProgress(c.progressState))
        dfuStopWatchEnter(phase);
    events_->Progress(c.deviceNr, r.mode, c.progressState, int(percent));
}

void FwuApi::updateProgress(FwuContext& c) { setProgress(c, percentage(c.position(), c.total)); }

void FwuApi::ApiFwuAxdIndOld(const uint8_t* mail, size_t length)
{
    Lock lock(lock_);
    std::vector<std::string> dump;
    traceMail(mail, length, (flags_ & FWUAPI_FLAG_DUMP_UNKNOWN) ? &dump : nullptr);
    // Nothing reads a debugger on this platform: the dump goes to the log.
    for (const auto& line : dump)
        fwuLogText(6, 10, line);
    // The primitive takes two bytes; a shorter mail is traced but not dispatched.
    if (length < 2)
        return;
    const MailReader m(mail, length);
    // The module's word that a device is done closes the run's timing, with
    // or without a context to match, and puts the log on disk.
    if (m.primitive() == API_FWU_COMPLETE_IND) {
        // 10 is the value of DCS_UPDATE_COMPLETED.
        dfuStopWatchEnd(10);
        flushFwuLog();
    }
    switch (m.primitive()) {
    case API_FWS_INIT_CFM:
        // Bytes 3 and 4 give the largest message, which later caps the chunks of sendNextChunk; a
        // confirm too short to hold them gives 128.
        maxMessageSize_ = length >= 5 ? m.u16(3) : 0x80;
        onEnableCfm();
        break;
    case API_FWU_ENABLE_CFM: onEnableCfm(m.u8(2)); break;
    case API_FWU_DEVICE_NOTIFY_IND: onDeviceNotify(m); break;
    case API_FWU_UPDATE_IND: onUpdateInd(m); break;
    case API_FWU_GET_BLOCK_IND: onGetBlock(m); break;
    case API_FWU_GET_CRC_IND: onGetCrc(m); break;
    case API_FWU_MULTI_CRC_IND: onMultiCrc(m, false); break;
    case API_FWU_CRC32_IND: onMultiCrc(m, true); break;
    case API_FWU_COMPLETE_IND: onComplete(m); break;
    case API_FWU_STATUS_IND: onStatusInd(m); break;
    case API_FWU_KRV_IND: onKrvInd(m); break;
    case API_FWU_PROGRESS_IND: onProgressInd(m); break;
    case API_FWU_KRV_MSG: onKrvMsg(m); break;
    case API_FWS_INFO_IND: onFwsInfo(m); break;
    case API_FWS_STATUS_IND: onFwsStatus(m); break;
    case API_FWS_WRITE_EXT_DATA_CFM: onFwsExtDataCfm(); break;
    case API_FP_RESET_IND:
    case Dectra_EAP_TARGET_RESET_IND: onReset(); break;
    default: break;
    }
}

void FwuApi::onEnableCfm(unsigned status)
{
    // A refused enable ends a run that has only .fwu files: nothing else can
    // move it on. A run with a .fws goes on to its FWS init, whose confirm
    // counts as the enable.
    if (enable_ && status != 0) {
        fwuapi_log(3, 11, "API_FWU_ENABLE_CFM refused, Status=%X\n", status);
        if (fileSet_ && fwsFiles_.empty()) {
            stopTimer();
            setStatus(0, 0, DCS_NO_RESPONSE);
        }
        return;
    }
    // The confirm answers a disable. In state 1 the disable came from a time-out, so the timer is
    // set to bring the next enable; in state 0 the module stays off.
    if (!enable_) {
        deleteContexts();
        if (state_ == 1)
            startTimer(kDisabledRetry);
        return;
    }
    // Enable and FWS init each bring a confirm. The first moves the state on and the second finds
    // state 2, so it does not restart the long wait.
    if (state_ == 1) {
        state_ = 2;
        startTimer(kEnabledTimeout);
    }
}

void FwuApi::onDeviceNotify(const MailReader& m)
{
    const uint8_t present = m.u8(2), dev = m.u8(3);
    // The run begins with device 0; notifications from other devices are ignored until it has
    // shown up.
    if (state_ == 2) {
        if (dev != 0)
            return;
        state_ = 3;
        stopTimer();
    }
    markProgress();
    if (dev >= kFwuDevices) {
        fwuapi_log(3, 13, "API_FWU_DEVICE_NOTIFY_IND DeviceNr=%X has no record\n", dev);
        return;
    }
    FwuDeviceRecord& r = records_[dev];
    const uint32_t id = m.u32(4);
    // A device that left or was swapped for another id must not keep the old one's dates and
    // statuses.
    if (present == 0 || r.deviceId != id)
        resetRecord(dev);
    if (present == 0)
        return;
    r.deviceId = id;
    uint8_t mode = m.u8(12);
    // Bit 0x10 is dropped when other bits are set: 0x30 becomes 0x20, while 0x10 alone and 0xFF
    // stay as they are.
    if (mode != 0xFF && (mode & 0x10) && (mode & ~0x10))
        mode = uint8_t(mode & ~0x10);
    r.mode = mode;
    r.progressState = 0;
    const bool aux = isAuxMode(mode);
    if (aux) {
        if ((mode & 0x20) && m.length() >= 27) {
            m.bytes(26, r.aux.bytes, 16);
            r.aux.tail = m.u16(42);
        }
    } else {
        r.auxSide.status = DCS_UNKNOWN;
        r.aux = FwuAuxBlock{};
    }
    FwuDeviceSide& side = aux ? r.auxSide : r.main;
    // Resetting the status here makes setStatus below raise its event again even when the match
    // result is the same as last time.
    side.status = DCS_UNKNOWN;
    uint8_t linkDate[5];
    m.bytes(13, linkDate, 5);
    // A first byte of 0xFF means no date was given, and the record keeps the one it had.
    if (linkDate[0] != 0xFF) {
        std::memcpy(side.linkDate, linkDate, 5);
        convertLinkDate(linkDate, side.date);
    }
    bool wanted = m.u8(12) == 0;
    if (flags_ & FWUAPI_FLAG_REPEAT) {
        // Starting from 0 the threshold takes the values 90, 80, 70 and so on down to 0, then 90
        // again, so repeated runs fail at different points of the image.
        const int threshold = int(repeatThreshold_) - 10;
        repeatThreshold_ = (threshold > 90 || threshold < 0) ? 90 : uint8_t(threshold);
        wanted = true;
    }
    if (state_ != 3 && !wanted)
        return;
    unsigned result = DCS_NO_FILES_FOUND;
    // While no transfer is open the folder is searched again, so new files are noticed; an open
    // one keeps the list steady unless it is empty.
    if (contexts_.empty() || fwuFiles_.empty())
        searchFiles(fwuFiles_, "*.fwu");
    if (!fwuFiles_.empty()) {
        // This context serves the match alone and is discarded; onUpdateInd builds the one that
        // answers requests.
        FwuContext c;
        c.deviceNr = dev;
        std::memcpy(c.linkDate, linkDate, 5);
        c.deviceId = id;
        c.offset = m.u32(8);
        c.rangeStart = m.u32(18);
        c.rangeSize = m.u32(22);
        if (r.mode & 0x20 && r.mode != 0xFF)
            c.aux = r.aux;
        FwuImageDescriptor image;
        // The match result is used directly as a device status, so the two sets of values must
        // stay aligned.
        result = unsigned(matchFwuFile(fwuFiles_, c, wanted, image));
    }
    events_->VersionNamed(dev, linkDate, result);
    setStatus(dev, r.mode, result);
    sendMail(MailWriter(API_FWU_UPDATE_REQ).u8(dev).u8(result == DCS_UPDATE_PENDING ? 1 : 0xFF).bytes());
}

// Opens a transfer: matches a file, stores a context under a new id and answers with that id and
// the block list the module will request from.
void FwuApi::onUpdateInd(const MailReader& m)
{
    // Another update follows a finished one, so serving resumes instead of waiting on.
    if (state_ == 5) {
        state_ = 3;
        startTimer(kRequestTimeout);
    }
    markProgress();
    const uint8_t dev = m.u8(2);
    auto c = std::make_unique<FwuContext>();
    c->id = nextContextId_++;
    c->deviceNr = dev;
    c->deviceId = m.u32(3);
    c->offset = m.u32(7);
    m.bytes(12, c->linkDate, 5);
    c->rangeStart = m.u32(17);
    c->rangeSize = m.u32(21);
    if (dev < kFwuDevices && records_[dev].mode != 0xFF && (records_[dev].mode & 0x20))
        c->aux = records_[dev].aux;
    FwuImageDescriptor image;
    if (dev < kFwuDevices && matchFwuFile(fwuFiles_, *c, true, image) != kMatchNoFile) {
        c->LoadBlocks();
        c->image = image;
        // The pointer refers to a list inside the context itself. It stays valid because the
        // context lives on the heap and only its unique_ptr is moved.
        c->blocks = sameImage(image, c->header.hi) ? &c->hiBlocks : &c->loBlocks;
        // The total is the sum of the block lengths and the base for percentages: blocks of 4096
        // and 2048 bytes give 6144.
        c->total = 0;
        for (const auto& b : *c->blocks)
            c->total += b.length;
        c->position() = 0;
        MailWriter w(API_FWU_UPDATE_RES);
        w.u8(dev).raw(image.linkDate, 5).u32(c->id).u32(uint32_t(c->blocks->size()));
        for (const auto& b : *c->blocks)
            w.u32(b.address).u32(b.length);
        contexts_.push_back(std::move(c));
        sendMail(w.bytes());
        return;
    }
    uint8_t linkDate[5];
    m.bytes(12, linkDate, 5);
    // Context id 0 and a block count of 0 tell the module that there is nothing to load.
    sendMail(MailWriter(API_FWU_UPDATE_RES).u8(dev).raw(linkDate, 5).u32(0).u32(0).bytes());
}

void FwuApi::onGetBlock(const MailReader& m)
{
    FwuContext* c = findContext(m.u32(3));
    if (!c || !c->blocks)
        return;
    uint32_t address = m.u32(7), size = m.u32(11);
    if (size > kMaxBlock)
        return;
    std::vector<uint8_t> data(size);
    // ReadRange may move address, and the answer carries the address it left behind, not the one
    // asked for.
    const uint32_t offset = c->ReadRange(*c->blocks, address, data.data(), size);
    MailWriter w(API_FWU_GET_BLOCK_RES);
    w.u8(c->deviceNr).u32(c->id).u32(address).u32(size).raw(data.data(), size);
    sendMail(w.bytes());
    // The first block of a write sets position from its offset, later ones add their size: 256
    // bytes at offset 8192 give 8448, the next 256 give 8704 wherever they lie.
    if (c->progressState == 2) {
        c->position() += size;
    } else {
        enterProgressState(*c, 2);
        c->lastPercent = 200;
        c->position() = offset + size;
    }
    updateProgress(*c);
    markProgress();
    startTimer(kRequestTimeout);
}

// Sorts checksum requests into state 1 (checking) or 3 (verifying what was written). A request
// inside a running check changes nothing. One at address 0 starts a new pass, as does the first
// after any other state: after writing it becomes 3, otherwise 1. position is set to the offset
// served; the caller adds the size afterwards.
void FwuApi::checksumStateChange(FwuContext& c, uint32_t servedOffset, bool atZero)
{
    if (!atZero && (c.progressState == 1 || c.progressState == 3))
        return;
    if (c.progressState == 2) {
        c.progressState = 3;
        // A finished write arms the next deliberate mismatch, so a run fails once per written
        // image.
        if (flags_ & FWUAPI_FLAG_REPEAT)
            repeatArmed_ = true;
    } else {
        c.progressState = 1;
    }
    c.position() = servedOffset;
    c.lastPercent = 200;
}

// With the repeat flag on, tells the caller to spoil one checksum during checking, which disarms
// it until the next verify. With a threshold of 90 and a total of 10000, the first request that
// finds position at 9000 or more is hit.
bool FwuApi::repeatHit(FwuContext& c)
{
    if (!(flags_ & FWUAPI_FLAG_REPEAT) || c.progressState != 1 || !repeatArmed_ ||
        percentage(c.position(), c.total) < repeatThreshold_)
        return false;
    fwuapi_log(6, 10, "FwuApi returning bad CRC because FWUAPI_FLAG_REPEAT is enabled.\n");
    repeatArmed_ = false;
    return true;
}

void FwuApi::onGetCrc(const MailReader& m)
{
    FwuContext* c = findContext(m.u32(3));
    if (!c || !c->blocks)
        return;
    const uint32_t requested = m.u32(7);
    uint32_t address = requested, size = m.u32(11);
    if (size > kMaxCrcPiece)
        return;
    std::vector<uint8_t> data(size);
    const uint32_t offset = c->ReadRange(*c->blocks, address, data.data(), size);
    uint16_t crc = fwu_crc16(data.data(), size);
    // Must come before repeatHit, which judges by the progress state and position set here.
    checksumStateChange(*c, offset, requested == 0);
    if (repeatHit(*c))
        crc = uint16_t(crc + 1);
    sendMail(MailWriter(API_FWU_GET_CRC_RES).u8(c->deviceNr).u32(c->id).u32(address).u32(size).u16(crc).bytes());
    c->position() += size;
    updateProgress(*c);
    markProgress();
    if (state_ == 3) {
        // Once the sums cover the whole image the state becomes 4, where an expired timer restarts
        // the enable; in state 3 it would do nothing.
        if (c->position() == c->total)
            state_ = 4;
        startTimer(kRequestTimeout);
    }
}

// Answers several checksums in one mail. The pieces run on from one address, their sizes listed as
// 16-bit values from byte 12; crc32 selects the sum and the response primitive.
void FwuApi::onMultiCrc(const MailReader& m, bool crc32)
{
    FwuContext* c = findContext(m.u32(3));
    if (!c || !c->blocks)
        return;
    const unsigned n = m.u8(11);
    // One buffer sized for the largest piece serves them all, and a single oversized piece rejects
    // the whole request.
    uint32_t largest = 0;
    for (unsigned i = 0; i < n; ++i)
        largest = std::max<uint32_t>(largest, m.u16(12 + 2 * i));
    if (largest > kMaxCrcPiece)
        return;
    const uint32_t requested = m.u32(7);
    uint32_t next = requested, firstAddress = 0, firstOffset = 0, served = 0;
    struct Piece { uint16_t size; uint32_t crc; };
    std::vector<Piece> pieces;
    std::vector<uint8_t> data(largest);
    for (unsigned i = 0; i < n; ++i) {
        uint32_t address = next, size = m.u16(12 + 2 * i);
        const uint32_t offset = c->ReadRange(*c->blocks, address, data.data(), size);
        if (i == 0) {
            firstAddress = address;
            firstOffset = offset;
        } else if (address != next) {
            // The read landed somewhere other than the end of the previous piece, so the run is
            // broken and the answer holds just the pieces before it. With 256 bytes at 0x1000 the
            // next must be at 0x1100.
            break;
        }
        pieces.push_back({uint16_t(size), crc32 ? fwu_crc32(data.data(), size) : fwu_crc16(data.data(), size)});
        served += size;
        next = address + size;
    }
    checksumStateChange(*c, firstOffset, requested == 0);
    if (!pieces.empty() && repeatHit(*c))
        pieces[0].crc += 1;
    MailWriter w(crc32 ? API_FWU_CRC32_RES : API_FWU_MULTI_CRC_RES);
    w.u8(c->deviceNr).u32(c->id).u32(firstAddress).u8(uint8_t(pieces.size()));
    for (const auto& p : pieces) {
        w.u16(p.size);
        crc32 ? w.u32(p.crc) : w.u16(uint16_t(p.crc));
    }
    sendMail(w.bytes());
    c->position() += served;
    updateProgress(*c);
    markProgress();
    // More checksums after a full pass mean the check is still going on; the state returns to 4
    // below if position meets the total again.
    if (state_ == 4)
        state_ = 3;
    if (state_ != 3)
        return;
    if (c->position() == c->total)
        state_ = 4;
    startTimer(kRequestTimeout);
}

void FwuApi::onComplete(const MailReader& m)
{
    FwuContext* c = findContext(m.u32(2));
    if (!c)
        return;
    events_->ImageTaken(c->deviceNr);
    // After device 0 the object waits in state 5, where a time-out enables the module afresh
    // unless a reset or a new update comes first. Other devices go back to serving with no timer
    // running.
    if (state_ == 3 || state_ == 4) {
        if (c->deviceNr == 0) {
            state_ = 5;
            startTimer(kRequestTimeout);
        } else {
            state_ = 3;
            stopTimer();
        }
    }
    markProgress();
    // Comes last because it frees c.
    removeContext(c);
}

void FwuApi::onStatusInd(const MailReader& m)
{
    unsigned n = m.u8(3);
    if (n > kFwuDevices) {
        fwuapi_log(3, 13, "API_FWU_STATUS_IND count %u past the %d devices\n", n, kFwuDevices);
        n = kFwuDevices;
    }
    // The count is bounded by the records and by the mail's own length, so a short mail updates
    // just the devices it holds.
    for (unsigned i = 0; i < n && 4 + i < m.length(); ++i) {
        int status = -1;
        // Translates the module's codes into DCS_ values, such as 17 into DCS_UPDATE_PENDING; an
        // unlisted code leaves the status untouched.
        switch (m.u8(4 + i)) {
        case 0: status = 0; break;
        case 9: status = 5; break;
        case 12: status = 6; break;
        case 17: status = 3; break;
        case 18: status = 4; break;
        case 30: status = 8; break;
        case 36: status = 7; break;
        case 37: status = 9; break;
        default: break;
        }
        const uint32_t main = records_[i].main.status;
        // A device for which no file was found or matched keeps that result, since the module's
        // code would hide it.
        if (status >= 0 && main != DCS_NO_FILES_FOUND && main != DCS_NO_FILES_MATCHING)
            setStatus(int(i), 0xFF, unsigned(status));
    }
    // Reports idle progress, unless a context with device id 0 and a nonzero total shows that a
    // .fws transfer is under way.
    if (m.u8(2) == 0xFF) {
        for (const auto& c : contexts_)
            if (c->deviceId == 0 && c->total > 0)
                return;
        events_->Progress(0, 0xFF, 0, 0);
    }
}

void FwuApi::onKrvInd(const MailReader& m)
{
    FwuContext* c = findContext(m.u32(3));
    if (!c) {
        fwuapi_log(3, 13, "ApiFwuAxdIndOld() pc ZERO\n");
        return;
    }
    const uint32_t adr = m.u32(7);
    // The top bit of the address picks validation (6) over flashing (5) and the other 31 bits are
    // the position: 0x80001000 means validation at 4096. The total from the mail replaces the sum
    // of the blocks.
    enterProgressState(*c, (adr & 0x80000000u) ? 6 : 5);
    c->position() = adr & 0x7FFFFFFFu;
    c->total = m.u32(11);
    updateProgress(*c);
    markProgress();
    startTimer(kRequestTimeout);
}

void FwuApi::onProgressInd(const MailReader& m)
{
    FwuContext* c = findContext(m.u32(4));
    // Erasing is accepted after checking or while already erasing; in other states the mail is
    // ignored.
    if (!c || !c->blocks || (c->progressState != 1 && c->progressState != 4))
        return;
    const uint32_t start = c->image ? c->image->start : 0;
    // The mail gives an address, so the image start is taken off: 0x14000 with a start of 0x10000
    // and a total of 0x8000 is 50 percent.
    const unsigned percent = c->image ? percentage(m.u32(8) - start, c->total) : 0;
    enterProgressState(*c, 4);
    setProgress(*c, percent);
    markProgress();
}

void FwuApi::onKrvMsg(const MailReader& m)
{
    const uint16_t id = m.u16(8);
    if (id == 0x71)
        return;
    FwuContext* c = findContext(m.u32(4));
    if (!c) {
        fwuapi_log(3, 13, "ERROR ApiFwuKrvMsg() pc ZERO: DeviceNr=%X Ctx=%X Id=%X Len=%X\n", m.u8(2), m.u32(4), id, m.u16(10));
        return;
    }
    if (id != 0x73 && id != 0x74) {
        fwuapi_log(3, 13, "ApiFwuKrvMsg() unsuppported msgid %x\n", id);
        return;
    }
    // Same two progress states as in onKrvInd, but here the message id selects between them and
    // the position is sent as a plain number.
    enterProgressState(*c, id == 0x73 ? 5 : 6);
    c->position() = m.u32(12);
    c->total = m.u32(16);
    updateProgress(*c);
    markProgress();
    startTimer(kRequestTimeout);
}

void FwuApi::onFwsInfo(const MailReader& m)
{
    const uint32_t number = m.u32(18);
    // As with device notifications, the run waits for number 0 before it accepts others.
    if (state_ == 2) {
        if (number != 0)
            return;
        state_ = 3;
        stopTimer();
    }
    if (state_ != 3)
        return;
    markProgress();
    if ((number & 0xFF) >= 16) {
        fwuapi_log(3, 13, "API_FWS_INFO_IND #%X has no device record\n", number);
        return;
    }
    if (contexts_.empty() || fwsFiles_.empty())
        searchFiles(fwsFiles_, "*.fws");
    // These devices use records 16 to 31, picked by the low byte: number 0x103 lands in record 19.
    const int dev = 16 + int(number & 0xFF);
    auto c = std::make_unique<FwuContext>();
    c->id = nextContextId_++;
    c->deviceNr = uint8_t(dev);
    m.bytes(2, c->fwsId, 16);
    c->fwsNumber = number;
    FwuDeviceRecord& r = records_[dev];
    r.mode = number != 0 ? 0x11 : 0x01;
    m.bytes(22, r.main.linkDate, 5);
    convertLinkDate(r.main.linkDate, r.main.date);
    // Only a pending match keeps its context; in the other cases it is freed on return. No data
    // leaves here, as onFwsStatus sends the first chunk.
    const int result = matchFwsFile(fwsFiles_, *c, r.main.date);
    if (result == kMatchPending)
        contexts_.push_back(std::move(c));
    events_->VersionNamed(dev, r.main.linkDate, unsigned(result));
    setStatus(dev, r.mode, unsigned(result));
}

void FwuApi::sendNextChunk(FwuContext& c)
{
    // Takes the smallest of the bytes left, the module's message size and the one-byte limit. The
    // inner min keeps the subtraction from wrapping if position is past the total. A total of 1000
    // with a size of 128 makes seven full chunks and one of 104, after which the length is 0 and
    // nothing is sent.
    const uint32_t length = std::min({c.total - std::min(c.position(), c.total), uint32_t(maxMessageSize_), kMaxExtChunk});
    if (length == 0)
        return;
    std::vector<uint8_t> data(length, 0);
    c.Read(c.position(), data.data(), length);
    sendMail(MailWriter(API_FWS_WRITE_EXT_DATA_REQ).u32(c.position()).u8(uint8_t(length)).raw(data.data(), length).bytes());
    // position moves on when the chunk is sent, so the confirm can simply ask for the next one.
    c.position() += length;
}

void FwuApi::onFwsStatus(const MailReader& m)
{
    if (state_ != 3)
        return;
    FwuContext* c = nullptr;
    // The first context with device id 0 and a nonzero total is the one being transferred.
    for (auto& candidate : contexts_)
        if (candidate->deviceId == 0 && candidate->total > 0) {
            c = candidate.get();
            break;
        }
    if (!c)
        return;
    markProgress();
    const uint8_t fws = m.u8(2);
    if (fws == 6) {
        events_->ImageTaken(c->deviceNr);
        c->Close();
        // Clearing the total takes this context out of the search above, so a later status finds
        // the next transfer.
        c->total = 0;
    }
    int status = -1;
    if (fws == 0 || fws == 6)
        status = 0;
    else if (fws == 7)
        status = 6;
    else if (fws >= 1 && fws <= 5)
        status = 4;
    const int dev = c->deviceNr % kFwuDevices;
    const uint32_t main = records_[dev].main.status;
    if (status >= 0 && main != DCS_NO_FILES_FOUND && main != DCS_NO_FILES_MATCHING)
        setStatus(dev, 0xFF, unsigned(status));
    // Code 3 shows as writing, 2 and 4 as checking; a new progress state always reports its first
    // percentage.
    if (fws == 2 || fws == 4 || fws == 3) {
        enterProgressState(*c, fws == 3 ? 2 : 1);
        updateProgress(*c);
    }
    if (fws == 0 || fws == 1)
        sendNextChunk(*c);
    // The image is complete: the module is told to terminate with a boot value of 1, and state 5
    // enables it again if no reset arrives in time.
    if (fws == 6) {
        sendTerminateReq(1);
        state_ = 5;
        startTimer(kRequestTimeout);
    }
}

void FwuApi::onFwsExtDataCfm()
{
    if (state_ != 3)
        return;
    for (auto& c : contexts_)
        if (c->deviceId == 0 && c->position() > 0) {
            markProgress();
            sendNextChunk(*c);
            return;
        }
}

void FwuApi::onReset()
{
    stopTimer();
    // With the update mode off, a reset needs no answer.
    if (state_ == 0)
        return;
    // Transfers open before the reset are dropped and the enable sequence starts over as in
    // SetMode(true); the device records are kept.
    deleteContexts();
    sendEnableReq(true);
    sendFwsInitReq();
    state_ = 1;
    startTimer(kEnableTimeout);
}

} // namespace flashmanager::drivers::fwu
