// The scheduling of a run with several files in flight, on made-up work: the
// caller gets results in list order whatever order they finish in, the
// files' memory stays within the budget, files are taken up at most the
// lookahead ahead of the caller, workers that run out of files say so, and
// workers that cannot start leave their files to the others.
#include "batch/in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaline {
namespace {

using std::chrono::milliseconds;

TEST(InFlight, PlacesEveryResultInListOrderOnTheCallingThread) {
  for (const int workers : {1, 2, 4}) {
    const std::size_t count = 23;
    const auto caller = std::this_thread::get_id();
    std::vector<std::size_t> placed;
    encodeInOrder(
        count, {workers, 2 * static_cast<std::size_t>(workers), 1000, {}, {}}, [](std::size_t) { return 10; },
        [&](std::size_t index) {
          // Early files take longest, so later ones finish first.
          std::this_thread::sleep_for(milliseconds((count - index) % 4));
          EncodedFile encoded;
          encoded.originalBytes = static_cast<std::int64_t>(index);
          return encoded;
        },
        [&](std::size_t index, EncodedFile encoded) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(encoded.originalBytes, static_cast<std::int64_t>(index));
          placed.push_back(index);
        });
    std::vector<std::size_t> expected(count);
    for (std::size_t i = 0; i < count; ++i) expected[i] = i;
    EXPECT_EQ(placed, expected) << workers << " workers";
  }
}

TEST(InFlight, KeepsPixelsWithinTheBudgetAndRunsAnOversizedFileAlone) {
  const std::vector<std::int64_t> pixels = {400, 400, 400, 1500, 300, 300, 700, 100, 0, 600, 2000, 50, 50};
  std::mutex mutex;
  std::int64_t inFlight = 0;
  std::int64_t largest = 0;
  int running = 0;
  std::vector<int> runningAlongside(pixels.size(), 0);
  encodeInOrder(
      pixels.size(), {4, 8, 1000, {}, {}}, [&](std::size_t index) { return pixels[index]; },
      [&](std::size_t index) {
        {
          std::lock_guard lock(mutex);
          inFlight += pixels[index];
          ++running;
          if (pixels[index] <= 1000) largest = std::max(largest, inFlight);
          runningAlongside[index] = std::max(runningAlongside[index], running);
        }
        std::this_thread::sleep_for(milliseconds(3));
        {
          std::lock_guard lock(mutex);
          runningAlongside[index] = std::max(runningAlongside[index], running);
          inFlight -= pixels[index];
          --running;
        }
        return EncodedFile{};
      },
      [](std::size_t, EncodedFile) {});
  EXPECT_LE(largest, 1000);
  EXPECT_EQ(runningAlongside[3], 1) << "1500 pixels over a budget of 1000 must run alone";
  EXPECT_EQ(runningAlongside[10], 1) << "2000 pixels over a budget of 1000 must run alone";
  EXPECT_GT(*std::max_element(runningAlongside.begin(), runningAlongside.end()), 1) << "nothing ran in parallel";
}

TEST(InFlight, TellsHowManyWorkersAreStillBusyAsEachRunsOutOfFiles) {
  std::mutex mutex;
  std::vector<int> told;
  InFlightLimits limits{3,
                        6,
                        1000,
                        [&](int busy) {
                          std::lock_guard lock(mutex);
                          told.push_back(busy);
                        },
                        {}};
  encodeInOrder(
      11, limits, [](std::size_t) { return 1; },
      [&](std::size_t index) {
        std::this_thread::sleep_for(milliseconds(1 + index % 3));
        return EncodedFile{};
      },
      [](std::size_t, EncodedFile) {});
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<int>{0, 1, 2}));
}

// Threads refused after 0, 1 or 2 of 3 workers started (std::thread throws
// std::system_error when the system has none to give).
TEST(InFlight, WorkersThatCannotStartLeaveTheirFilesToTheOthers) {
  for (const int startable : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(startable) + " workers started");
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    int started = 0;
    std::vector<int> told;
    std::set<std::thread::id> encoders;
    InFlightLimits limits{3, 6, 1000, [&](int busy) { told.push_back(busy); },
                          [&](std::function<void()> work) {
                            if (started == startable) {
                              throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                            }
                            ++started;
                            return std::thread(std::move(work));
                          }};
    std::vector<std::size_t> placed;
    encodeInOrder(
        9, limits, [](std::size_t) { return 1; },
        [&](std::size_t index) {
          {
            std::lock_guard lock(mutex);
            encoders.insert(std::this_thread::get_id());
          }
          std::this_thread::sleep_for(milliseconds(1 + index % 2));
          EncodedFile encoded;
          encoded.originalBytes = static_cast<std::int64_t>(index);
          return encoded;
        },
        [&](std::size_t index, EncodedFile encoded) {
          EXPECT_EQ(encoded.originalBytes, static_cast<std::int64_t>(index));
          placed.push_back(index);
        });
    EXPECT_EQ(placed, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_LE(encoders.size(), static_cast<std::size_t>(std::max(startable, 1)));
    if (startable == 0) {
      EXPECT_EQ(encoders, std::set<std::thread::id>{caller});
    } else {
      EXPECT_FALSE(encoders.contains(caller));
    }
    // Told how many started first, then as each runs out of files.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), std::max(startable, 1));
  }
}

TEST(InFlight, TakesFilesUpAtMostTheLookaheadAheadOfTheCaller) {
  const std::size_t lookahead = 3;
  std::atomic<std::size_t> placing{0};  // files handed to the caller so far
  std::atomic<std::size_t> furthest{0};
  encodeInOrder(
      40, {2, lookahead, 1000, {}, {}}, [](std::size_t) { return 1; },
      [&](std::size_t index) {
        // The caller has been handed `placing` files, or one more that it
        // hasn't counted yet.
        const std::size_t ahead = index + 1 - std::min(index + 1, placing.load());
        furthest = std::max(furthest.load(), ahead);
        return EncodedFile{};
      },
      [&](std::size_t index, EncodedFile) {
        placing = index + 1;
        std::this_thread::sleep_for(milliseconds(2));  // a slow writer
      });
  EXPECT_LE(furthest.load(), lookahead + 1);
}

}  // namespace
}  // namespace tessaline
