#pragma once

// The decoder tests' recorder core: every event a subscriber gets becomes one
// line of text, kept in arrival order with the thread it came on, and the
// tests wait for the lines they expect (half a minute at most). A test's own
// recorder derives from ButtonLineRecorder and adds the callback lists its
// decoder raises, each as a line of its own shape.

#include "krvdevicecore/idevice_events.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace krvtest {

using Strings = std::vector<std::string>;

class EventLines {
public:
    void add(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(text));
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }

    // Ends a batch: called where a marker report arrives outside the event
    // lists (the device's raw-report callback, say).
    void mark()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++marks_;
        changed_.notify_all();
    }

    Strings take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.clear();
        return std::exchange(lines_, {});
    }

    // Waits until `count` lines arrived and takes them (fewer when time runs out).
    Strings waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kWait, [&] { return lines_.size() >= count; });
        threads_.clear();
        return std::exchange(lines_, {});
    }

    // Waits until the line has come; true when it did.
    bool waitSeen(const std::string& line)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return contains(line); });
    }

    // What happens to the lines that came after the awaited one.
    enum class After { Keep, Drop };

    // Waits for `last` and returns every line before it; `last` goes too, and
    // the lines after it stay for the next call or are dropped.
    Strings takeUntil(const std::string& last, After after = After::Keep)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kWait, [&] { return contains(last); }))
            return {"timed out waiting for " + last};
        const auto end = std::find(lines_.begin(), lines_.end(), last);
        const auto count = end - lines_.begin();
        Strings taken(lines_.begin(), end);
        lastThread = threads_[static_cast<size_t>(count)];
        if (after == After::Drop) {
            lines_.clear();
            threads_.clear();
        } else {
            lines_.erase(lines_.begin(), end + 1);
            threads_.erase(threads_.begin(), threads_.begin() + count + 1);
        }
        return taken;
    }

    // Waits for the next mark and takes the lines before it; a last line equal
    // to `markLine` (the marker report's own event) is left out.
    Strings takeAtMark(const std::string& markLine)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kWait, [&] { return marks_ > 0; }))
            return {"timed out"};
        --marks_;
        threads_.clear();
        Strings taken = std::exchange(lines_, {});
        if (!taken.empty() && taken.back() == markLine)
            taken.pop_back();
        return taken;
    }

    std::thread::id lastThread; // the thread of the line takeUntil waited for

private:
    // Each wait ends as soon as what it waits for has come: only a test that
    // fails waits this out, so a loaded machine makes a wait longer, never fail.
    static constexpr std::chrono::seconds kWait{30};

    bool contains(const std::string& line) const
    {
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Strings lines_;
    std::vector<std::thread::id> threads_;
    int marks_ = 0;
};

// "<what> <button> <press state> <on/off>"
inline std::string buttonLine(const char* what, const ButtonEventArgs& a)
{
    return std::string(what) + " " + std::to_string(a.buttonId) + " " + std::to_string(a.pressState) + " " +
           std::to_string(a.onOff);
}

// "<what> <on> <states>"
inline std::string mocLine(const char* what, const MOCEventArgs& a)
{
    return std::string(what) + " " + std::to_string(a.on) + " " + std::to_string(a.states);
}

// The six button events as lines named "talk", "button", "mute", "audio",
// "flash" and "smart".
class ButtonLineRecorder : public IDeviceEventsCallback, public EventLines {
public:
    void onTalkButtonPressed(const ButtonEventArgs& a) override { button("talk", a); }
    void onButtonPressed(const ButtonEventArgs& a) override { button("button", a); }
    void onMuteStateChanged(const ButtonEventArgs& a) override { button("mute", a); }
    void onAudioStateChanged(const ButtonEventArgs& a) override { button("audio", a); }
    void onFlashButtonPressed(const ButtonEventArgs& a) override { button("flash", a); }
    void onSmartButtonPressed(const ButtonEventArgs& a) override { button("smart", a); }

protected:
    virtual void button(const char* what, const ButtonEventArgs& a) { add(buttonLine(what, a)); }
    // The three MOC events for recorders that take IMOCEventsCallback.
    void moc(const char* what, const MOCEventArgs& a) { add(mocLine(what, a)); }
};

} // namespace krvtest
