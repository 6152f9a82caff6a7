// How a run shares memory and CPUs out, on made-up limits: every limit the
// process lives under narrows the room for files, which files fit alone does
// not depend on the CPUs, and fewer workers start where their reservations
// would crowd a file out.
#include "batch/scheduling.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaline {
namespace {

constexpr std::int64_t MB = std::int64_t{1} << 20;

struct RoomCase {
  const char* label;
  platform::MemoryLimits limits;
  platform::MemoryInUse inUse;
  // What the files get alone, and whether an address limit is counted.
  std::int64_t expectedAlone;
  bool addressLimited;
};

void PrintTo(const RoomCase& room, std::ostream* out) { *out << room.label; }

class Room : public ::testing::TestWithParam<RoomCase> {};

// Every limit takes what the process holds and 64 MB for the libraries;
// the address limits also two 8 MB stacks for libvips' threads.
TEST_P(Room, TheTightestLimitLessWhatIsHeldAndTheHeadroom) {
  const RoomCase& c = GetParam();
  const MemoryRoom room = memoryRoom(c.limits, c.inUse, 8 * MB);
  const Schedule alone = planSchedule(1, 1, room, {});
  EXPECT_EQ(alone.aloneBytes, c.expectedAlone);
  EXPECT_EQ(room.address.has_value(), c.addressLimited);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Room,
    ::testing::Values(
        RoomCase{"PhysicalOnly", {8192 * MB, {}, {}, {}, {}}, {100 * MB, 150 * MB, 10 * MB}, 8028 * MB, false},
        RoomCase{"GroupMax", {8192 * MB, 900 * MB, {}, {}, {}}, {100 * MB, 150 * MB, 10 * MB}, 736 * MB, false},
        RoomCase{"GroupHighBelowMax",
                 {8192 * MB, 900 * MB, 500 * MB, {}, {}},
                 {100 * MB, 150 * MB, 10 * MB},
                 336 * MB,
                 false},
        RoomCase{"AddressSpace", {8192 * MB, {}, {}, 400 * MB, {}}, {100 * MB, 150 * MB, 10 * MB}, 170 * MB, true},
        RoomCase{"DataBelowAddressSpace",
                 {8192 * MB, {}, {}, 400 * MB, 200 * MB},
                 {100 * MB, 150 * MB, 10 * MB},
                 110 * MB,
                 true},
        RoomCase{"NothingLeft", {8192 * MB, {}, {}, 180 * MB, {}}, {30 * MB, 150 * MB, 10 * MB}, 0, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

struct ScheduleCase {
  const char* label;
  std::optional<std::int64_t> addressSpace;  // RLIMIT_AS, on 8 GB with 150 MB held
  std::vector<std::optional<std::int64_t>> footprints;
  int expectedWorkersOnTwoCpus;
};

void PrintTo(const ScheduleCase& schedule, std::ostream* out) { *out << schedule.label; }

class Workers : public ::testing::TestWithParam<ScheduleCase> {};

// With two CPUs a run never refuses a file that one CPU takes, and every
// file that fits alone fits beside the reservations of the workers started.
TEST_P(Workers, ComeDownUntilEveryFileThatFitsAloneFitsBesideThem) {
  const ScheduleCase& c = GetParam();
  const platform::MemoryLimits limits{8192 * MB, {}, {}, c.addressSpace, {}};
  const MemoryRoom room = memoryRoom(limits, {50 * MB, 150 * MB, 20 * MB}, 8 * MB);
  const Schedule one = planSchedule(1, c.footprints.size(), room, c.footprints);
  const Schedule two = planSchedule(2, c.footprints.size(), room, c.footprints);
  EXPECT_EQ(one.workers, 1);
  EXPECT_EQ(two.workers, c.expectedWorkersOnTwoCpus);
  EXPECT_EQ(two.aloneBytes, one.aloneBytes);
  if (c.addressSpace && two.workers > 1) {
    for (const auto& footprint : c.footprints) {
      if (footprint && *footprint <= two.aloneBytes) {
        EXPECT_LE(*footprint, two.inFlightBytes);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Workers,
                         ::testing::Values(
                             // 400 MB: 170 MB alone, less 2 x 88 MB with two workers: nothing.
                             ScheduleCase{"SmallAddressSpace", 400 * MB, {42 * MB, 42 * MB, 42 * MB}, 1},
                             // 700 MB: 470 MB alone, 294 MB beside two workers.
                             ScheduleCase{"RoomForTwo", 700 * MB, {42 * MB, 42 * MB, 42 * MB}, 2},
                             ScheduleCase{"OneFileTooLargeForTwo", 700 * MB, {42 * MB, 400 * MB, 42 * MB}, 1},
                             // A file that fails anyway (over 470 MB) or whose header is unreadable
                             // doesn't hold the others back.
                             ScheduleCase{
                                 "FilesThatFailAnywayDontCount", 700 * MB, {42 * MB, 900 * MB, std::nullopt}, 2},
                             ScheduleCase{"NoAddressLimit", std::nullopt, {42 * MB, 6000 * MB, 42 * MB}, 2}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST(Workers, NeverMoreThanFilesOrCpus) {
  const MemoryRoom room = memoryRoom({8192 * MB, {}, {}, {}, {}}, {50 * MB, 150 * MB, 20 * MB}, 8 * MB);
  EXPECT_EQ(planSchedule(8, 3, room, {}).workers, 3);
  EXPECT_EQ(planSchedule(2, 30, room, {}).workers, 2);
  EXPECT_EQ(planSchedule(4, 0, room, {}).workers, 1);
}

struct TaskCase {
  const char* label;
  int cpus;
  std::int64_t tasks;  // the threads the run may start besides its own
  bool heic;
  // What the run gets: workers, encoder threads and libvips' workers per
  // image.
  int workers;
  int threads;
  int libvips;
};

void PrintTo(const TaskCase& c, std::ostream* out) { *out << c.label; }

class TaskLimit : public ::testing::TestWithParam<TaskCase> {};

// Fewer libvips workers first, then fewer encoder threads, then fewer
// workers; what is planned never needs more threads than there is room for,
// unless nothing fits at all.
TEST_P(TaskLimit, FitsTheThreadsTheRunStarts) {
  const TaskCase& c = GetParam();
  const MemoryRoom room = memoryRoom({8192 * MB, {}, {}, {}, {}}, {50 * MB, 150 * MB, 20 * MB}, 8 * MB);
  Schedule schedule = planSchedule(c.cpus, 20, room, {});
  fitTaskLimit(schedule, c.tasks, c.heic);
  EXPECT_EQ(schedule.workers, c.workers);
  EXPECT_EQ(schedule.imagingThreadsAtMost, c.threads);
  EXPECT_EQ(schedule.libvipsThreadsAtMost, c.libvips);
  EXPECT_LE(schedule.imagingCpus, c.workers * c.threads);
  const std::int64_t needed = tasksNeeded(schedule.workers, c.threads, c.libvips, c.heic);
  if (c.tasks >= tasksNeeded(1, 1, 1, c.heic)) {
    EXPECT_LE(needed, c.tasks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, TaskLimit,
    ::testing::Values(
        // Two workers with one thread each: 2 + 2 x (2 libvips + 2 x265).
        TaskCase{"HeicUnhindered", 2, 100, true, 2, 1, 1}, TaskCase{"HeicInEleven", 2, 11, true, 2, 1, 1},
        // One worker on the calling thread: libvips 3 + x265 3, then 2 + 3.
        TaskCase{"HeicInSeven", 2, 7, true, 1, 2, 2}, TaskCase{"HeicInFive", 2, 5, true, 1, 2, 1},
        TaskCase{"HeicInFour", 2, 4, true, 1, 1, 1}, TaskCase{"HeicInThree", 2, 3, true, 1, 1, 1},
        TaskCase{"JpegInSeven", 2, 7, false, 2, 1, 1}, TaskCase{"JpegInFive", 2, 5, false, 1, 2, 2},
        TaskCase{"JpegInTwo", 2, 2, false, 1, 2, 1}, TaskCase{"JpegInNone", 2, 0, false, 1, 1, 1},
        // Eight CPUs: five workers of one thread need 5 + 5 x 4; four of
        // two, 4 + 4 x (2 + 3) with one libvips worker each.
        TaskCase{"HeicOnEightCpus", 8, 28, true, 5, 1, 1}, TaskCase{"HeicOnEightCpusIn24", 8, 24, true, 4, 2, 1}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

}  // namespace
}  // namespace tessaline
