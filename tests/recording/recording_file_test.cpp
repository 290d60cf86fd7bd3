// SPDX-License-Identifier: GPL-3.0-or-later
// What a run leaves on the disk: the files, their lines, and writing through failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "recording/recording_format.h"
#include "recording/run_recording.h"
#include "support/temp_dir.h"
#include "time_zone.h"

namespace vadrel::recording {
namespace {

using testing::readBytes;
using testing::TempDir;

constexpr int64_t k2026_12_23_13_45 = 1'798'033'500'000;  // 2026-12-23T13:45:00Z
constexpr int64_t k2026_03_29_00_59 = 1'774'745'940'000;  // 2026-03-29T00:59:00Z (01:59 CET)

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One step of a run, with the clocks moved before it.
struct Step {
    enum Kind { start, tick, cut, stop } kind;
    int64_t utcAdvanceMs = 0;  // may be negative: the clock set back
    int64_t monotonicAdvanceMs = 0;
    int32_t pulses = 0;
    int64_t endedMsAgo = 0;  // a late tick: its interval ended that long before it
};

struct RunCase {
    const char* name;
    const char* zone;
    int64_t startUtcMs;
    std::vector<Step> steps;
    // File name -> its text, in name order.
    std::vector<std::pair<std::string, std::string>> files;
};

const char* kHeaderUtc =
    "# Vadrel Terminal 1.0 recording\n"
    "# port: SIM600R\n"
    "# interval_ms: 1000\n";

std::vector<RunCase> runCases() {
    const std::string columns = "start_utc,end_utc,interval_ms,pulses,total,usv_h\n";
    const std::string head = std::string(kHeaderUtc);
    return {
        {"StartTicksStop",
         "UTC",
         k2026_12_23_13_45,
         {{Step::start},
          {Step::tick, 1000, 1000, 10},
          {Step::tick, 1000, 1000, 12},
          {Step::stop, 5, 5}},
         {{"2026-12-23_13-45-00.csv",
           head + "# start: 2026-12-23T13:45:00.000+00:00\n" + columns +
               "2026-12-23T13:45:00.000Z,2026-12-23T13:45:01.000Z,1000,10,10,0.1\n"
               "2026-12-23T13:45:01.000Z,2026-12-23T13:45:02.000Z,1000,12,22,0.12\n"
               "# ended 2026-12-23T13:45:02.005Z\n"}}},
        // A reset in the same second: the new file takes the next free name.
        {"ResetStartsANewFileAndEndsTheOld",
         "UTC",
         k2026_12_23_13_45,
         {{Step::start},
          {Step::tick, 300, 300, 3},
          {Step::start, 200, 200},
          {Step::tick, 1000, 1000, 100},
          {Step::stop}},
         {{"2026-12-23_13-45-00-2.csv",
           head + "# start: 2026-12-23T13:45:00.500+00:00\n" + columns +
               "2026-12-23T13:45:00.500Z,2026-12-23T13:45:01.500Z,1000,100,100,1\n"
               "# ended 2026-12-23T13:45:01.500Z\n"},
          {"2026-12-23_13-45-00.csv",
           head + "# start: 2026-12-23T13:45:00.000+00:00\n" + columns +
               "2026-12-23T13:45:00.000Z,2026-12-23T13:45:00.300Z,1000,3,3,0.03\n"
               "# ended 2026-12-23T13:45:00.500Z\n"}}},
        {"CutShortKeepsEveryTickWithoutTheEndedLine",
         "UTC",
         k2026_12_23_13_45,
         {{Step::start}, {Step::tick, 1000, 1000, 1}},
         {{"2026-12-23_13-45-00.csv",
           head + "# start: 2026-12-23T13:45:00.000+00:00\n" + columns +
               "2026-12-23T13:45:00.000Z,2026-12-23T13:45:01.000Z,1000,1,1,0.01\n"}}},
        // Local time jumps from 02:00 to 03:00; the UTC times go on evenly.
        {"DaylightSavingChangeKeepsUtcContinuous",
         "Europe/Berlin",
         k2026_03_29_00_59,
         {{Step::start},
          {Step::tick, 60000, 60000, 5},
          {Step::tick, 60000, 60000, 6},
          {Step::stop}},
         {{"2026-03-29_01-59-00.csv",
           head + "# start: 2026-03-29T01:59:00.000+01:00\n" + columns +
               "2026-03-29T00:59:00.000Z,2026-03-29T01:00:00.000Z,1000,5,5,0.05\n"
               "2026-03-29T01:00:00.000Z,2026-03-29T01:01:00.000Z,1000,6,11,0.06\n"
               "# ended 2026-03-29T01:01:00.000Z\n"}}},
        // The clock is set back an hour during the second interval: the rows go on from the
        // run's start by the steady clock, neither overlapping nor hours long.
        {"ClockSetBackMovesNoRow",
         "UTC",
         k2026_12_23_13_45,
         {{Step::start},
          {Step::tick, 1000, 1000, 2},
          {Step::tick, 1000 - 3'600'000, 1000, 4},
          {Step::stop}},
         {{"2026-12-23_13-45-00.csv",
           head + "# start: 2026-12-23T13:45:00.000+00:00\n" + columns +
               "2026-12-23T13:45:00.000Z,2026-12-23T13:45:01.000Z,1000,2,2,0.02\n"
               "2026-12-23T13:45:01.000Z,2026-12-23T13:45:02.000Z,1000,4,6,0.04\n"
               "# ended 2026-12-23T12:45:02.000Z\n"}}},
        // The wall clock and the steady clock tick apart by a millisecond now and then (and are
        // read at slightly different moments): each row still starts where the last one ended.
        {"RowsJoinWhenTheClocksDisagree",
         "UTC",
         k2026_12_23_13_45,
         {{Step::start},
          {Step::tick, 1001, 1000, 1},
          {Step::tick, 999, 1001, 1},
          {Step::tick, 1000, 999, 1},
          {Step::stop}},
         {{"2026-12-23_13-45-00.csv",
           head + "# start: 2026-12-23T13:45:00.000+00:00\n" + columns +
               "2026-12-23T13:45:00.000Z,2026-12-23T13:45:01.000Z,1000,1,1,0.01\n"
               "2026-12-23T13:45:01.000Z,2026-12-23T13:45:02.001Z,1000,1,2,0.01\n"
               "2026-12-23T13:45:02.001Z,2026-12-23T13:45:03.000Z,1000,1,3,0.01\n"
               "# ended 2026-12-23T13:45:03.000Z\n"}}},
        // A stop 400 ms into an interval: its pulses are a last, shorter row with the nominal
        // interval_ms; a cut with nothing in it and no length adds no row.
        {"TheIntervalInProgressIsALastShortRow",
         "UTC",
         k2026_12_23_13_45,
         {{Step::start},
          {Step::tick, 1000, 1000, 10},
          {Step::cut, 400, 400, 3},
          {Step::cut, 0, 0, 0},
          {Step::stop}},
         {{"2026-12-23_13-45-00.csv",
           head + "# start: 2026-12-23T13:45:00.000+00:00\n" + columns +
               "2026-12-23T13:45:00.000Z,2026-12-23T13:45:01.000Z,1000,10,10,0.1\n"
               "2026-12-23T13:45:01.000Z,2026-12-23T13:45:01.400Z,1000,3,13,0.03\n"
               "# ended 2026-12-23T13:45:01.400Z\n"}}},
        // Ticks that came 21 and 10 ms late: each row ends where its interval ended, and the
        // stop's last row starts there.
        {"ALateTickEndsItsRowWhereTheIntervalEnded",
         "UTC",
         k2026_12_23_13_45,
         {{Step::start},
          {Step::tick, 1021, 1021, 5, 21},
          {Step::tick, 989, 989, 6, 10},
          {Step::cut, 400, 400, 3},
          {Step::stop}},
         {{"2026-12-23_13-45-00.csv",
           head + "# start: 2026-12-23T13:45:00.000+00:00\n" + columns +
               "2026-12-23T13:45:00.000Z,2026-12-23T13:45:01.000Z,1000,5,5,0.05\n"
               "2026-12-23T13:45:01.000Z,2026-12-23T13:45:02.000Z,1000,6,11,0.06\n"
               "2026-12-23T13:45:02.000Z,2026-12-23T13:45:02.410Z,1000,3,14,0.03\n"
               "# ended 2026-12-23T13:45:02.410Z\n"}}},
    };
}

class RunFiles : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunFiles, LeaveTheseFiles) {
    const RunCase& run = GetParam();
    testing::TimeZone zone(run.zone);
    TempDir dir;
    const std::string folder = dir.file("recordings");
    int64_t utc = run.startUtcMs, monotonic = 5'000'000;
    std::vector<std::string> failures;
    RecordingOptions options;
    options.folder = folder;
    options.clock = {[&] { return utc; }, [&] { return monotonic; }};
    options.events.failed = [&](const std::string& text) { failures.push_back(text); };
    RunRecording recording(std::move(options));
    int32_t total = 0;
    for (const Step& step : run.steps) {
        utc += step.utcAdvanceMs;
        monotonic += step.monotonicAdvanceMs;
        if (step.kind == Step::start) {
            total = 0;
            recording.start("SIM600R", 1000);
            // The names come from the clock; a reset in the same second must find the first
            // file there to move aside.
            ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));
        } else if (step.kind == Step::tick) {
            total += step.pulses;
            recording.tick(1000, step.pulses, total, step.endedMsAgo);
        } else if (step.kind == Step::cut) {
            total += step.pulses;
            recording.finishInterval(step.pulses, total);
        } else {
            recording.stop();
        }
    }
    ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& name : filesIn(folder))
        found.emplace_back(name, readBytes(folder + "/" + name));
    EXPECT_EQ(found, run.files);
    EXPECT_TRUE(failures.empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, RunFiles, ::testing::ValuesIn(runCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingFormat, DoseRateIsTheExactHundredth) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"},   {1, "0.01"},         {10, "0.1"},   {12, "0.12"},
        {100, "1"}, {123456, "1234.56"}, {-5, "-0.05"}, {INT32_MIN, "-21474836.48"}};
    for (const auto& [pulses, text] : cases) EXPECT_EQ(usvText(pulses), text) << pulses;
}

TEST(RecordingFormat, TimesRoundTripAndRejectOtherText) {
    for (int64_t ms : {int64_t{0}, k2026_12_23_13_45 + 7, int64_t{-1}}) {
        int64_t back = 0;
        ASSERT_TRUE(parseIsoUtc(isoUtc(ms), back)) << isoUtc(ms);
        EXPECT_EQ(back, ms);
    }
    int64_t ignored;
    for (const char* text : {"", "2026-12-23T13:45:00Z", "2026-12-23 13:45:00.000Z",
                             "2026-13-23T13:45:00.000Z", "2026-12-23T13:45:00.00xZ"})
        EXPECT_FALSE(parseIsoUtc(text, ignored)) << text;
}

// File operations that fail while `failing` is set: a write takes half its bytes (what a full
// disk does) and the next one fails with ENOSPC.
struct FlakyDisk {
    static inline std::atomic<bool> failing{false};
    static inline std::atomic<int> halfWritten{0};
    static ssize_t write(int fd, const void* data, size_t size) {
        if (!failing) return ::write(fd, data, size);
        if (halfWritten++ % 2 == 0 && size > 1) return ::write(fd, data, size / 2);
        errno = ENOSPC;
        return -1;
    }
    static FileOps ops() {
        FileOps ops = posixFileOps();
        ops.write = write;
        return ops;
    }
};

TEST(RecordingWriter, AFullDiskIsSaidOnceAndEveryRowArrivesWhenItHasRoomAgain) {
    testing::TimeZone zone("UTC");
    TempDir dir;
    const FileOps ops = FlakyDisk::ops();
    std::mutex mutex;
    std::vector<std::string> said;
    // Each row is told as durable only once it is in the file: (number, pulses, in the file).
    std::vector<std::tuple<int64_t, int32_t, bool>> durable;
    int recovered = 0;
    int64_t utc = k2026_12_23_13_45, monotonic = 0;
    RecordingOptions options;
    options.folder = dir.path().string();
    options.ops = &ops;
    options.clock = {[&] { return utc; }, [&] { return monotonic; }};
    options.events.failed = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        said.push_back(text);
    };
    options.events.recovered = [&] {
        std::lock_guard lock(mutex);
        ++recovered;
    };
    options.events.rowDurable = [&](const DurableRow& row) {
        const bool inFile = readBytes(row.path).find(rowText(row.row)) != std::string::npos;
        std::lock_guard lock(mutex);
        durable.emplace_back(row.number, row.row.pulses, inFile);
    };
    RunRecording recording(std::move(options));
    recording.start("SIM", 1000);
    int32_t total = 0;
    auto tick = [&](int32_t pulses) {
        utc += 1000;
        monotonic += 1000;
        recording.tick(1000, pulses, total += pulses);
    };
    tick(1);
    ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));
    FlakyDisk::failing = true;
    for (int32_t pulses : {2, 3, 4}) tick(pulses);
    // Still failing: nothing is reported as written.
    EXPECT_FALSE(recording.writer().waitWritten(std::chrono::milliseconds(300)));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(durable.size(), 1u) << "rows that failed to be written are not durable";
    }
    FlakyDisk::failing = false;
    tick(5);
    recording.stop();
    ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));

    const std::string text = readBytes(recording.writer().currentPath());
    const std::string rows = text.substr(text.find("usv_h\n") + 6);
    EXPECT_EQ(rows,
              "2026-12-23T13:45:00.000Z,2026-12-23T13:45:01.000Z,1000,1,1,0.01\n"
              "2026-12-23T13:45:01.000Z,2026-12-23T13:45:02.000Z,1000,2,3,0.02\n"
              "2026-12-23T13:45:02.000Z,2026-12-23T13:45:03.000Z,1000,3,6,0.03\n"
              "2026-12-23T13:45:03.000Z,2026-12-23T13:45:04.000Z,1000,4,10,0.04\n"
              "2026-12-23T13:45:04.000Z,2026-12-23T13:45:05.000Z,1000,5,15,0.05\n"
              "# ended 2026-12-23T13:45:05.000Z\n");
    std::lock_guard lock(mutex);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("No space left on device"), std::string::npos) << said[0];
    EXPECT_EQ(recovered, 1);
    const std::vector<std::tuple<int64_t, int32_t, bool>> expected{
        {1, 1, true}, {2, 2, true}, {3, 3, true}, {4, 4, true}, {5, 5, true}};
    EXPECT_EQ(durable, expected);
}

TEST(RecordingWriter, AFolderRemovedDuringARunIsMadeAgainAndTheFileGoesOn) {
    testing::TimeZone zone("UTC");
    TempDir dir;
    const std::string folder = dir.file("a/recordings");
    int64_t utc = k2026_12_23_13_45, monotonic = 0;
    std::vector<std::string> said;
    RecordingOptions options;
    options.folder = folder;
    options.clock = {[&] { return utc; }, [&] { return monotonic; }};
    options.events.failed = [&](const std::string& text) { said.push_back(text); };
    RunRecording recording(std::move(options));
    recording.start("SIM", 1000);
    utc += 1000, monotonic += 1000;
    recording.tick(1000, 7, 7);
    ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));
    std::filesystem::remove_all(dir.file("a"));
    utc += 1000, monotonic += 1000;
    recording.tick(1000, 8, 15);
    recording.stop();
    ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));
    const std::string text = readBytes(folder + "/2026-12-23_13-45-00.csv");
    // The new file starts with the header again.
    EXPECT_EQ(text.rfind("# Vadrel Terminal 1.0 recording\n# port: SIM\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n2026-12-23T13:45:01.000Z,2026-12-23T13:45:02.000Z,1000,8,15,0.08\n"
                        "# ended"),
              std::string::npos)
        << text;
    EXPECT_TRUE(said.empty());
}

TEST(RecordingWriter, AFolderThatCannotBeMadeIsSaidOnceAndTheRunsRowsWait) {
    TempDir dir;
    // The function pointer cannot capture; set anew so a repeated run refuses again.
    static std::atomic<bool> refuse;
    refuse = true;
    FileOps ops = posixFileOps();
    ops.makeFolders = [](const std::string& path) {
        return refuse ? EACCES : posixFileOps().makeFolders(path);
    };
    std::atomic<int> said{0};
    RecordingOptions options;
    options.folder = dir.file("recordings");
    options.ops = &ops;
    options.events.failed = [&](const std::string&) { ++said; };
    RunRecording recording(std::move(options));
    recording.start("SIM", 1000);
    recording.tick(1000, 1, 1);
    recording.tick(1000, 2, 3);
    EXPECT_FALSE(recording.writer().waitWritten(std::chrono::milliseconds(300)));
    refuse = false;
    recording.stop();
    ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));
    EXPECT_EQ(said.load(), 1);
    const std::string text = readBytes(recording.writer().currentPath());
    EXPECT_NE(text.find(",1,1,0.01\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",2,3,0.02\n# ended"), std::string::npos) << text;
}

// Each row is on the disk before the next tick: one fdatasync per row, taken after the row's
// bytes were written (the file's size at the sync), never one for several rows.
TEST(RecordingWriter, EachRowIsSyncedBeforeTheNextTick) {
    TempDir dir;
    static std::mutex mutex;
    static std::vector<off_t> syncedSizes;
    syncedSizes.clear();
    FileOps ops = posixFileOps();
    ops.fdatasync = [](int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        std::lock_guard lock(mutex);
        syncedSizes.push_back(st.st_size);
        return ::fdatasync(fd);
    };
    RecordingOptions options;
    options.folder = dir.file("recordings");
    options.ops = &ops;
    RunRecording recording(std::move(options));
    recording.start("SIM", 1000);
    ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));
    for (int32_t tick = 1; tick <= 4; ++tick) {
        recording.tick(1000, tick, tick);
        ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));
        const auto size =
            static_cast<off_t>(std::filesystem::file_size(recording.writer().currentPath()));
        std::lock_guard lock(mutex);
        ASSERT_EQ(syncedSizes.size(), static_cast<std::size_t>(tick) + 1) << "header and rows";
        EXPECT_EQ(syncedSizes.back(), size) << "tick " << tick;
    }
}

// A recordings folder that is a symbolic link to nothing is missing, not "File exists".
TEST(RecordingWriter, AFolderLinkToNothingIsSaidAsMissing) {
    TempDir dir;
    std::filesystem::create_directory_symlink(dir.file("gone"), dir.file("recordings"));
    std::mutex mutex;
    std::vector<std::string> said;
    RecordingOptions options;
    options.folder = dir.file("recordings") + "/sub";
    options.events.failed = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        said.push_back(text);
    };
    RunRecording recording(std::move(options));
    recording.start("SIM", 1000);
    recording.tick(1000, 1, 1);
    EXPECT_FALSE(recording.writer().waitWritten(std::chrono::milliseconds(300)));
    std::lock_guard lock(mutex);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("No such file or directory"), std::string::npos) << said[0];
}

TEST(RecordingFolder, FollowsXdgDataHomeWhenItIsAbsolute) {
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string saved = oldData ? oldData : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(defaultRecordingFolder(), "/srv/data/vadrel-terminal/recordings");
    setenv("XDG_DATA_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    EXPECT_EQ(defaultRecordingFolder(),
              std::string(home ? home : ".") + "/.local/share/vadrel-terminal/recordings");
    if (oldData)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vadrel::recording
