#include "batch/in_flight.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/os/threads.h"

namespace tessaline {
namespace {

class InFlight {
 public:
  InFlight(std::size_t count, const InFlightLimits& limits, const std::function<std::int64_t(std::size_t)>& pixelsOf,
           const std::function<EncodedFile(std::size_t)>& encode)
      : count_(count),
        limits_(limits),
        pixelsOf_(pixelsOf),
        encode_(encode),
        busyWorkers_(limits.workers),
        done_(limits.lookahead) {}

  ~InFlight() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void start() {
    for (int i = 0; i < limits_.workers; ++i) workers_.push_back(platform::startWorkerThread([this] { work(); }));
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
          lock.unlock();
          if (limits_.workersLeft) limits_.workersLeft(busy);
          return;
        }
        if (stopping_) return;
        index = next_++;
      }
      const std::int64_t pixels = pixelsOf_(index);
      {
        // Files enter the budget in list order, so a large one is never
        // overtaken for good by smaller ones behind it.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return stopping_ || (admitted_ == index && (decoding_ == 0 || pixelsInFlight_ + pixels <= limits_.pixelBudget));
        });
        if (stopping_) return;
        ++admitted_;
        ++decoding_;
        pixelsInFlight_ += pixels;
      }
      changed_.notify_all();
      EncodedFile result = encode_(index);
      {
        std::lock_guard lock(mutex_);
        --decoding_;
        pixelsInFlight_ -= pixels;
        done_[index % done_.size()] = std::move(result);
      }
      changed_.notify_all();
    }
  }

  const std::size_t count_;
  const InFlightLimits limits_;
  const std::function<std::int64_t(std::size_t)>& pixelsOf_;
  const std::function<EncodedFile(std::size_t)>& encode_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t next_ = 0;      // the next file a worker takes up
  std::size_t admitted_ = 0;  // the next file to enter the pixel budget
  std::size_t placed_ = 0;    // files handed to the caller
  int decoding_ = 0;
  int busyWorkers_ = 0;  // workers that have not yet found the list empty
  std::int64_t pixelsInFlight_ = 0;
  std::vector<std::optional<EncodedFile>> done_;  // by index modulo lookahead
  std::vector<std::thread> workers_;
};

}  // namespace

void encodeInOrder(std::size_t count, const InFlightLimits& limits,
                   const std::function<std::int64_t(std::size_t)>& pixelsOf,
                   const std::function<EncodedFile(std::size_t)>& encode,
                   const std::function<void(std::size_t, EncodedFile)>& place) {
  if (limits.workers <= 1 || count <= 1) {
    for (std::size_t index = 0; index < count; ++index) place(index, encode(index));
    return;
  }
  InFlightLimits bounded = limits;
  bounded.workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(limits.workers), count));
  bounded.lookahead = std::max<std::size_t>(limits.lookahead, static_cast<std::size_t>(bounded.workers));
  InFlight inFlight(count, bounded, pixelsOf, encode);
  inFlight.start();
  for (std::size_t index = 0; index < count; ++index) place(index, inFlight.take(index));
}

}  // namespace tessaline
