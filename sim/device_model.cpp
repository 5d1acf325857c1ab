/*
 * Models one simulated HID device: the host's calls go in, a responder's answers and injected
 * failures come out. receive() queues a report and a pool thread hands it to the responder through
 * serveOne(), while answer() and the string reads reply on the caller's thread. Input travels the
 * other way, from pushInput() into the queue of each open reader. One mutex guards the shared
 * state, and responders and queue pushes are called outside it, since a responder calls back into
 * the model. A generation of 0 means unplugged: attach() sets it, detach() clears it, and host
 * calls check it first.
 */
#include "sim/device_model.h"

#include "sim/model_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace sim {

namespace {
// Win32 error codes, handed back as plain values; the host-side calls return 0 for success.
constexpr uint32_t kDeviceNotConnected = 1167;
constexpr uint32_t kGenFailure = 31;
} // namespace

// The id is also kept apart from the config, so that setIdentity() can put it back into whatever
// config replaces this one.
DeviceModel::DeviceModel(DeviceConfig config) : id_(config.id), config_(std::move(config)) {}

DeviceModel::~DeviceModel()
{
    {
        // A queued serveOne still holds this model: it sees stopping_ and
        // returns, and only then may the model go.
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !scheduled_; });
    }
    // The model holds its queues weakly, so a reader may still own one after the model is gone; it
    // is told that the device left.
    for (auto& weak : queues_)
        if (auto queue = weak.lock())
            queue->markGone();
}

DeviceConfig DeviceModel::config() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

void DeviceModel::setResponder(std::shared_ptr<Responder> responder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

// Stored under its first byte, the report id: {5, 1, 2} replaces whatever was kept for report 5.
// answer() falls back on this table when the responder gives nothing; an empty report has no id
// and is ignored.
void DeviceModel::setFeatureReport(std::vector<uint8_t> report)
{
    if (report.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    featureReports_[report[0]] = std::move(report);
}

void DeviceModel::setInputReport(std::vector<uint8_t> report)
{
    if (report.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    inputReports_[report[0]] = std::move(report);
}

// Gives the report to every open reader, or drops it while the device is unplugged. The queues are
// locked into strong references first, so they stay alive for the pushes made after the mutex is
// released.
void DeviceModel::pushInput(std::vector<uint8_t> report)
{
    std::vector<std::shared_ptr<InputQueue>> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ == 0)
            return;
        for (auto& weak : queues_)
            if (auto queue = weak.lock())
                targets.push_back(std::move(queue));
    }
    for (auto& queue : targets)
        queue->push(report);
}

// The responder is called outside the lock: it sends through pushInput.
size_t DeviceModel::heldInput()
{
    std::shared_ptr<Responder> responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        responder = responder_;
    }
    return responder ? responder->heldInput(*this) : 0;
}

size_t DeviceModel::releaseHeldInput()
{
    std::shared_ptr<Responder> responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        responder = responder_;
    }
    return responder ? responder->releaseHeldInput(*this) : 0;
}

void DeviceModel::setInstalled(bool installed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.installed = installed;
}

void DeviceModel::setStrings(std::optional<std::wstring> product, std::optional<std::wstring> manufacturer,
                             std::optional<std::wstring> serial)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.product = std::move(product);
    config_.manufacturer = std::move(manufacturer);
    config_.serial = std::move(serial);
}

// The next reads of this string fail with the error: a positive count is used up one read at a
// time, a negative one lasts until clearFailures(), and 0 injects nothing.
void DeviceModel::failStringReads(StringKind kind, int times, uint32_t error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stringFailures_[static_cast<int>(kind)] = {error, times};
}

void DeviceModel::setSerialAsLanguageList(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    serialAsLanguageList_ = on;
}

void DeviceModel::failOperation(Operation operation, uint32_t error, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    operationFailures_[static_cast<int>(operation)] = {error, times};
}

// Operation and report id share one key, operation * 256 + id, so operation 2 with report 5 gives
// 517. The first "after" matching calls pass: with after 2 and times 1, only the third fails.
void DeviceModel::failReport(Operation operation, uint8_t reportId, uint32_t error, int times, int after)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reportFailures_[static_cast<int>(operation) * 256 + reportId] = {error, times, after};
}

void DeviceModel::setDescriptor(std::vector<uint8_t> descriptor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.descriptor = std::move(descriptor);
}

void DeviceModel::clearFailures()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stringFailures_.clear();
    operationFailures_.clear();
    reportFailures_.clear();
    serialAsLanguageList_ = false;
}

std::vector<WriteRecord> DeviceModel::writes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<WriteRecord>(writes_.begin(), writes_.end());
}

// Caps the log at kKeptWrites and drops the oldest records beyond the new size. writeCount_ is
// left alone, so waitForWrites() still counts records no longer kept.
void DeviceModel::keepWrites(size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keptWrites_ = std::min(count, kKeptWrites);
    while (writes_.size() > keptWrites_)
        writes_.pop_front();
    // A deque gives back its blocks only when asked.
    writes_.shrink_to_fit();
}

// Restarts the count as well, so a later waitForWrites() counts from here. Reports still waiting
// for the responder are not touched.
void DeviceModel::clearWrites()
{
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
    writeCount_ = 0;
}

// Counts reports accepted, not reports served: the responder may not have seen the last one yet.
// Returns false if the deadline passes first.
bool DeviceModel::waitForWrites(size_t count, std::chrono::milliseconds deadline) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return writeCount_ >= count; });
}

// Must not be called from a responder's onReport(): busy_ stays set until that returns, so the
// wait would not end.
void DeviceModel::waitIdle() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return (pending_.empty() && !busy_) || stopping_; });
}

void DeviceModel::waitAnswered(const InputQueue& queue, std::chrono::milliseconds bound) const
{
    const auto until = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> lock(mutex_);
    // A responder pushes its answers without this lock: the queue is looked
    // at again every millisecond.
    while (!((pending_.empty() && !busy_) || stopping_ || generation_ == 0 || queue.size() > 0)) {
        if (std::chrono::steady_clock::now() >= until)
            return;
        changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

size_t DeviceModel::openReaders() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(queues_.begin(), queues_.end(), [](auto& w) { return !w.expired(); }));
}

// Quiet needs nothing queued, served or scheduled, no hold taken through holdBusy(), and each
// living reader's queue drained. Queues whose reader is gone do not count.
bool DeviceModel::quiet() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_.empty() || busy_ || scheduled_ || holds_->load() > 0)
        return false;
    return std::all_of(queues_.begin(), queues_.end(), [](const std::weak_ptr<InputQueue>& weak) {
        auto queue = weak.lock();
        return !queue || queue->drained();
    });
}

BusyHold DeviceModel::holdBusy() { return BusyHold(holds_); }

uint64_t DeviceModel::generation() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

// Called with mutex_ held. True means the call must fail with the error set here. Calls let
// through by "after" are counted down first and leave "times" alone; an entry whose times reached
// 0 stays in the map but no longer matches.
bool DeviceModel::takeFailure(std::map<int, Failure>& failures, int key, uint32_t& error)
{
    auto it = failures.find(key);
    if (it == failures.end() || it->second.times == 0)
        return false;
    if (it->second.after > 0) {
        --it->second.after;
        return false;
    }
    error = it->second.error;
    if (it->second.times > 0)
        --it->second.times;
    return true;
}

uint32_t DeviceModel::readString(StringKind kind, std::wstring& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ == 0)
        return kDeviceNotConnected;
    uint32_t error = 0;
    if (takeFailure(stringFailures_, static_cast<int>(kind), error))
        return error;
    // Answers a serial read with the single character 0x0409, the language ID of US English, even
    // if the config has no serial.
    if (kind == StringKind::Serial && serialAsLanguageList_) {
        out = std::wstring(1, wchar_t(0x0409));
        return 0;
    }
    const std::optional<std::wstring>& text = kind == StringKind::Product        ? config_.product
                                              : kind == StringKind::Manufacturer ? config_.manufacturer
                                                                                 : config_.serial;
    if (!text)
        return kGenFailure;
    out = *text;
    return 0;
}

// Indexed strings come only from the responder; without one, or without an answer from it, the
// read fails.
uint32_t DeviceModel::readIndexedString(uint32_t index, std::wstring& out)
{
    std::shared_ptr<Responder> responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ == 0)
            return kDeviceNotConnected;
        responder = responder_;
    }
    std::optional<std::wstring> text;
    if (responder)
        text = responder->onGetIndexedString(*this, index);
    if (!text)
        return kGenFailure;
    out = std::move(*text);
    return 0;
}

// The longest backlog of any one reader, not the sum: queues of 3 and 5 reports give 5.
size_t DeviceModel::pendingInput() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t most = 0;
    for (auto& weak : queues_)
        if (auto queue = weak.lock())
            most = std::max(most, queue->size());
    return most;
}

// A return of 0 means the report was taken, not that it was served. A refused report is neither
// logged nor queued. An operation-wide failure is tried first, and when it strikes, the counters
// for the single report stay as they were.
uint32_t DeviceModel::receive(Operation operation, std::span<const uint8_t> report)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ == 0)
            return kDeviceNotConnected;
        uint32_t error = 0;
        if (takeFailure(operationFailures_, static_cast<int>(operation), error))
            return error;
        if (!report.empty() && takeFailure(reportFailures_, static_cast<int>(operation) * 256 + report[0], error))
            return error;
        WriteRecord record{operation, std::vector<uint8_t>(report.begin(), report.end())};
        writes_.push_back(record);
        if (writes_.size() > keptWrites_)
            writes_.pop_front();
        ++writeCount_;
        pending_.push_back(std::move(record));
        // At most one serveOne() is outstanding per device, which keeps reports in order and lets
        // the destructor wait on scheduled_ alone before the captured pointer dies.
        if (!scheduled_ && !stopping_) {
            scheduled_ = true;
            ModelPool::shared().post([this] { serveOne(); });
        }
    }
    changed_.notify_all();
    return 0;
}

uint32_t DeviceModel::answer(Operation operation, std::span<uint8_t> buffer)
{
    // The first byte names the report asked for, so an empty buffer cannot be answered.
    if (buffer.empty())
        return 87;
    const uint8_t reportId = buffer[0];
    std::shared_ptr<Responder> responder;
    std::optional<std::vector<uint8_t>> report;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A device answers a feature read after the feature writes sent before
        // it (a read-modify-write must see the previous write). Bounded, so a
        // responder that never finishes cannot hold the host.
        if (operation == Operation::GetFeature) {
            changed_.wait_for(lock, std::chrono::seconds(1), [&] {
                return stopping_ || (!busy_ && std::none_of(pending_.begin(), pending_.end(), [](const WriteRecord& r) {
                                         return r.operation == Operation::SetFeature;
                                     }));
            });
        }
        // Checked after the wait, not before: waiting releases the mutex, and the device may have
        // been unplugged meanwhile.
        if (generation_ == 0)
            return kDeviceNotConnected;
        uint32_t error = 0;
        if (takeFailure(operationFailures_, static_cast<int>(operation), error))
            return error;
        if (takeFailure(reportFailures_, static_cast<int>(operation) * 256 + reportId, error))
            return error;
        responder = responder_;
    }
    // The responder has the first say; the stored reports serve only when it returns nothing.
    if (responder)
        report = operation == Operation::GetFeature ? responder->onGetFeature(*this, reportId)
                                                    : responder->onGetInputReport(*this, reportId);
    if (!report) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& table = operation == Operation::GetFeature ? featureReports_ : inputReports_;
        auto it = table.find(reportId);
        if (it == table.end())
            return kGenFailure;
        report = it->second;
    }
    // A longer report is cut to the buffer and a shorter one padded with zeros: 8 bytes into a
    // buffer of 20 leave 12 zeros, so no request bytes remain.
    const size_t n = std::min(buffer.size(), report->size());
    std::copy_n(report->begin(), n, buffer.begin());
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), uint8_t(0));
    return 0;
}

// On an unplugged device the queue comes back already marked gone. It is registered before the
// responder hears of the reader, so input pushed from onReaderOpened() reaches it.
std::shared_ptr<InputQueue> DeviceModel::openInputQueue()
{
    auto queue = std::make_shared<InputQueue>();
    std::shared_ptr<Responder> responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ == 0)
            queue->markGone();
        std::erase_if(queues_, [](auto& w) { return w.expired(); });
        queues_.push_back(queue);
        responder = responder_;
    }
    // Before the handle's first read: until then its queue is not drained,
    // so the device is not quiet in between.
    if (responder)
        responder->onReaderOpened(*this);
    return queue;
}

void DeviceModel::closeInputQueue(const std::shared_ptr<InputQueue>& queue)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(queues_, [&](auto& w) {
        auto q = w.lock();
        return !q || q == queue;
    });
}

void DeviceModel::attach(uint64_t generation)
{
    std::lock_guard<std::mutex> lock(mutex_);
    generation_ = generation;
    // The identity goes first because it replaces the whole config, version included; a version
    // set for the same plug then overrides it.
    if (identityAtNextPlug_)
        config_ = *std::exchange(identityAtNextPlug_, std::nullopt);
    if (versionAtNextPlug_)
        config_.version = *std::exchange(versionAtNextPlug_, std::nullopt);
}

// Forgets the open queues, so a reader from before the unplug gets nothing after a replug and must
// open a new one. Reports already accepted are still served.
void DeviceModel::detach()
{
    std::vector<std::shared_ptr<InputQueue>> queues;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation_ = 0;
        for (auto& weak : queues_)
            if (auto queue = weak.lock())
                queues.push_back(std::move(queue));
        queues_.clear();
    }
    for (auto& queue : queues)
        queue->markGone();
}

void DeviceModel::setProductId(uint16_t productId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.productId = productId;
}

// Takes effect at once and cancels changes waiting for the next plug, which would otherwise
// overwrite it. The id stays the device's own.
void DeviceModel::setIdentity(DeviceConfig config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config.id = id_;
    config_ = std::move(config);
    versionAtNextPlug_.reset();
    identityAtNextPlug_.reset();
}

// Cancels a version waiting for the next plug, but not a waiting identity, which will still
// replace this version.
void DeviceModel::setVersion(uint16_t version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.version = version;
    versionAtNextPlug_.reset();
}

void DeviceModel::setVersionAtNextPlug(uint16_t version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    versionAtNextPlug_ = version;
}

// Call this before setVersionAtNextPlug() if both are wanted, since it discards a version set
// earlier.
void DeviceModel::setIdentityAtNextPlug(DeviceConfig config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config.id = id_;
    identityAtNextPlug_ = std::move(config);
    versionAtNextPlug_.reset(); // the identity names its own
}

Bus* DeviceModel::bus() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bus_;
}

void DeviceModel::setBus(Bus* bus)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bus_ = bus;
}

void DeviceModel::serveOne()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_ || pending_.empty()) {
        scheduled_ = false;
        // Notified under the lock: once it is released the destructor may run.
        changed_.notify_all();
        return;
    }
    WriteRecord record = std::move(pending_.front());
    pending_.pop_front();
    // A copy keeps the responder alive through the call even if setResponder() replaces it
    // meanwhile.
    auto responder = responder_;
    busy_ = true;
    // Released so that the responder can call back into the model; busy_ tells waiters that a
    // report is still in hand.
    lock.unlock();
    if (responder)
        responder->onReport(*this, record);
    lock.lock();
    busy_ = false;
    // One report per turn, so that a busy device does not hold a pool thread.
    if (!pending_.empty() && !stopping_) {
        // scheduled_ stays true across the repost, so a receive() in between only queues its
        // report and does not post a second turn.
        ModelPool::shared().post([this] { serveOne(); });
    } else {
        scheduled_ = false;
    }
    changed_.notify_all();
}

} // namespace sim
