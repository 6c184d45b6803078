// The loop the window's save and the mass update run around the save
// engine, with jobs that only note what they were given: what the caller
// holds is told in its order at each settle, whichever worker ended it
// first, together with what the caller's own thread ended; what it does
// not hold is heard once, and nothing is told twice or lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "tagmodel/SaveEngine.h"

namespace {

struct Told {
  int row = 0;
  bool hold = true;
};
using Loop = SaveLoop<int, Told>;

FileId fileNumber(int n) {
  FileId f;
  f.dev = 1;
  f.ino = ino_t(n);
  f.known = true;
  return f;
}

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
          batch, [](Loop::Engine::Group&, std::vector<Told>&) {}, settleEvery ? 16 : 0,
          [&](Told& t) {
            if (!t.hold) heard.push_back(t.row);
            return t.hold;
          },
          [](const Told& a, const Told& b) { return a.row < b.row; }, [&](Told& t) { told.push_back(t.row); });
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
