#include "tagmodel/MP3.h"

#include "platform/files.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/progress.h"
#include "services/vberror.h"
#include "tagmodel/CutFile.h"
#include "tagmodel/FileCopy.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

MP3::MP3() = default;
MP3::~MP3() = default;

MP3File& MP3::file() {
  if (!file_) file_ = std::make_unique<MP3File>();
  return *file_;
}
ID3V1& MP3::v1() {
  if (!v1_) v1_ = std::make_unique<ID3V1>();
  return *v1_;
}
TagHeader& MP3::hdr() {
  if (!hdr_) hdr_ = std::make_unique<TagHeader>();
  return *hdr_;
}
MP3Header& MP3::mpeg() {
  if (!mpeg_) mpeg_ = std::make_unique<MP3Header>();
  return *mpeg_;
}

bool MP3::Usable(uint8_t status, const MP3& m) {
  if (!(status & kExploreOpened)) return false;
  const TagHeader* h = m.hdr_.get();
  return !(h && h->Version() == 3 && h->UnSync() && !(status & kExploreResynced));
}

void MP3::RemoveID3V1() { v1_ = std::make_unique<ID3V1>(); }

void MP3::RemoveID3V2() {
  V2Tag = ID3V2();
  hdr_ = std::make_unique<TagHeader>();
}

// The file part was switched to a resynchronised temporary copy: close and
// delete the copy and point the file part at the audio file again.
void MP3::dropResyncCopy(const QString& real) {
  MP3File& f = file();
  f.CloseFile();
  const QString copy = f.Filename();
  if (!copy.isEmpty() && copy != real) ::unlink(copy.toUtf8().constData());
  f.Filename(real);
  f.OrigFilename(QString());
}

uint8_t MP3::ExploreMP3(const QString& vstrFilename) {
  uint8_t status = 0;
  changed_ = false;
  file_ = std::make_unique<MP3File>();
  MP3File& f = *file_;
  f.Filename(vstrFilename);
  if (!f.OpenFile()) return 0;
  if (f.FileLen() <= 400) {
    f.CloseFile();
    return 0;
  }
  status |= kExploreOpened;
  SendReport(QStringLiteral("Exploring: ") + f.Filename());

  V2Tag = ID3V2();
  hdr_ = std::make_unique<TagHeader>();
  TagHeader& h = *hdr_;
  bool headerRead = false;
  try {
    h.GetHeader(f, false);
    headerRead = true;
  } catch (...) {
    // The frames stay unread; the tag on disk must then survive a save.
    if (!f.OrigFilename().isEmpty()) dropResyncCopy(vstrFilename);
    V2Tag.Locked(h.Present());
  }

  try {
    if (headerRead && h.Present()) {
      const bool readFrames = h.Version() == 4 || (h.Version() == 3 && !h.UnSync());
      if (!readFrames) {
        V2Tag.Locked(true);
      } else {
        status |= kExploreFrames;
        int64_t last = -1;
        for (;;) {
          const int64_t p = f.FilePos();
          if (p > h.Size() + 1 || p <= last) break;  // past the tag, or no progress
          last = p;
          const std::string id = f.Read(4);
          f.FilePos(p);
          if (id == std::string(4, '\0')) break;  // padding, or the end of the file
          std::shared_ptr<V2Frame> frame = NewFrameForID(id);
          if (!frame->FrameHeader_GetFrame(f, h)) continue;
          if (frame->Overran()) break;
          if (frame->FrameHeader_NoFrame() && !FrameHeader::WellFormedID(frame->FrameHeader_FrameID())) {
            const int64_t q = f.FilePos();
            const int64_t s = frame->FrameHeader_Size();
            if (q + s > h.Size() + 1 || q + s > f.FileLen()) break;
            f.FilePos(q + s);
            continue;
          }
          V2Tag.Add(frame, QString(), true);
        }
      }
    }
  } catch (...) {
    // A read failed part-way: keep what was read, but never let a save
    // replace frames that were not read.
    V2Tag.Locked(true);
  }

  try {
    if (!f.OrigFilename().isEmpty() && f.Filename() != vstrFilename && h.Version() == 3) {
      dropResyncCopy(f.OrigFilename());
      h.UnSync(true);
      status |= kExploreResynced;
      f.OpenFile();
    }
  } catch (...) {
  }
  if (!f.OrigFilename().isEmpty()) dropResyncCopy(vstrFilename);

  mpeg_ = std::make_unique<MP3Header>();
  if (f.FileNumber() >= 0 && mpeg_->GetMP3Header(f, h)) status |= kExploreMPEG;
  v1_ = std::make_unique<ID3V1>();
  if (f.FileNumber() >= 0 && v1_->GetTag(f)) status |= kExploreID3V1;
  f.CloseFile();
  return status;
}

namespace {

[[noreturn]] void fail(long code, const QString& what) {
  throw VBError(code, QStringLiteral("clsMP3.WriteTags"), what);
}

const QString kAccess = QStringLiteral("Path/File access error");

}  // namespace

bool MP3::WriteTags(bool ShowError, bool ShowProgress) {
  ProgressSink* progress = ShowProgress ? ActiveProgress() : nullptr;
  if (progress) progress->SetWriteValue(0);
  MP3File& f = file();
  try {
    // One locked descriptor serves the whole save. With a pending rename it
    // is opened under the name on disk first, which proves the file writable
    // and free, and is kept across the rename: it follows the file, and the
    // lock is never let go in between.
    if (!f.OrigFilename().isEmpty()) {
      if (!f.OpenFileLocked()) fail(kErrPathFileAccess, kAccess);
      const int e = platform::files::renameNoReplace(f.OrigFilename(), f.Filename());
      if (e == EEXIST) fail(58, QStringLiteral("File already exists"));
      if (e == EACCES || e == EPERM) fail(kErrPermissionDenied, QStringLiteral("Permission denied"));
      if (e != 0) fail(kErrPathFileAccess, kAccess);
      f.OrigFilename(QString());
    } else if (!f.OpenFileLocked()) {
      fail(kErrPathFileAccess, kAccess);
    }
    if (f.FileLen() <= 400) fail(kErrPathFileAccess, kAccess);

    // The tag on disk, checked before anything is written.
    TagHeader disk;
    disk.GetHeader(f, true);
    ID3V1 diskV1;
    if (!diskV1.GetTag(f)) fail(kErrPathFileAccess, kAccess);
    int64_t space = 0;
    if (disk.Present()) {
      if (disk.FooterPresent()) {
        // Count a footer only where one is: a false flag must not let a
        // write reach into the audio.
        f.FilePos(disk.Size() + 11);
        if (f.Read(3) != "3DI") disk.FooterPresent(false);
      }
      space = disk.Size() + 10 + (disk.FooterPresent() ? 10 : 0);
      if (space > f.FileLen() - (diskV1.Present() ? 128 : 0))
        fail(kErrPathFileAccess, QStringLiteral("The ID3v2 tag on disk is longer than the file"));
    }
    TagHeader& model = hdr();
    const bool keepOnDisk = model.Present() && (V2Tag.Locked() || (model.Version() != 3 && model.Version() != 4));
    if (keepOnDisk && V2Tag.Count() > 0)
      fail(17, QStringLiteral("The ID3v2 tag of this file has a version whose frames cannot be written; "
                              "remove the tag to write a new one"));

    // ID3v1 at the end: overwritten, appended, or cut below. Writes in place
    // are not synced: syncing cannot make an overwrite atomic, and every
    // write is checked. A block whose 128 bytes stay the same is not written.
    int64_t headCut = 0, tailCut = 0;
    const std::string v1tag = v1().CreateTag();
    if (diskV1.Present()) {
      if (v1().Present()) {
        f.FilePos(f.FileLen() - 127);
        if (f.Read(128) != v1tag) {
          f.FilePos(f.FileLen() - 127);
          f.Write(v1tag);
        }
      } else {
        tailCut = 128;
      }
    } else if (v1().Present()) {
      f.FilePos(f.FileLen() + 1);
      f.Write(v1tag);
      // The length now counts the appended tag.
      if (!f.Remeasure()) fail(kErrPathFileAccess, kAccess);
    }

    if (!keepOnDisk) {
      if (disk.Present() && !model.Present()) {
        headCut = space;
      } else if (model.Present()) {
        const std::string tag = V2Tag.CreateID3V2(model, disk);
        if (disk.Present() && static_cast<int64_t>(tag.size()) <= space) {
          f.FilePos(1);
          f.Write(tag);
        } else {
          // The copy is synced before it replaces the file (inside), so a
          // crash never leaves an empty file behind.
          const int64_t from = disk.Present() ? space : 0;
          const long rc = ReplaceThroughCopy(f.Filename(), f.FileNumber(), tag, from, f.FileLen(), progress);
          if (rc != 0) fail(rc, rc == kErrWriteTemp ? QStringLiteral("Write to temporary copy failed") : kAccess);
        }
      }
    }
    // The descriptor may now name the replaced file: measure by the path.
    f.CloseFile();
    if (!f.Remeasure()) fail(kErrPathFileAccess, kAccess);

    if (headCut + tailCut != 0) {
      if (!CutFile(f, headCut, tailCut, ShowProgress)) fail(kErrPathFileAccess, kAccess);
      if (!f.Remeasure()) fail(kErrPathFileAccess, kAccess);
    }
    changed_ = false;
    return true;
  } catch (const VBError& e) {
    const long code = e.Code();
    SendReport(QStringLiteral("clsMP3.WriteTags - Error: ") + e.Description() + QStringLiteral(" - ") +
               (code < 0 ? QStringLiteral("-") : QStringLiteral(" ")) + QString::number(std::labs(code)));
    if (ShowError && (code == kErrPathFileAccess || code == kErrPermissionDenied)) {
      Answer = ShowMsg(QStringLiteral("Error while writing to file! Perhaps the file") + QChar(13) + f.Filename() +
                           QChar(13) + QStringLiteral("is write protected or used."),
                       48, QStringLiteral("Access denied!"));
    } else if (ShowError && code == kErrWriteTemp) {
      Answer = ShowMsg(QStringLiteral("Error while writing to file! Perhaps there is") + QChar(13) +
                           QStringLiteral("not enough free disc space."),
                       48, QStringLiteral("Writing failed."));
    }
  } catch (const std::exception& e) {
    SendReport(QStringLiteral("clsMP3.WriteTags - Error: ") + QString::fromLocal8Bit(e.what()) +
               QStringLiteral(" - 5"));
  }
  f.CloseFile();
  return false;
}
