#pragma once
// The engine every run of many saves goes through, the mass update and the
// main window's saves alike: a few threads save at once, each with its own
// group of saves whose undo records reach the disk together, all of them in
// the caller's one SaveBatch. No widgets: what a save has to tell goes back
// to the caller's thread, which alone talks to windows and to the viewer.
#include <QHash>  // std::hash of QString
#include <QString>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/modReport.h"
#include "tagmodel/SaveBatch.h"

namespace saveengine {
// How many threads save at once: most of a save is the kernel's work on one
// file, and the caller's thread needs a core of its own.
int WorkerCount();
}  // namespace saveengine

// A save goes to whichever worker is free, but every save of a file that a
// worker has taken (by any of the file's names) goes to that worker until
// its save is finished, so that saves of one file run in the order they were
// handed over and never wait for a lock their own run holds. Each worker
// groups the undo records of its own saves (SaveGroup<Note>) and joins the
// caller's batch. What a save tells (`Told`, e.g. a row's result) comes back
// with the trace lines it made, held until the caller's thread sends them.
//
// A job's `apply` runs on a worker with the worker's group; it may take a
// file it opened only through `accept` (a file its name no longer led to
// when it was looked up may be another worker's: it is then handed back,
// for the caller to save after a Settle). Nothing a job throws escapes a
// worker: its `failed` tells the caller instead.
template <class Note, class Told>
class SaveEngine {
 public:
  using Group = SaveGroup<Note>;
  // What a job has on its worker.
  struct Context {
    size_t worker;  // 0 .. Count()-1, for what a caller keeps per worker
    Group& group;
    std::vector<Told>& told;
    // Whether the job may go on with the file it opened (see above).
    std::function<bool(const FileId&)> accept;
  };
  struct Job {
    FileId file;   // the file its name named when it was looked up
    QString path;  // that name: a later job by the same name goes the same way
    bool wanted = false;  // ReportWanted, for the lines of its save
    std::function<void(Context&)> apply;
    // Called in a catch block on the worker when `apply` threw.
    std::function<void(std::vector<Told>&)> failed;
    FileId owner;  // the file whose worker takes it
  };
  // What one job (or one finished group) told, with the trace lines it made
  // in the order they were made: the caller sends the lines, then takes the
  // results.
  struct Heard {
    std::vector<QString> lines;
    std::vector<Told> told;
  };
  // Finishes a worker's group at a Settle, telling what it finished; called
  // in the worker's thread. Must not throw (what it cannot finish it tells
  // as failed).
  using Finish = std::function<void(Group&, std::vector<Told>&)>;

  // Jobs handed over at once, and for each worker woken.
  static constexpr size_t kEach = 4;
  // Jobs of one folder one after another, taken at once, at most.
  static constexpr size_t kOneFolder = 16;
  static bool sameFolder(const QString& a, const QString& b) {
    const qsizetype i = a.lastIndexOf(u'/');
    return i == b.lastIndexOf(u'/') && QStringView(a).left(i) == QStringView(b).left(i);
  }

  // `backlog`: jobs waiting for each worker woken. 0 wakes one for each
  // kEach jobs handed over: a long run keeps every worker busy at once. A
  // caller that settles often wakes another worker only for jobs that wait:
  // each worker's group writes a record file of its own, and a few saves are
  // quicker on one worker than their records on several.
  SaveEngine(int count, SaveBatch& batch, Finish finish, size_t backlog = 0)
      : batch_(batch), finish_(std::move(finish)), backlog_(backlog) {
    for (int i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>(Group::kMostBytes / size_t(count)));
    try {
      for (size_t i = 0; i < workers_.size(); ++i) workers_[i]->thread = std::thread([this, i] { run(i); });
    } catch (...) {
      End(false);
      throw;
    }
  }
  ~SaveEngine() { End(false); }
  SaveEngine(const SaveEngine&) = delete;
  SaveEngine& operator=(const SaveEngine&) = delete;

  size_t Count() const { return workers_.size(); }

  // Hands jobs over, in their order; waits while too many wait to be taken.
  void Submit(std::vector<Job>& jobs) {
    if (jobs.empty()) return;
    std::unique_lock<std::mutex> hold(mutex_);
    space_.wait(hold, [&] { return queued_ < kQueued; });
    size_t added = 0;
    for (Job& job : jobs) {
      ++queued_;
      // A name an earlier job used goes where that job went, even when a
      // copy has given the name another file since.
      const auto named = byPath_.find(job.path);
      if (named != byPath_.end()) job.owner = named->second;
      else job.owner = job.file;
      if (!job.owner.known) {
        // Unknown here: whichever worker opens it takes it.
        shared_.push_back(std::move(job));
        ++added;
        continue;
      }
      const Key key = keyOf(job.owner);
      Owner& owner = owners_[key];
      if (named == byPath_.end()) {
        byPath_.emplace(job.path, job.owner);
        owner.paths.push_back(job.path);
      }
      ++owner.jobs;
      if (owner.worker >= 0) {
        Worker& w = *workers_[size_t(owner.worker)];
        w.own.push_back(std::move(job));
        if (w.sleeping) w.wake.notify_one();
      } else if (owner.jobs > 1) {
        owner.waiting.push_back(std::move(job));  // after the one not taken yet
      } else {
        shared_.push_back(std::move(job));
        ++added;
      }
    }
    jobs.clear();
    if (backlog_ == 0) {
      // Waking a worker costs more than a save's reads: one for each few.
      for (auto& w : workers_) {
        if (added == 0) break;
        if (!w->sleeping) continue;
        w->wake.notify_one();
        added = added > kEach ? added - kEach : 0;
      }
      return;
    }
    if (added == 0) return;
    size_t called = 0;
    for (auto& w : workers_) called += w->called;
    const size_t wanted = std::max<size_t>(1, shared_.size() / backlog_);
    for (auto& w : workers_) {
      if (called >= wanted) break;
      if (w->called || !w->thread.joinable()) continue;
      w->called = true;
      w->wake.notify_one();
      ++called;
    }
  }

  // Whether a job handed over has this file, or a group holds it, or a job
  // used this name: a save of it elsewhere waits for a Settle first.
  bool Has(const FileId& file, const QString& path) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (file.known && owners_.count(keyOf(file))) return true;
    return byPath_.count(path) != 0;
  }

  // What the workers told so far.
  std::vector<Heard> Take() {
    std::vector<Heard> heard;
    std::vector<Job> spent;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      heard.swap(heard_);
      spent.swap(spent_);
    }
    return heard;
  }

  // Waits until every job handed over is applied and every group finished
  // (no worker then holds a file); with `end`, the workers then stop.
  // Returns what they told.
  std::vector<Heard> Settle(bool wanted, bool end = false) {
    if (joined_) return Take();
    {
      std::unique_lock<std::mutex> hold(mutex_);
      // Jobs that wait are taken by the workers called for them; one is
      // called where none is.
      if (backlog_ != 0 && !shared_.empty()) {
        bool called = false;
        for (auto& w : workers_) called |= w->called;
        for (auto& w : workers_) {
          if (called) break;
          if (!w->thread.joinable()) continue;
          w->called = called = true;
        }
      }
      // Only workers whose thread started: one may have failed to.
      settling_ = 0;
      for (auto& w : workers_) {
        if (!w->thread.joinable()) continue;
        ++settling_;
        w->settle = true;
        w->wanted = wanted;
        if (end) w->end = true;
        w->wake.notify_one();
      }
      settled_.wait(hold, [&] { return settling_ == 0; });
    }
    if (end) joinAll();
    return Take();
  }

  // Settles and stops the workers; returns what they told.
  std::vector<Heard> End(bool wanted) {
    std::vector<Heard> heard;
    if (joined_) return heard;
    bool running = false;
    for (auto& w : workers_) running |= w->thread.joinable();
    if (running) heard = Settle(wanted, true);
    joinAll();
    return heard;
  }

 private:
  // Jobs handed over and not yet taken: a stop leaves at most these.
  static constexpr size_t kQueued = 64;

  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key& o) const { return dev == o.dev && ino == o.ino; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(uint64_t(k.ino) * 1000003u ^ uint64_t(k.dev)); }
  };
  // The worker that has a file's jobs, while it has any or holds the file in
  // a group: -1 while its first job waits to be taken.
  struct Owner {
    int worker = -1;
    long jobs = 0;
    std::deque<Job> waiting;
    std::vector<QString> paths;  // the names that lead to it (byPath_)
  };
  static Key keyOf(const FileId& f) { return Key{f.dev, f.ino}; }
  struct Worker {
    explicit Worker(size_t groupBytes) : group(groupBytes) {}
    std::condition_variable wake;
    std::deque<Job> own;
    std::vector<Key> done;  // files of its finished jobs, maybe held by its group
    bool sleeping = false, settle = false, end = false, wanted = false;
    // With a backlog: called to take jobs any worker may take, until none is left.
    bool called = false;
    Group group;
    std::thread thread;
  };

  void joinAll() {
    for (auto& w : workers_)
      if (w->thread.joinable()) w->thread.join();
    joined_ = true;
  }

  // Lets go of the files of a worker's finished jobs that no job waits for;
  // the caller holds mutex_, and the worker's group holds none.
  void letGo(Worker& w) {
    for (const Key& k : w.done) {
      const auto it = owners_.find(k);
      if (it == owners_.end() || it->second.jobs != 0) continue;
      for (const QString& path : it->second.paths) {
        const auto named = byPath_.find(path);
        if (named != byPath_.end() && keyOf(named->second) == k) byPath_.erase(named);
      }
      owners_.erase(it);
    }
    w.done.clear();
  }

  // Whether the worker may go on with the file a job opened: the file it was
  // given for, or one no other worker has (which it then has until its save
  // is finished). The caller of the callback does not hold mutex_.
  bool accept(size_t index, const Job& job, const FileId& opened, std::vector<Key>& claimed) {
    if (!opened.known) return false;
    if (opened == job.owner) return true;
    const std::lock_guard<std::mutex> hold(mutex_);
    const Key key = keyOf(opened);
    const auto it = owners_.find(key);
    if (it != owners_.end() && it->second.worker != int(index)) return false;
    Owner& owner = it != owners_.end() ? it->second : owners_[key];
    owner.worker = int(index);
    ++owner.jobs;
    claimed.push_back(key);
    return true;
  }

  void run(size_t index) {
    Worker& w = *workers_[index];
    const SaveBatch::Join join(batch_);
    // A worker takes a few jobs at each turn of the lock and gives back
    // what they told at the next: the lock is the one all workers and the
    // caller share, and taking it for every job kept them waiting on each
    // other more than saving.
    std::deque<Job> taken;
    std::vector<Heard> heard;
    std::vector<Job> spent;  // applied, for the caller's thread to destroy
    std::vector<Key> claimed;  // files the applied jobs had, and those they took besides
    for (;;) {
      bool settle = false, end = false, wanted = false;
      if (taken.empty()) {
        std::unique_lock<std::mutex> hold(mutex_);
        for (const Key& key : claimed) {
          --owners_[key].jobs;
          w.done.push_back(key);
        }
        claimed.clear();
        if (!spent.empty()) {
          // Taken jobs count as waiting until applied, so that a Stop
          // still leaves at most kQueued.
          const bool wasFull = queued_ >= kQueued;
          queued_ -= spent.size();
          if (wasFull && queued_ < kQueued) space_.notify_one();
          // Destroyed by the caller's thread, which made them: a thread
          // that frees another's memory waits for that thread's heap.
          for (Job& j : spent) spent_.push_back(std::move(j));
          spent.clear();
        }
        if (w.group.Empty()) letGo(w);
        for (Heard& h : heard) heard_.push_back(std::move(h));
        heard.clear();
        if (shared_.empty()) w.called = false;
        const auto mayTake = [&] { return !shared_.empty() && (backlog_ == 0 || w.called); };
        w.sleeping = true;
        w.wake.wait(hold, [&] { return !w.own.empty() || mayTake() || w.settle; });
        w.sleeping = false;
        // The jobs of one folder that come one after another go to one worker
        // together, up to kOneFolder: an album's files spread over every
        // worker would cost a record and a flush on each (and, where each
        // folder gets a record of its own, one record file each).
        while (taken.size() < kEach || (taken.size() < kOneFolder && w.own.empty() && mayTake() &&
                                        sameFolder(taken.back().path, shared_.front().path))) {
          if (!w.own.empty()) {
            taken.push_back(std::move(w.own.front()));
            w.own.pop_front();
          } else if (mayTake()) {
            Job& job = taken.emplace_back(std::move(shared_.front()));
            shared_.pop_front();
            if (job.owner.known) {
              Owner& owner = owners_[keyOf(job.owner)];
              owner.worker = int(index);
              for (Job& next : owner.waiting) w.own.push_back(std::move(next));
              owner.waiting.clear();
            }
          } else {
            break;
          }
        }
        if (taken.empty()) {
          settle = true;
          end = w.end;
          wanted = w.wanted;
          w.settle = false;
        }
      }
      const bool hadJob = !settle;
      Job* job = hadJob ? &taken.front() : nullptr;
      Heard& h = heard.emplace_back();
      {
        HeldReports held(hadJob ? job->wanted : wanted);
        try {
          if (hadJob) {
            Context context{index, w.group, h.told,
                            [&](const FileId& opened) { return accept(index, *job, opened, claimed); }};
            job->apply(context);
          } else {
            finish_(w.group, h.told);
          }
        } catch (...) {
          // The job's caller is told why; the run goes on with the others.
          try {
            if (hadJob && job->failed) job->failed(h.told);
          } catch (...) {
          }
        }
        h.lines = held.Take();
      }
      if (hadJob) {
        if (job->owner.known) claimed.push_back(keyOf(job->owner));
        spent.push_back(std::move(*job));
        taken.pop_front();
      }
      if (settle) {
        const std::lock_guard<std::mutex> hold(mutex_);
        for (Heard& x : heard) heard_.push_back(std::move(x));
        heard.clear();
        letGo(w);
        if (--settling_ == 0) settled_.notify_one();
        if (end) return;
      }
    }
  }

  SaveBatch& batch_;
  Finish finish_;
  const size_t backlog_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex mutex_;
  std::condition_variable space_, settled_;
  std::deque<Job> shared_;
  std::unordered_map<Key, Owner, KeyHash> owners_;
  std::unordered_map<QString, FileId> byPath_;
  size_t queued_ = 0;
  std::vector<Heard> heard_;
  std::vector<Job> spent_;
  size_t settling_ = 0;
  bool joined_ = false;
};

// The loop every client of the engine runs around it, on the caller's
// thread: jobs handed over a few at a time, the trace lines a save made
// sent before what it told, and what must reach the caller in its list's
// order held until a Settle tells it so, whichever worker ended it first.
// While a viewer listens to the trace there is no engine: every save runs
// on the caller's thread, one at a time, so that the viewer sees each line
// as the save makes it (Threaded() says which).
//
// The caller keeps its own part: `hold` takes each thing told as it comes
// and says whether to hold it; `tell` takes those held, in the order
// `before` gives, at each Settle and at the End. A caller that yields to
// events settles before it does (no worker then holds a file); one that
// reads ahead hears as it hands over (Hear).
template <class Note, class Told>
class SaveLoop {
 public:
  using Engine = SaveEngine<Note, Told>;
  using Job = typename Engine::Job;
  using Context = typename Engine::Context;
  using Heard = typename Engine::Heard;
  // Takes one thing told; true: held for the next Settle.
  using Hold = std::function<bool(Told&)>;
  using Before = std::function<bool(const Told&, const Told&)>;
  using Tell = std::function<void(Told&)>;

  SaveLoop(SaveBatch& batch, typename Engine::Finish finish, size_t backlog, Hold hold, Before before, Tell tell)
      : hold_(std::move(hold)), before_(std::move(before)), tell_(std::move(tell)) {
    if (!ReportListening()) engine_.emplace(saveengine::WorkerCount(), batch, std::move(finish), backlog);
  }
  // The workers let go of the batch before it ends: End() before the
  // batch's End. A loop destroyed by an exception stops its workers.
  SaveLoop(const SaveLoop&) = delete;
  SaveLoop& operator=(const SaveLoop&) = delete;

  bool Threaded() const { return engine_.has_value(); }
  // Workers, for what a caller keeps per worker (0 without an engine).
  size_t Count() const { return engine_ ? engine_->Count() : 0; }

  // Takes a job; hands jobs over once a few are gathered.
  void Add(Job job) {
    jobs_.push_back(std::move(job));
    if (jobs_.size() >= Engine::kEach) engine_->Submit(jobs_);
  }

  // What the caller tells in order besides what the workers told (the saves
  // it ran itself).
  std::vector<Told>& Held() { return held_; }

  // Whether a job handed over (or one gathered) has this file or used this
  // name: its save elsewhere waits for a Settle.
  bool Has(const FileId& file, const QString& path) {
    if (!engine_) return false;
    engine_->Submit(jobs_);
    return engine_->Has(file, path);
  }

  // What the workers told so far, taken only right after jobs were handed
  // over (each take shares the lock they work under); with anything held,
  // settles at once.
  void Hear() {
    if (!engine_ || !jobs_.empty()) return;
    hear(engine_->Take());
    if (!held_.empty()) Settle();
  }

  // Waits until every job gathered is applied and every group finished,
  // then tells what is held.
  void Settle() {
    if (engine_) {
      engine_->Submit(jobs_);
      hear(engine_->Settle(ReportWanted()));
    }
    tellHeld();
  }

  // Settles and stops the workers, then tells what is held.
  void End() {
    if (engine_) {
      engine_->Submit(jobs_);
      hear(engine_->End(ReportWanted()));
      engine_.reset();
    }
    tellHeld();
  }

 private:
  void hear(std::vector<Heard>&& heard) {
    for (Heard& h : heard) {
      for (const QString& line : h.lines) SendReport(line);
      for (Told& t : h.told)
        if (hold_(t)) held_.push_back(std::move(t));
    }
  }

  void tellHeld() {
    std::vector<Told> now;
    now.swap(held_);
    std::stable_sort(now.begin(), now.end(), before_);
    for (Told& t : now) tell_(t);
  }

  Hold hold_;
  Before before_;
  Tell tell_;
  std::vector<Job> jobs_;
  std::vector<Told> held_;
  // Last: its workers stop before anything else of the loop goes.
  std::optional<Engine> engine_;
};
