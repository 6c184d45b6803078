#include "batch/MassUpdateRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ini.h"
#include "platform/pathbytes.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/vberror.h"
#include "tagmodel/SaveBatch.h"
#include "tagmodel/SaveEngine.h"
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
  // Frames asked of a tag that could not be read to its end fail the
  // section as its save would: with the reason, and nothing written.
  if (v2Refused && tagPresent && !unreadUnsync && mp3.V2TagReadInPart()) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    return FailedBecause(mp3.DamagedV2TagReason());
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

long AddPending(RowGroup& group, PendingRow pending, RunView& view, bool launch) {
  MP3& save = *pending.result.pending;
  try {
    group.Add(save, std::move(pending));
  } catch (...) {
    // The save not taken is dropped unwritten as well.
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    view.SetResult(pending.row, FailedBecause(CauseOfCaughtException()).text, true);
    return 1 + DropPending(group, view);
  }
  if (launch) return group.Ready() ? FinishPending(group, view, true) : 0;
  return group.Full() ? FinishPending(group, view) : 0;
}

long FinishPending(RowGroup& group, RunView& view, bool launch) {
  long errors = 0;
  try {
    const auto done = [&](PendingRow& p, MP3& mp3, bool saved) {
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
    };
    if (launch) group.Launch(done);
    else group.Finish(done);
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

// What a worker tells the run: a row's result, or a section to apply again.
struct Told {
  long section = 0;  // with `retry`
  int row = 0;
  QString text;
  bool failed = false;
  bool final = true;     // false: its save waits for its group
  bool saved = false;    // written by its section, not by a group
  bool retry = false;
  SectionPlan plan;      // with `retry`; with `saved`, its path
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

// The run's sections are saved on the engine of every run of many saves:
// the run's thread reads the data file, looks each file up, and alone
// talks to the window and the viewer.
using Workers = SaveLoop<PendingRow, Told>;

// A section for the workers, with the file its path named when it was
// looked up. `saved` holds the rows each worker's group saved.
Workers::Job SectionJob(SectionPlan plan, long section, int row, int settingVersion,
                        std::vector<SavedRows>& saved) {
  Workers::Job job;
  job.file = FileIdOf(plan.path);
  job.path = plan.path;
  job.wanted = ReportWanted();
  auto held = std::make_shared<SectionPlan>(std::move(plan));
  job.apply = [held, section, row, settingVersion, &saved](Workers::Context& c) {
    ToldView view(c.told);
    long errors = 0;  // the run counts the failed rows it is told of
    SectionResult r = ApplySection(*held, settingVersion, c.group, view, errors, &c.accept);
    Told t;
    t.row = row;
    if (r.retry) {
      t.retry = true;
      t.section = section;
      t.plan = std::move(*held);
    } else if (r.pending) {
      t.final = false;
      // The worker reads and prepares the next saves while the group's
      // records are flushed.
      AddPending(c.group, {row, std::move(r), &saved[c.worker]}, view, true);
    } else {
      t.text = std::move(r.text);
      t.failed = r.failed;
      t.saved = r.wrote && !r.failed;
      if (t.saved) t.plan.path = held->path;
    }
    c.told.push_back(std::move(t));
  };
  // The section's row says why; the run goes on with the others.
  job.failed = [row](std::vector<Told>& told) {
    Told t;
    t.row = row;
    t.text = FailedBecause(CauseOfCaughtException()).text;
    t.failed = true;
    told.push_back(std::move(t));
  };
  return job;
}

// A worker's group finished at a settle: its rows are told to the run.
void FinishRows(RowGroup& group, std::vector<Told>& told) {
  ToldView view(told);
  FinishPending(group, view);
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
  // Retries are applied in the data file's order; the other rows are told
  // as they come.
  std::vector<SavedRows> workerSaved;  // the rows each worker's group saved
  Workers loop(
      batch, FinishRows, 0,
      [&](Told& t) {
        if (t.retry) return true;
        if (t.final) {
          view.SetResult(t.row, t.text, t.failed);
          if (t.failed) ++errors;
          else if (t.saved) saved.emplace_back(t.row, t.plan.path);
        }
        return false;
      },
      [](const Told& a, const Told& b) { return a.section < b.section; },
      [&](Told& t) { applyHere(t.plan, t.row, true); });
  workerSaved.resize(loop.Count());
  const long last = std::min(total, LastFileSection(dataFile));
  for (long i = 1; i <= last; ++i) {
    if (view.StopRequested()) break;
    SectionPlan plan = ReadSection(dataFile, i);
    if (plan.skipped) continue;
    const int row = view.AddRow(plan.path);
    if (!loop.Threaded() || !plan.error.isEmpty()) applyHere(plan, row, loop.Threaded());
    else loop.Add(SectionJob(std::move(plan), i, row, settingVersion, workerSaved));
    // What the workers told is taken as jobs are handed over, a few at a
    // time: each take shares the lock they work under.
    loop.Hear();
    view.Step(i, row);
  }
  loop.End();
  for (SavedRows& rows : workerSaved)
    for (auto& s : rows) saved.push_back(std::move(s));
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
