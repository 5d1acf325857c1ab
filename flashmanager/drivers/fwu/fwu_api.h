#pragma once

// The DECT module update object: enables the module's update mode, answers
// its block and checksum requests out of .fwu files, streams .fws files and
// keeps the status and progress of up to 32 devices. It never touches the
// device or a clock: mails leave through FwuEvents, timers are the owner's.
//
// Every public entry point takes one lock, so the owner's report thread and
// waiting thread never overlap inside the object. FwuEvents callbacks run
// under that lock; they must not call back into the object.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flashmanager/drivers/fwu/fwu_context.h"
#include "flashmanager/drivers/fwu/fwu_framing.h"
#include "flashmanager/drivers/fwu/fwu_mails.h"

namespace flashmanager::drivers::fwu {

class FwuEvents {
public:
    virtual ~FwuEvents() = default;
    virtual int StartTimer(int ms) { (void)ms; return 1; }
    virtual void StopTimer(int id) { (void)id; }
    virtual void Status(int deviceNr, int mode, unsigned status) = 0;
    virtual void Progress(int deviceNr, int mode, unsigned progress, int percent) = 0;
    virtual void TxMessage(const void* mail, int length) { (void)mail; (void)length; }
    virtual void TxReport(const void* report, int length) { (void)report; (void)length; }
    // The module named the image a device runs (a device notification or an
    // FWS info: `linkDate`, first byte 0xFF when it gave none) and the object
    // matched it with its files: `result` is the match's device status,
    // DCS_UP_TO_DATE when the device runs the files' image.
    virtual void VersionNamed(int deviceNr, const uint8_t* linkDate, unsigned result)
    {
        (void)deviceNr; (void)linkDate; (void)result;
    }
    // The module's word that a device took its whole image (its completion,
    // or the .fws transfer's "done"); what it runs shows only after its restart.
    virtual void ImageTaken(int deviceNr) { (void)deviceNr; }
};

inline constexpr uint32_t FWUAPI_FLAG_DUMP_UNKNOWN = 0x1;
inline constexpr uint32_t FWUAPI_FLAG_REPEAT = 0x4;
inline constexpr int kFwuDevices = 32;

// Device statuses (DeviceStatusType).
enum : unsigned {
    DCS_UP_TO_DATE = 0, DCS_NO_FILES_FOUND, DCS_NO_FILES_MATCHING, DCS_UPDATE_PENDING, DCS_UPDATE_IN_PROGRESS, DCS_NO_DEVICE,
    DCS_NO_RESPONSE, DCS_UNKNOWN, DCS_NO_CAPABILITY, DCS_BLOCKED, DCS_UPDATE_COMPLETED
};

struct FwuDeviceSide {
    uint8_t linkDate[5] = {};
    uint8_t date[6] = {};
    uint32_t status = 0;
};

struct FwuDeviceRecord {
    uint32_t deviceId = 0;
    FwuAuxBlock aux;
    uint8_t mode = 0xFF;
    FwuDeviceSide main;
    FwuDeviceSide auxSide;
    uint32_t progressState = 0;
    uint8_t percent = 0;
};

// The "Flags" setting of the update library: the user hive's
// "Software\Dectra Systems\FwUpdate" value "Flags", 1 when absent.
uint32_t readFwuFlags();

class FwuApi {
public:
    explicit FwuApi(FwuEvents* events);
    FwuApi(FwuEvents* events, uint32_t flags);
    ~FwuApi();
    FwuApi(const FwuApi&) = delete;
    FwuApi& operator=(const FwuApi&) = delete;

    void setFile(const char* path);
    void SetMode(bool on);
    void SetReportInfo(uint8_t reportId, uint8_t reportSize);
    // A received report buffer {marker, mail length, mail}.
    void RxReport(const std::vector<uint8_t>& buffer);
    // Feeds one device report to reassembly and handles every complete mail.
    void RxDeviceReport(const uint8_t* report, size_t length, size_t deviceReportLength);
    void FlushTx();
    // The owner's timer expired: the object's timer id is cleared and the
    // state's time-out action runs.
    void TimerExpired();
    void Close();

    // Handles one mail (also the fuzz and table tests' entry).
    void ApiFwuAxdIndOld(const uint8_t* mail, size_t length);

    // Read-outs for tests and the owner.
    uint32_t state() const;
    FwuDeviceRecord record(int deviceNr) const;
    size_t contextCount() const;
    size_t queuedReports() const;
    uint32_t flags() const { return flags_; }
    // Counts the mails that moved the update on: device notifications, FWS
    // infos and data progress. Confirms and other traffic leave it alone, so
    // an owner's watchdog re-armed only when it grows cannot be held off by
    // a module that answers without ever getting anywhere.
    uint64_t progressMarks() const;

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    void resetRecord(int deviceNr);
    void resetRecords();
    void sendMail(const std::vector<uint8_t>& mail);
    void flushLocked();
    void startTimer(int ms);
    void stopTimer();
    void sendEnableReq(bool on);
    void sendFwsInitReq();
    void sendTerminateReq(uint8_t boot);
    void deleteContexts();
    FwuContext* findContext(uint32_t ctx);
    void removeContext(FwuContext* context);
    void searchFiles(std::vector<std::string>& list, const char* pattern);
    void setStatus(int dev, unsigned mode, unsigned status);
    void setProgress(FwuContext& c, unsigned percent);
    void updateProgress(FwuContext& c);
    void markProgress() { ++progressMarks_; }
    void enterProgressState(FwuContext& c, uint32_t state);

    void onEnableCfm(unsigned status = 0);
    void onDeviceNotify(const MailReader& m);
    void onUpdateInd(const MailReader& m);
    void onGetBlock(const MailReader& m);
    void onGetCrc(const MailReader& m);
    void onMultiCrc(const MailReader& m, bool crc32);
    void onComplete(const MailReader& m);
    void onStatusInd(const MailReader& m);
    void onKrvInd(const MailReader& m);
    void onProgressInd(const MailReader& m);
    void onKrvMsg(const MailReader& m);
    void onFwsInfo(const MailReader& m);
    void onFwsStatus(const MailReader& m);
    void onFwsExtDataCfm();
    void onReset();
    void checksumStateChange(FwuContext& c, uint32_t servedOffset, bool atZero);
    bool repeatHit(FwuContext& c);
    void sendNextChunk(FwuContext& c);

    mutable std::recursive_mutex lock_;
    FwuEvents* events_;
    uint32_t flags_;
    uint32_t state_ = 0;
    uint8_t repeatThreshold_ = 0;
    bool repeatArmed_ = true;
    uint16_t maxMessageSize_ = 0x80;
    FwuDeviceRecord records_[kFwuDevices];
    uint32_t nextContextId_ = 1;
    std::list<std::unique_ptr<FwuContext>> contexts_;
    std::deque<Report> queue_;
    int timerId_ = 0;
    bool fileSet_ = false;
    std::vector<std::string> fwuFiles_;
    std::vector<std::string> fwsFiles_;
    bool enable_ = false;
    uint8_t reportId_ = 0;
    uint8_t reportSize_ = 0;
    MailReassembler reassembly_;
    bool closed_ = false;
    uint64_t progressMarks_ = 0;
};

} // namespace flashmanager::drivers::fwu
