#include "batch/in_flight.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/os/mapping.h"
#include "platform/os/threads.h"

namespace tessaline {
namespace {

class InFlight {
 public:
  InFlight(std::size_t count, const InFlightLimits& limits, const std::function<std::int64_t(std::size_t)>& footprintOf,
           const std::function<EncodedFile(std::size_t)>& encode)
      : count_(count), limits_(limits), footprintOf_(footprintOf), encode_(encode), done_(limits.lookahead) {}

  ~InFlight() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // Starts the workers; returns how many started.
  int start() {
    workers_.reserve(static_cast<std::size_t>(limits_.workers));
    for (int i = 0; i < limits_.workers; ++i) {
      {
        std::lock_guard lock(mutex_);
        ++busyWorkers_;
      }
      bool started = true;
      try {
        auto job = [this] { work(); };
        workers_.push_back(limits_.startThread ? limits_.startThread(job) : platform::startWorkerThread(job));
      } catch (const std::system_error&) {
        started = false;
      } catch (const std::bad_alloc&) {
        started = false;
      }
      if (!started) {
        // No thread for this one (threads, memory or address space ran
        // out): the workers that did start take its files.
        std::lock_guard lock(mutex_);
        --busyWorkers_;
        if (limits_.workersLeft) limits_.workersLeft(std::max(busyWorkers_, 1));
        break;
      }
    }
    return static_cast<int>(workers_.size());
  }

  // The result of file `index`, once it is done; call in list order.
  EncodedFile take(std::size_t index) {
    std::unique_lock lock(mutex_);
    std::optional<EncodedFile>& slot = done_[index % done_.size()];
    changed_.wait(lock, [&] { return slot.has_value(); });
    EncodedFile result = std::move(*slot);
    slot.reset();
    placed_ = index + 1;
    lock.unlock();
    changed_.notify_all();
    return result;
  }

 private:
  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || next_ >= count_ || next_ < placed_ + done_.size(); });
        if (next_ >= count_) {
          const int busy = --busyWorkers_;
          if (limits_.workersLeft) limits_.workersLeft(busy);
          return;
        }
        if (stopping_) return;
        index = next_++;
      }
      const std::int64_t bytes = footprintOf_(index);
      {
        // Files enter the budget in list order, so a large one is never
        // overtaken for good by smaller ones behind it.
        std::unique_lock lock(mutex_);
        const auto admissible = [&] {
          return stopping_ || (admitted_ == index && (decoding_ == 0 || bytesInFlight_ + bytes <= limits_.budget));
        };
        if (!admissible()) {
          // The memory this worker keeps from its last file may be what the
          // others need while it waits.
          lock.unlock();
          platform::releaseKeptMappings();
          lock.lock();
        }
        changed_.wait(lock, admissible);
        if (stopping_) return;
        ++admitted_;
        ++decoding_;
        bytesInFlight_ += bytes;
      }
      changed_.notify_all();
      EncodedFile result = encode_(index);
      {
        std::lock_guard lock(mutex_);
        --decoding_;
        bytesInFlight_ -= bytes;
        done_[index % done_.size()] = std::move(result);
      }
      changed_.notify_all();
    }
  }

  const std::size_t count_;
  const InFlightLimits limits_;
  const std::function<std::int64_t(std::size_t)>& footprintOf_;
  const std::function<EncodedFile(std::size_t)>& encode_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t next_ = 0;      // the next file a worker takes up
  std::size_t admitted_ = 0;  // the next file to enter the pixel budget
  std::size_t placed_ = 0;    // files handed to the caller
  int decoding_ = 0;
  int busyWorkers_ = 0;  // workers that have not yet found the list empty
  std::int64_t bytesInFlight_ = 0;
  std::vector<std::optional<EncodedFile>> done_;  // by index modulo lookahead
  std::vector<std::thread> workers_;
};

}  // namespace

void encodeInOrder(std::size_t count, const InFlightLimits& limits,
                   const std::function<std::int64_t(std::size_t)>& footprintOf,
                   const std::function<EncodedFile(std::size_t)>& encode,
                   const std::function<void(std::size_t, EncodedFile)>& place) {
  const auto oneAfterAnother = [&] {
    for (std::size_t index = 0; index < count; ++index) place(index, encode(index));
  };
  if (limits.workers <= 1 || count <= 1) return oneAfterAnother();
  InFlightLimits bounded = limits;
  bounded.workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(limits.workers), count));
  bounded.lookahead = std::max<std::size_t>(limits.lookahead, static_cast<std::size_t>(bounded.workers));
  {
    InFlight inFlight(count, bounded, footprintOf, encode);
    if (inFlight.start() > 0) {
      for (std::size_t index = 0; index < count; ++index) place(index, inFlight.take(index));
      return;
    }
  }
  // Not one worker could start: the calling thread does every file.
  oneAfterAnother();
}

}  // namespace tessaline
