// The save engine on its own, with jobs that only note what they were
// given: every job applied once, the jobs of one file (by any of its names)
// in the order they were handed over, all they told heard, and no more than
// a bounded number waiting while the workers are held up; and the loop
// around it telling what its caller holds in the caller's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tagmodel/SaveEngine.h"

namespace {

struct Told {
  int job = 0;
};
using Engine = SaveEngine<int, Told>;

FileId fileNumber(int n) {
  FileId f;
  f.dev = 1;
  f.ino = ino_t(n);
  f.known = true;
  return f;
}

TEST(SaveEngine, EveryJobRunsOnceAndTheJobsOfOneFileInTheOrderHandedOver) {
  // Files 0..36; every seventh also has a second name, and its jobs come by
  // either name. Some jobs take a little while, so that workers overtake
  // each other.
  constexpr int kFiles = 37, kJobs = 3000;
  std::mt19937 rng(5);
  std::mutex seenMutex;
  std::map<int, std::vector<int>> seen;  // file -> jobs, in the order applied
  std::vector<int> fileOf(kJobs);
  SaveBatch batch(true);
  std::vector<Told> heard;
  {
    Engine engine(3, batch, [](Engine::Group&, std::vector<Told>&) {});
    std::vector<Engine::Job> jobs;
    const auto hear = [&](std::vector<Engine::Heard>&& h) {
      for (auto& x : h)
        for (Told& t : x.told) heard.push_back(t);
    };
    for (int i = 0; i < kJobs; ++i) {
      const int file = int(rng() % kFiles);
      fileOf[i] = file;
      const bool secondName = file % 7 == 0 && rng() % 2 == 0;
      Engine::Job job;
      job.file = fileNumber(file);
      job.path = QString("/music/%1/%2.mp3").arg(secondName ? "other" : "album").arg(file);
      const bool slow = rng() % 50 == 0;
      job.apply = [&, i, file, slow](Engine::Context& c) {
        if (slow) std::this_thread::sleep_for(std::chrono::microseconds(300));
        {
          const std::lock_guard<std::mutex> hold(seenMutex);
          seen[file].push_back(i);
        }
        c.told.push_back(Told{i});
      };
      jobs.push_back(std::move(job));
      if (jobs.size() >= Engine::kEach) engine.Submit(jobs);
      if (i % 16 == 0) hear(engine.Take());
    }
    engine.Submit(jobs);
    hear(engine.End(false));
  }
  int applied = 0;
  for (const auto& [file, order] : seen) {
    applied += int(order.size());
    for (size_t k = 1; k < order.size(); ++k)
      ASSERT_LT(order[k - 1], order[k]) << "file " << file << ": a later job ran before an earlier one";
    for (int j : order) ASSERT_EQ(fileOf[j], file);
  }
  EXPECT_EQ(applied, kJobs);
  ASSERT_EQ(int(heard.size()), kJobs) << "what the jobs told was not all heard";
  std::vector<bool> once(kJobs, false);
  for (const Told& t : heard) {
    ASSERT_FALSE(once[t.job]) << "job " << t.job << " told twice";
    once[t.job] = true;
  }
}

TEST(SaveEngine, WorkersHeldUpLeaveOnlyABoundedNumberOfJobsWaiting) {
  // While every worker is held up in its first job, handing over stops
  // after a bounded number: a Stop then leaves no more than those to save,
  // counted with the ones the workers have taken and not yet applied.
  SaveBatch batch(true);
  std::mutex gateMutex;
  std::condition_variable gateOpened;
  bool open = false;
  std::atomic<int> applied{0}, handed{0};
  Engine engine(4, batch, [](Engine::Group&, std::vector<Told>&) {});
  std::thread feeder([&] {
    std::vector<Engine::Job> jobs;
    for (int i = 0; i < 400; ++i) {
      Engine::Job job;
      job.file = fileNumber(i);
      job.path = QString("/music/%1.mp3").arg(i);
      job.apply = [&](Engine::Context&) {
        std::unique_lock<std::mutex> hold(gateMutex);
        gateOpened.wait(hold, [&] { return open; });
        ++applied;
      };
      jobs.push_back(std::move(job));
      if (jobs.size() >= Engine::kEach) {
        engine.Submit(jobs);
        handed = i + 1;
      }
    }
  });
  // However slow the machine: handing over reaches the bound, then stops.
  for (int i = 0; i < 1000 && handed.load() < 64; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int waiting = handed.load();
  EXPECT_GE(waiting, 64) << "handing over stopped early";
  EXPECT_LE(waiting, 64 + int(Engine::kEach)) << "too many jobs handed over while the workers were held up";
  EXPECT_EQ(applied.load(), 0);
  {
    const std::lock_guard<std::mutex> hold(gateMutex);
    open = true;
  }
  gateOpened.notify_all();
  feeder.join();
  engine.End(false);
  EXPECT_EQ(applied.load(), 400);
}

// What the loop around the engine holds for its caller's order: a row, and
// whether the caller holds it or hears it as it comes.
struct Row {
  int row = 0;
  bool hold = true;
};
using Loop = SaveLoop<int, Row>;

// The loop the window's save and the mass update run around the engine:
// what the caller holds is told in its order at each settle, whichever
// worker ended it first, together with what the caller's own thread ended;
// what it does not hold is heard once, and nothing is told twice or lost.
TEST(SaveLoop, HeldRowsAreToldInTheListsOrderAtEachSettleAndEveryRowOnce) {
  constexpr int kRows = 600, kFiles = 23;
  // Settled every so many rows (as the window before it yields), or heard
  // as jobs are handed over (as the mass update reads ahead).
  for (const int settleEvery : {0, 7, 50}) {
    SCOPED_TRACE(settleEvery);
    std::mt19937 rng(11);
    SaveBatch batch(true);
    std::vector<int> told, heard;
    {
      Loop loop(
          batch, [](Loop::Engine::Group&, std::vector<Row>&) {}, settleEvery ? 16 : 0,
          [&](Row& t) {
            if (!t.hold) heard.push_back(t.row);
            return t.hold;
          },
          [](const Row& a, const Row& b) { return a.row < b.row; }, [&](Row& t) { told.push_back(t.row); });
      ASSERT_TRUE(loop.Threaded());
      size_t toldBefore = 0;
      for (int row = 0; row < kRows; ++row) {
        const bool hold = row % 5 != 0;
        if (row % 9 == 4) {
          // Ended on the caller's thread, told among the others in order.
          loop.Held().push_back({row, true});
        } else {
          const int file = int(rng() % kFiles);
          const bool slow = rng() % 20 == 0;
          Loop::Job job;
          job.file = fileNumber(file);
          job.path = QString("/music/%1.mp3").arg(file);
          job.apply = [row, hold, slow](Loop::Context& c) {
            if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
            c.told.push_back({row, hold});
          };
          loop.Add(std::move(job));
        }
        if (settleEvery && row % settleEvery == settleEvery - 1) {
          loop.Settle();
          // Everything held up to here was told, in order, after what the
          // settles before told.
          for (size_t k = toldBefore + 1; k < told.size(); ++k) ASSERT_LT(told[k - 1], told[k]);
          toldBefore = told.size();
        } else if (!settleEvery) {
          loop.Hear();
        }
      }
      loop.End();
      if (settleEvery)
        for (size_t k = toldBefore + 1; k < told.size(); ++k) ASSERT_LT(told[k - 1], told[k]);
    }
    std::vector<int> all = told;
    all.insert(all.end(), heard.begin(), heard.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(int(all.size()), kRows) << "a row was lost or told twice";
    for (int row = 0; row < kRows; ++row) ASSERT_EQ(all[size_t(row)], row);
    for (const int row : heard) EXPECT_EQ(row % 5, 0) << "a held row was told as it came";
  }
}

}  // namespace
