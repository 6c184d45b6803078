// The save engine on its own, with jobs that only note what they were
// given: every job applied once, the jobs of one file (by any of its names)
// in the order they were handed over, all they told heard, and no more than
// a bounded number waiting while the workers are held up.
#include <gtest/gtest.h>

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

}  // namespace
