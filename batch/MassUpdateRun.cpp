#include "batch/MassUpdateRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <memory>
#include <string>

#include "platform/ini.h"
#include "platform/pathbytes.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/vberror.h"
#include "tagmodel/FileCopy.h"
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

SectionResult ApplyToFile(const SectionPlan& plan, int settingVersion, SaveGroup& group, RunView& view,
                          long& errors) {
  auto holder = std::make_shared<MP3>();
  // The descriptor of the read serves the save, if there is one. The MPEG
  // header's figures are not needed: only whether there is audio, where
  // no tag says it is an MP3 file.
  uint8_t status = holder->ExploreMP3(plan.path, kExploreKeepOpen | kExploreTagsOnly);
  if (!group.Empty() && (status & kExploreOpened) && !holder->file().Locked()) {
    // Held by a save of the group (or in use elsewhere): what the group
    // writes is read after it.
    holder = std::make_shared<MP3>();
    errors += group.Finish(view);
    status = holder->ExploreMP3(plan.path, kExploreKeepOpen | kExploreTagsOnly);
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

long SaveGroup::Add(int row, SectionResult r, RunView& view) {
  MP3& save = *r.pending;
  saves_.Add(save, {row, std::move(r)});
  return saves_.Full() ? Finish(view) : 0;
}

long SaveGroup::Finish(RunView& view) {
  long errors = 0;
  saves_.Finish([&](std::pair<int, SectionResult>& waiting, MP3& mp3, bool saved) {
    auto& [row, r] = waiting;
    if (!saved) {
      SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
      r.text = FailedBecause(WriteFailure(mp3, mp3.MP3File_FileName())).text;
      r.failed = true;
    }
    view.SetResult(row, r.text, r.failed);
    if (r.failed) ++errors;
    else saved_.emplace_back(row, mp3.MP3File_FileName());
  });
  return errors;
}

SectionResult ApplySection(const SectionPlan& plan, int settingVersion, SaveGroup& group, RunView& view,
                           long& errors) {
  if (!plan.error.isEmpty()) return FailedBecause(QStringLiteral("invalid value of ") + plan.error);
  try {
    return ApplyToFile(plan, settingVersion, group, view, errors);
  } catch (const VBError& e) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: ") + QString::number(e.Code()));
    return FailedBecause(e.Cause());
  } catch (const std::exception& e) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    return FailedBecause(QString::fromLocal8Bit(e.what()));
  }
}

long Run(const QString& dataFile, long total, RunView& view) {
  long errors = 0;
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
  SaveGroup group;
  const long last = std::min(total, LastFileSection(dataFile));
  for (long i = 1; i <= last; ++i) {
    if (view.StopRequested()) break;
    const SectionPlan plan = ReadSection(dataFile, i);
    if (plan.skipped) continue;
    const int row = view.AddRow(plan.path);
    SectionResult r = ApplySection(plan, settingVersion, group, view, errors);
    if (r.pending) {
      errors += group.Add(row, std::move(r), view);
    } else {
      view.SetResult(row, r.text, r.failed);
      if (r.failed) ++errors;
      else if (r.wrote) group.Saved().emplace_back(row, plan.path);
    }
    view.Step(i, row);
  }
  errors += group.Finish(view);
  // The run is done only once what it wrote is on the disk: a file saved
  // where the disk reported a failed write meanwhile is an error, named.
  const SyncFailures lost = batch.End();
  if (!lost.Empty()) {
    for (const auto& [row, path] : group.Saved()) {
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

}  // namespace massupdate
