#include "batch/MassUpdateRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/ini.h"
#include "platform/pathbytes.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/vberror.h"
#include "tagmodel/SaveBatch.h"
#include "tagmodel/MP3.h"

namespace massupdate {

namespace {

// The text's ISO-8859-1 bytes as toLatin1 makes them (each UTF-16 unit
// beyond it a '?'), made straight into the string: several per file.
std::string Bytes(const QString& s) {
  std::string out(static_cast<size_t>(s.size()), '\0');
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s.at(i).unicode();
    out[static_cast<size_t>(i)] = c > 0xFF ? '?' : static_cast<char>(c);
  }
  return out;
}

std::shared_ptr<V2Frame> MakeFrame(const FrameOp& op, int version) {
  std::shared_ptr<V2Frame> f;
  switch (op.kind) {
    case FrameOp::Text:
      f = std::make_shared<V2TextFrame>();
      f->Content(Bytes(op.content));
      break;
    case FrameOp::Web:
      f = std::make_shared<V2WebFrame>();
      f->Content(Bytes(op.content));
      break;
    case FrameOp::LangDesc:
      f = std::make_shared<V2LDCFrame>();
      f->Lan("eng");
      f->Descriptor(Bytes(op.descriptor));
      f->Content(Bytes(op.content));
      break;
    case FrameOp::Popularimeter:
      f = std::make_shared<V2POPMFrame>();
      f->User(Bytes(op.user));
      f->Rating(uint8_t(op.rating));
      break;
  }
  f->FrameHeader_FrameID(Bytes(MappedFrameID(op.id, version)));
  f->Remove(op.remove);
  return f;
}

// Sets one ID3v1 text field when the new text differs; true when it did.
template <class Get, class Set>
bool SetField(const std::optional<QString>& value, Get get, Set set) {
  if (!value) return false;
  const std::string v = Bytes(*value);
  if (v == get()) return false;
  set(v);
  return true;
}

SectionResult Failed(const QString& text) { return {text, true, false, nullptr}; }

// "Error occured" with the reason in the row itself, where the user looks.
SectionResult FailedBecause(const QString& reason) {
  return Failed(reason.isEmpty() ? kErrorOccured : kErrorOccured + QStringLiteral(" (") + reason + u')');
}

// The reason a user is shown for a failed system call on a file.
QString ReasonOf(int err) {
  switch (err) {
    case 0: return QString();
    case ENOENT:
    case ENOTDIR: return kReasonNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return kReasonAccess;
    case ENOSPC:
    case EDQUOT: return kReasonDiskFull;
    case EISDIR: return kReasonNotRegular;
    default: return QString::fromLocal8Bit(std::strerror(err));
  }
}

// stat() of a path given as bytes; 0 or the errno.
int StatPath(const QString& path, struct stat* st) {
  const QByteArray name = platform::pathToBytes(path);
  if (name.isEmpty()) return ENOENT;
  return ::stat(name.constData(), st) == 0 ? 0 : errno;
}

// Why a file could not be read: what the file system says of the file, else
// the tag model's reason.
QString ReadFailure(const MP3& mp3, const QString& path) {
  struct stat st {};
  if (const int e = StatPath(path, &st)) return ReasonOf(e);
  if (!S_ISREG(st.st_mode)) return kReasonNotRegular;
  // No MP3 file is that short.
  if (st.st_size <= 400) return kReasonNotMP3;
  if (!mp3.LastError().isEmpty()) return mp3.LastError();
  const int fd = ::open(platform::pathToBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return ReasonOf(errno);
  ::close(fd);
  return QStringLiteral("read error");
}

// Why a write failed, where the tag model did not say.
QString WriteFailure(const MP3& mp3, const QString& path) {
  if (!mp3.LastError().isEmpty()) return mp3.LastError();
  struct stat st {};
  if (const int e = StatPath(path, &st)) return ReasonOf(e);
  // The read-only attribute is the owner write bit (checked by its mode: root passes access()).
  if (!(st.st_mode & S_IWUSR)) return kReasonAccess;
  struct statvfs fs {};
  if (::statvfs(platform::pathToBytes(path).constData(), &fs) == 0 && fs.f_bavail == 0) return kReasonDiskFull;
  return QStringLiteral("write error");
}

SectionResult ApplyToFile(const SectionPlan& plan, int settingVersion, RowGroup& group, RunView& view,
                          long& errors, const std::function<bool(const FileId&)>* accept) {
  auto holder = std::make_shared<MP3>();
  // The descriptor of the read serves the save, if there is one. The MPEG
  // header's figures are not needed: only whether there is audio, where
  // no tag says it is an MP3 file.
  uint8_t status = holder->ExploreMP3(plan.path, kExploreKeepOpen | kExploreTagsOnly);
  if (!group.Empty() && (status & kExploreOpened) && !holder->file().Locked()) {
    // Held by a save of the group (or in use elsewhere): what the group
    // writes is read after it.
    holder = std::make_shared<MP3>();
    errors += FinishPending(group, view);
    status = holder->ExploreMP3(plan.path, kExploreKeepOpen | kExploreTagsOnly);
  }
  if (accept && (status & kExploreOpened) && !(*accept)(savegroup::HeldFile(*holder))) {
    SectionResult r;
    r.retry = true;
    return r;
  }
  MP3& mp3 = *holder;
  // Read, saved at most once and forgotten: the save need not note what it left.
  mp3.MP3File_DropAfterSave();
  const bool opened = (status & kExploreOpened) != 0;
  // Tags are only ever written into an MP3 file (the save refuses any
  // other); the row says so without trying.
  const bool isMP3 = opened && mp3.IsMP3();
  // A 2.3 tag stored unsynchronised that could not be read through a copy.
  const bool unreadUnsync = mp3.TagHeader_Present() && mp3.TagHeader_Version() == 3 &&
                            mp3.TagHeader_UnSync() && !(status & kExploreResynced);
  const bool removable = opened && !unreadUnsync;
  int changeMarks = 0;

  if (plan.untagV1 && mp3.ID3V1_Present()) {
    mp3.RemoveID3V1();
    changeMarks |= 1;
  }
  const bool v2Present = mp3.TagHeader_Present();
  if (removable && plan.untagV2 && v2Present) {
    mp3.RemoveID3V2();
    changeMarks |= 2;
  }

  bool v1 = false;
  v1 |= SetField(plan.artist, [&] { return mp3.ID3V1_Artist(); }, [&](const std::string& s) { mp3.ID3V1_Artist(s); });
  v1 |= SetField(plan.title, [&] { return mp3.ID3V1_Title(); }, [&](const std::string& s) { mp3.ID3V1_Title(s); });
  v1 |= SetField(plan.album, [&] { return mp3.ID3V1_Album(); }, [&](const std::string& s) { mp3.ID3V1_Album(s); });
  v1 |= SetField(plan.year, [&] { return mp3.ID3V1_Year(); }, [&](const std::string& s) { mp3.ID3V1_Year(s); });
  v1 |= SetField(plan.comment, [&] { return mp3.ID3V1_Comment(); }, [&](const std::string& s) { mp3.ID3V1_Comment(s); });
  // The number is compared before it is made whole: 3.4 against track 3 sets 3 again.
  if (plan.trackNum && *plan.trackNum != double(mp3.ID3V1_Track())) {
    mp3.ID3V1_Track(uint8_t(*ToByte(*plan.trackNum)));
    v1 = true;
  }
  if (plan.hasGenre) {
    if (!plan.genre) {
      if (mp3.ID3V1_Genre() != 255) {
        mp3.ID3V1_Genre(255);
        v1 = true;
      }
    } else if (*plan.genre != double(mp3.ID3V1_Genre())) {
      mp3.ID3V1_Genre(uint8_t(*ToByte(*plan.genre)));
      v1 = true;
    }
  }
  if (v1) changeMarks |= 1;

  // Frames can only go into a tag whose frames were read: never into a
  // version 2.2 tag or an unsynchronised 2.3 tag that could not be read,
  // whose frames would be lost when written.
  const bool tagPresent = mp3.TagHeader_Present();
  const uint8_t tagVersion = mp3.TagHeader_Version();
  const bool frameUsable = removable && !mp3.V2Tag.Locked() &&
                           (!tagPresent || tagVersion == 3 || tagVersion == 4);
  int newTagVersion = plan.version ? *plan.version : settingVersion;
  if (frameUsable) {
    if (tagPresent) newTagVersion = tagVersion;
    for (const FrameOp& op : plan.frames) mp3.V2Tag.Add(MakeFrame(op, newTagVersion));
    mp3.V2Tag.ClearFrames();
  }

  if ((changeMarks & 1) && plan.anyID3V1Key) mp3.ID3V1_Present(true);
  const bool v2Changed = mp3.V2Tag.Changed();
  if (v2Changed && !mp3.TagHeader_Present()) {
    mp3.TagHeader_Present(true);
    mp3.TagHeader_Version(uint8_t(newTagVersion));
  }

  QString v2Error;
  if (!frameUsable) {
    if (unreadUnsync) v2Error = kV2Unsync;
    else if (opened && tagPresent)
      v2Error = QStringLiteral("ID3V2 (Error: Version 2.%1 not supported.)").arg(tagVersion);
  }
  // The section asked for something of the ID3v2 tag that cannot be done.
  const bool v2Refused = !frameUsable && (!plan.frames.empty() || (plan.untagV2 && v2Present && !removable));

  if (!opened) {
    // The tag model opens regular files only (a link is followed to what it
    // names): a folder, FIFO or device is never read, never written, and is
    // no file of the section whatever it asks.
    struct stat st {};
    if (!plan.path.isEmpty() && StatPath(plan.path, &st) == 0 && !S_ISREG(st.st_mode)) {
      SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
      return FailedBecause(kReasonNotRegular);
    }
    // Nothing was read: a missing, unreadable or too short file. A section
    // that asks anything of it fails with the reason, so that an unattended
    // caller finds the window open and its data file kept. Nothing is
    // written: the tag model refuses files it could not read, and a file
    // appearing in between is never written from an empty model.
    if (changeMarks == 0 && !plan.AsksChange()) return {kNoChanges, false, false, nullptr};
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    return FailedBecause(ReadFailure(mp3, plan.path));
  }
  if (!isMP3) {
    if (changeMarks == 0 && !plan.AsksChange()) return {kNoChanges, false, false, nullptr};
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    return FailedBecause(kReasonNotMP3);
  }
  if (changeMarks == 0 && !v2Changed) {
    if (v2Refused) return {kV1NoChanges + v2Error, true, false, nullptr};
    return {kNoChanges, false, false, nullptr};
  }
  if (!mp3.WriteTags(false, false)) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    SectionResult r = FailedBecause(WriteFailure(mp3, plan.path));
    r.wrote = true;
    return r;
  }
  SectionResult r;
  r.wrote = true;
  if (mp3.SavePending()) r.pending = holder;
  r.text = (changeMarks & 1) ? kV1Updated : kV1NotUpdated;
  if ((changeMarks & 2) || v2Changed) {
    r.text += kV2OK;
  } else if (!frameUsable && !v2Error.isEmpty()) {
    r.text += v2Error;
    r.failed = true;
  } else {
    r.text += kV2NotUpdated;
  }
  return r;
}

}  // namespace

namespace {

// Called in a catch block: the saves the group still holds are dropped
// unwritten, their rows failed with the reason.
long DropPending(RowGroup& group, RunView& view) {
  const QString reason = CauseOfCaughtException();
  long errors = 0;
  group.Drop([&](PendingRow& p) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    view.SetResult(p.row, FailedBecause(reason).text, true);
    ++errors;
  });
  return errors;
}

}  // namespace

long AddPending(RowGroup& group, PendingRow pending, RunView& view) {
  MP3& save = *pending.result.pending;
  try {
    group.Add(save, std::move(pending));
  } catch (...) {
    // The save not taken is dropped unwritten as well.
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    view.SetResult(pending.row, FailedBecause(CauseOfCaughtException()).text, true);
    return 1 + DropPending(group, view);
  }
  return group.Full() ? FinishPending(group, view) : 0;
}

long FinishPending(RowGroup& group, RunView& view) {
  long errors = 0;
  try {
    group.Finish([&](PendingRow& p, MP3& mp3, bool saved) {
      SectionResult& r = p.result;
      if (!saved) {
        SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
        r.text = FailedBecause(WriteFailure(mp3, mp3.MP3File_FileName())).text;
        r.failed = true;
      }
      if (!r.failed && testing::afterSave) testing::afterSave(mp3.MP3File_FileName());
      if (r.failed) ++errors;
      else if (p.saved) p.saved->emplace_back(p.row, mp3.MP3File_FileName());
      view.SetResult(p.row, r.text, r.failed);
    });
  } catch (...) {
    errors += DropPending(group, view);
  }
  return errors;
}

SectionResult ApplySection(const SectionPlan& plan, int settingVersion, RowGroup& group, RunView& view,
                           long& errors, const std::function<bool(const FileId&)>* accept) {
  if (!plan.error.isEmpty()) return FailedBecause(QStringLiteral("invalid value of ") + plan.error);
  try {
    return ApplyToFile(plan, settingVersion, group, view, errors, accept);
  } catch (const VBError& e) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: ") + QString::number(e.Code()));
    return FailedBecause(e.Cause());
  } catch (...) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    return FailedBecause(CauseOfCaughtException());
  }
}

namespace {

// A section handed to a worker, with the file its path named when it was
// handed over.
struct Job {
  SectionPlan plan;
  long section = 0;
  int row = 0;
  FileId file;
  bool wanted = false;  // ReportWanted, for the lines of its save
  FileId owner;         // the file whose worker takes it (Workers)
};

// What a worker tells the run: a row's result, or a section to apply again.
struct Told {
  long section = 0;  // with `retry`
  int row = 0;
  QString text;
  bool failed = false;
  bool final = true;     // false: its save waits for its group
  bool saved = false;    // written by its section, not by a group
  bool retry = false;
  SectionPlan plan;      // with `retry`
  std::vector<QString> lines;  // trace lines, in the order they were made
};

// The rows a worker's group finishes, told to the run.
class ToldView : public RunView {
 public:
  explicit ToldView(std::vector<Told>& out) : out_(out) {}
  void BeginRun(long) override {}
  int AddRow(const QString&) override { return 0; }
  void SetResult(int row, const QString& text, bool bold) override {
    Told t;
    t.row = row;
    t.text = text;
    t.failed = bold;
    out_.push_back(std::move(t));
  }
  void Step(long, int) override {}
  bool StopRequested() override { return false; }
  void EndRun() override {}

 private:
  std::vector<Told>& out_;
};

// The run's sections are saved on a few threads at once: most of a save is
// the kernel's work on one file and the tag's layout, and files do not wait
// for each other. A section goes to whichever worker is free, but every
// section of a file that a worker has taken (by any of the file's names)
// goes to that worker until its save is finished, so that they are applied
// in the data file's order and never wait for a lock their own run holds.
// Each worker groups the undo records of its own saves. The run's thread
// reads the data file, looks each file up, and alone talks to the window
// and the viewer.
class Workers {
 public:
  Workers(int count, int settingVersion, SaveBatch& batch) : settingVersion_(settingVersion), batch_(batch) {
    for (int i = 0; i < count; ++i)
      workers_.push_back(std::make_unique<Worker>(RowGroup::kMostBytes / size_t(count)));
    try {
      for (size_t i = 0; i < workers_.size(); ++i) workers_[i]->thread = std::thread([this, i] { run(i); });
    } catch (...) {
      End(false);
      throw;
    }
  }
  ~Workers() { End(false); }

  // Hands sections over, in the data file's order; waits while too many
  // wait to be taken.
  void Submit(std::vector<Job>& jobs) {
    if (jobs.empty()) return;
    std::unique_lock<std::mutex> hold(mutex_);
    space_.wait(hold, [&] { return queued_ < kQueued; });
    size_t added = 0;
    for (Job& job : jobs) {
      ++queued_;
      // A name an earlier section used goes where that section went, even
      // when a copy has given the name another file since.
      const auto named = byPath_.find(job.plan.path);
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
        byPath_.emplace(job.plan.path, job.owner);
        owner.paths.push_back(job.plan.path);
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
    // Waking a worker costs more than a save's reads: one for each few.
    for (auto& w : workers_) {
      if (added == 0) break;
      if (!w->sleeping) continue;
      w->wake.notify_one();
      added = added > kEach ? added - kEach : 0;
    }
  }

  // What the workers told so far.
  std::vector<Told> Take() {
    std::vector<Told> told;
    const std::lock_guard<std::mutex> hold(mutex_);
    told.swap(told_);
    return told;
  }

  // Waits until every section handed over is applied and every group
  // finished; with `end`, the workers then stop. Returns what they told.
  std::vector<Told> Settle(bool wanted, bool end = false) {
    if (joined_) return Take();
    {
      std::unique_lock<std::mutex> hold(mutex_);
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
  std::vector<Told> End(bool wanted) {
    std::vector<Told> told;
    if (joined_) return told;
    bool running = false;
    for (auto& w : workers_) running |= w->thread.joinable();
    if (running) told = Settle(wanted, true);
    joinAll();
    return told;
  }

  // The rows and paths the groups saved (after End).
  void AddSaved(std::vector<std::pair<int, QString>>& saved) {
    for (auto& w : workers_)
      for (auto& s : w->saved) saved.push_back(std::move(s));
  }

 private:
  // Sections handed over and not yet taken: a Stop leaves at most these.
  static constexpr size_t kQueued = 64;
  // Sections handed over at once, and for each worker woken.
 public:
  static constexpr size_t kEach = 4;

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key& o) const { return dev == o.dev && ino == o.ino; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(uint64_t(k.ino) * 1000003u ^ uint64_t(k.dev)); }
  };
  // The worker that has a file's sections, while it has any or holds the
  // file in a group: -1 while its first section waits to be taken.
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
    std::vector<Key> done;  // files of its finished sections, maybe held by its group
    bool sleeping = false, settle = false, end = false, wanted = false;
    RowGroup group;
    SavedRows saved;  // the rows its group saved
    std::thread thread;
  };

  // The caller holds mutex_.
  void wakeOne() {
    for (auto& w : workers_)
      if (w->sleeping) {
        w->wake.notify_one();
        return;
      }
  }

  void joinAll() {
    for (auto& w : workers_)
      if (w->thread.joinable()) w->thread.join();
    joined_ = true;
  }

  // Lets go of the files of a worker's finished sections that no section
  // waits for; the caller holds mutex_, and the worker's group holds none.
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

  // Whether the worker may read the file a section opened: the file it was
  // given for, or one no other worker has (which it then has until its save
  // is finished). Another's is handed back to the run. The caller of the
  // callback does not hold mutex_.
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

  void apply(size_t index, Worker& w, Job& job, std::vector<Told>& told, std::vector<Key>& claimed) {
    ToldView view(told);
    HeldReports held(job.wanted);
    long errors = 0;  // the run counts the failed rows it is told of
    const std::function<bool(const FileId&)> check = [&](const FileId& opened) {
      return accept(index, job, opened, claimed);
    };
    SectionResult r = ApplySection(job.plan, settingVersion_, w.group, view, errors, &check);
    Told t;
    t.row = job.row;
    if (r.retry) {
      t.retry = true;
      t.section = job.section;
      t.plan = std::move(job.plan);
    } else if (r.pending) {
      t.final = false;
      AddPending(w.group, {job.row, std::move(r), &w.saved}, view);
    } else {
      t.text = std::move(r.text);
      t.failed = r.failed;
      t.saved = r.wrote && !r.failed;
      if (t.saved) t.plan.path = job.plan.path;
    }
    t.lines = held.Take();
    told.push_back(std::move(t));
  }

  void run(size_t index) {
    Worker& w = *workers_[index];
    const SaveBatch::Join join(batch_);
    std::vector<Told> told;
    bool finished = false;  // the last section's result is to be told
    bool hadJob = false;
    Job job;
    std::vector<Key> claimed;  // files the last section took besides its own
    for (;;) {
      bool settle = false, end = false, wanted = false;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        if (hadJob) {
          if (job.owner.known) claimed.push_back(keyOf(job.owner));
          for (const Key& key : claimed) {
            --owners_[key].jobs;
            w.done.push_back(key);
          }
          claimed.clear();
          if (w.group.Empty()) letGo(w);
          hadJob = false;
        }
        if (finished) {
          for (Told& t : told) told_.push_back(std::move(t));
          told.clear();
          finished = false;
        }
        w.sleeping = true;
        w.wake.wait(hold, [&] { return !w.own.empty() || !shared_.empty() || w.settle; });
        w.sleeping = false;
        if (!w.own.empty()) {
          job = std::move(w.own.front());
          w.own.pop_front();
          hadJob = true;
        } else if (!shared_.empty()) {
          job = std::move(shared_.front());
          shared_.pop_front();
          hadJob = true;
          if (job.owner.known) {
            Owner& owner = owners_[keyOf(job.owner)];
            owner.worker = int(index);
            for (Job& next : owner.waiting) w.own.push_back(std::move(next));
            owner.waiting.clear();
          }
        } else {
          settle = true;
          end = w.end;
          wanted = w.wanted;
          w.settle = false;
        }
        if (hadJob && queued_-- == kQueued) space_.notify_one();
      }
      try {
        if (hadJob) {
          apply(index, w, job, told, claimed);
        } else {
          ToldView view(told);
          HeldReports held(wanted);
          FinishPending(w.group, view);
          Told t;
          t.final = false;
          t.lines = held.Take();
          told.push_back(std::move(t));
        }
      } catch (...) {
        // The section's row says why; the run goes on with the others.
        if (hadJob) {
          Told t;
          t.row = job.row;
          t.text = FailedBecause(CauseOfCaughtException()).text;
          t.failed = true;
          told.push_back(std::move(t));
        }
      }
      finished = true;
      if (settle) {
        const std::lock_guard<std::mutex> hold(mutex_);
        for (Told& t : told) told_.push_back(std::move(t));
        told.clear();
        finished = false;
        letGo(w);
        if (--settling_ == 0) settled_.notify_one();
        if (end) return;
      }
    }
  }

  const int settingVersion_;
  SaveBatch& batch_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex mutex_;
  std::condition_variable space_, settled_;
  std::deque<Job> shared_;
  std::unordered_map<Key, Owner, KeyHash> owners_;
  std::unordered_map<QString, FileId> byPath_;
  size_t queued_ = 0;
  std::vector<Told> told_;
  size_t settling_ = 0;
  bool joined_ = false;
};

int WorkerCount() {
  const int cores = int(std::thread::hardware_concurrency());
  return std::clamp(cores - 1, 1, 4);
}

}  // namespace

namespace {

// The window as the run sees it, knowing which rows are still without a
// result and whether the run's end was shown: a run that meets an exception
// still tells every row and ends.
class EndingView : public RunView {
 public:
  explicit EndingView(RunView& view) : view_(view) {}
  void BeginRun(long total) override { view_.BeginRun(total); }
  int AddRow(const QString& path) override {
    const int row = view_.AddRow(path);
    open_.push_back(row);
    return row;
  }
  void SetResult(int row, const QString& text, bool bold) override {
    const auto it = std::find(open_.begin(), open_.end(), row);
    if (it != open_.end()) open_.erase(it);
    view_.SetResult(row, text, bold);
  }
  void Step(long i, int row) override { view_.Step(i, row); }
  bool StopRequested() override { return view_.StopRequested(); }
  void EndRun() override {
    ended_ = true;
    view_.EndRun();
  }
  // Called in a catch block: every row still open fails with the reason,
  // and the run ends. Returns the rows so failed.
  long Abandon() {
    const QString reason = CauseOfCaughtException();
    long errors = 0;
    try {
      SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
      const std::vector<int> open = std::move(open_);
      open_.clear();
      for (const int row : open) {
        view_.SetResult(row, FailedBecause(reason).text, true);
        ++errors;
      }
    } catch (...) {
    }
    if (!ended_) EndRun();
    return errors;
  }

 private:
  RunView& view_;
  std::vector<int> open_;
  bool ended_ = false;
};

long RunSections(const QString& dataFile, long total, RunView& view, long& errors);

}  // namespace

long Run(const QString& dataFile, long total, RunView& shown) {
  EndingView view(shown);
  long errors = 0;
  try {
    return RunSections(dataFile, total, view, errors);
  } catch (...) {
    return errors + view.Abandon();
  }
}

namespace {

long RunSections(const QString& dataFile, long total, RunView& view, long& errors) {
  // The data file does not change while the run lasts: it is read once for
  // the run (a second run reads it anew).
  const platform::ini::Pin pin(dataFile);
  view.BeginRun(total);
  // The setting is read once per run: it cannot change while the run lasts.
  const int settingVersion = NewTagVersion();
  // The run's saves are one batch: its copies are not waited for one by
  // one, its undo records reach the disk a group at a time, and the folders
  // are flushed once each at its end.
  SaveBatch batch(true);
  // Sections applied on this thread: every one while a viewer watches the
  // trace (it sees each line as the save makes it), else one whose file
  // changed between its look-up and its worker's read, applied after every
  // worker has settled and its save finished at once: no file of it is then
  // held elsewhere.
  RowGroup group;
  SavedRows saved;
  const auto applyHere = [&](const SectionPlan& plan, int row, bool finishNow) {
    SectionResult r = ApplySection(plan, settingVersion, group, view, errors);
    if (r.pending) {
      errors += AddPending(group, {row, std::move(r), &saved}, view);
      if (finishNow) errors += FinishPending(group, view);
    } else {
      view.SetResult(row, r.text, r.failed);
      if (r.failed) ++errors;
      else if (r.wrote) saved.emplace_back(row, plan.path);
    }
  };
  std::optional<Workers> workers;
  if (!ReportListening()) workers.emplace(WorkerCount(), settingVersion, batch);
  std::vector<Told> retries;
  const auto hear = [&](std::vector<Told>&& told) {
    for (Told& t : told) {
      for (const QString& line : t.lines) SendReport(line);
      if (t.retry) {
        retries.push_back(std::move(t));
      } else if (t.final) {
        view.SetResult(t.row, t.text, t.failed);
        if (t.failed) ++errors;
        else if (t.saved) saved.emplace_back(t.row, t.plan.path);
      }
    }
  };
  // Sections looked up, for the workers.
  std::vector<Job> jobs;
  const auto retry = [&] {
    workers->Submit(jobs);
    hear(workers->Settle(ReportWanted()));
    std::vector<Told> now;
    now.swap(retries);
    // In the data file's order.
    std::stable_sort(now.begin(), now.end(), [](const Told& a, const Told& b) { return a.section < b.section; });
    for (Told& t : now) applyHere(t.plan, t.row, true);
  };
  const long last = std::min(total, LastFileSection(dataFile));
  for (long i = 1; i <= last; ++i) {
    if (view.StopRequested()) break;
    SectionPlan plan = ReadSection(dataFile, i);
    if (plan.skipped) continue;
    const int row = view.AddRow(plan.path);
    if (!workers || !plan.error.isEmpty()) {
      applyHere(plan, row, workers.has_value());
    } else {
      Job& job = jobs.emplace_back();
      job.file = FileIdOf(plan.path);
      job.plan = std::move(plan);
      job.section = i;
      job.row = row;
      job.wanted = ReportWanted();
      if (jobs.size() >= Workers::kEach) workers->Submit(jobs);
    }
    if (workers) {
      hear(workers->Take());
      if (!retries.empty()) retry();
    }
    view.Step(i, row);
  }
  if (workers) {
    workers->Submit(jobs);
    hear(workers->End(ReportWanted()));
    if (!retries.empty()) retry();
    workers->AddSaved(saved);
    workers.reset();
  }
  errors += FinishPending(group, view);
  // The run is done only once what it wrote is on the disk: a file saved
  // where the disk reported a failed write meanwhile is an error, named.
  const SyncFailures lost = batch.End();
  if (!lost.Empty()) {
    for (const auto& [row, path] : saved) {
      const int e = lost.Of(path);
      if (!e) continue;
      SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
      view.SetResult(row, FailedBecause(kReasonNotOnDisk + ReasonOf(e)).text, true);
      ++errors;
    }
  }
  view.EndRun();
  return errors;
}

}  // namespace

}  // namespace massupdate
