#include "batch/MassUpdateRun.h"

#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "platform/files.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/vberror.h"
#include "tagmodel/MP3.h"

namespace massupdate {

namespace {

std::string Bytes(const QString& s) { return s.toLatin1().toStdString(); }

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

SectionResult Failed(const QString& text) { return {text, true, false}; }

SectionResult ApplyToFile(const SectionPlan& plan, int settingVersion) {
  MP3 mp3;
  const uint8_t status = mp3.ExploreMP3(plan.path);
  const bool opened = (status & kExploreOpened) != 0;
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
    // Nothing was read: a missing, unreadable or too short file. Its tag is
    // not usable, so frame keys never reach it; only ID3v1 fields that differ
    // from the empty ones call for a write. That write could only fail (the
    // tag model refuses files it could not read), so it is not tried, and a
    // file appearing in between is never written from an empty model. It is
    // reported as the failed write it would be.
    if (changeMarks == 0) return {kNoChanges, false, false};
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    return Failed(kErrorOccured);
  }
  if (changeMarks == 0 && !v2Changed) {
    if (v2Refused) return {kV1NoChanges + v2Error, true, false};
    return {kNoChanges, false, false};
  }
  if (!mp3.WriteTags(false, false)) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
    return {kErrorOccured, true, true};
  }
  SectionResult r;
  r.wrote = true;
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

SectionResult ApplySection(const SectionPlan& plan, int settingVersion) {
  if (!plan.error.isEmpty())
    return Failed(kErrorOccured + QStringLiteral(" (invalid value of ") + plan.error + u')');
  // Only regular files are opened: a folder, FIFO or device never is (a FIFO
  // would block the run, a device must not be written).
  if (!plan.path.isEmpty() && !platform::files::isRegularFile(plan.path)) {
    const QFileInfo info(plan.path);
    if (info.exists() || info.isSymLink()) return Failed(kErrorOccured + QStringLiteral(" (not a regular file)"));
  }
  try {
    return ApplyToFile(plan, settingVersion);
  } catch (const VBError& e) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: ") + QString::number(e.Code()));
  } catch (const std::exception&) {
    SendReport(QStringLiteral("frmMassUpdate: btnStart: Error: 0"));
  }
  return Failed(kErrorOccured);
}

long Run(const QString& dataFile, long total, RunView& view) {
  long errors = 0;
  view.BeginRun(total);
  // The setting is read once per run: it cannot change while the run lasts.
  const int settingVersion = NewTagVersion();
  const long last = std::min(total, LastFileSection(dataFile));
  for (long i = 1; i <= last; ++i) {
    if (view.StopRequested()) break;
    const SectionPlan plan = ReadSection(dataFile, i);
    if (plan.skipped) continue;
    const int row = view.AddRow(plan.path);
    const SectionResult r = ApplySection(plan, settingVersion);
    view.SetResult(row, r.text, r.failed);
    if (r.failed) ++errors;
    view.Step(i, row);
  }
  view.EndRun();
  return errors;
}

}  // namespace massupdate
