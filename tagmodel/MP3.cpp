#include "tagmodel/MP3.h"

#include "platform/files.h"
#include "platform/pathbytes.h"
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
#include <vector>

MP3::MP3() = default;
MP3::~MP3() = default;

MP3File& MP3::file() {
  if (!file_) file_ = std::make_shared<MP3File>();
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

void MP3::CloseFile() {
  if (file_) file_->CloseFile();
}

uint8_t MP3::ExploreMP3(const QString& vstrFilename, unsigned options) {
  uint8_t status = 0;
  changed_ = false;
  file_ = std::make_shared<MP3File>();
  MP3File& f = *file_;
  f.Filename(vstrFilename);
  lastError_.clear();
  if (!((options & kExploreKeepOpen) ? f.OpenFileForSave() : f.OpenFile())) {
    lastError_ = CauseOfErrno(f.LastErrno());
    if (lastError_.isEmpty()) lastError_ = QStringLiteral("cannot be opened");
    return 0;
  }
  if (f.FileLen() <= 400) {
    lastError_ = QStringLiteral("file too small");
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
    f.DropImage();
    V2Tag.Locked(h.Present());
    lastError_ = QStringLiteral("ID3v2 tag cannot be read");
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
          // Every frame that fits the tag is kept, whatever its identifier:
          // a save must not drop what other programs wrote.
          V2Tag.Add(frame, QString(), true);
        }
      }
    }
  } catch (...) {
    // A read failed part-way: keep what was read, but never let a save
    // replace frames that were not read.
    V2Tag.Locked(true);
  }

  if (f.InImage()) {
    // The frames came from the resynchronised tag in memory.
    f.DropImage();
    h.UnSync(true);
    status |= kExploreResynced;
  }

  mpeg_ = std::make_unique<MP3Header>();
  v1_ = std::make_unique<ID3V1>();
  if (options & kExploreTagsOnly) {
    if (f.FileNumber() >= 0 && v1_->GetTag(f)) status |= kExploreID3V1;
    if (!h.Present() && !v1_->Present() && f.FileNumber() >= 0 && mpeg_->GetMP3Header(f, h))
      status |= kExploreMPEG;
  } else {
    if (f.FileNumber() >= 0 && mpeg_->GetMP3Header(f, h)) status |= kExploreMPEG;
    if (f.FileNumber() >= 0 && v1_->GetTag(f)) status |= kExploreID3V1;
  }
  if (!(options & kExploreKeepOpen) || !f.Writable()) f.CloseFile();
  if (lastError_.isEmpty() && !h.Present() && !v1_->Present() && !mpeg_->Found())
    lastError_ = QStringLiteral("not an MP3 file");
  return status;
}

namespace {

// A failed step of a save: the code the messages go by, a description for
// the trace, and the cause the user is shown.
struct SaveFailure {
  long code;
  QString description;
  QString cause;
};

[[noreturn]] void fail(long code, const QString& what, const QString& cause) {
  throw SaveFailure{code, what, cause};
}

const QString kAccess = QStringLiteral("Path/File access error");

// The cause behind a failed open of the file to save.
QString openCause(const MP3File& f) {
  if (platform::files::isReadOnly(f.PathOnDisk())) return QStringLiteral("read-only file");
  const QString c = CauseOfErrno(f.LastErrno());
  return c.isEmpty() ? QStringLiteral("cannot be opened") : c;
}

long codeForErrno(int e, long otherwise) {
  if (e == EACCES || e == EPERM) return kErrPermissionDenied;
  if (e == ENOSPC || e == EDQUOT || e == EFBIG) return kErrWriteTemp;
  return otherwise;
}

// Writes at a 1-based position; on failure the bytes that were there are
// put back (best effort) and the errno is returned.
int writeAt(MP3File& f, int64_t pos, const std::string& data, const std::string& old) {
  try {
    f.FilePos(pos);
    f.Write(data);
    return 0;
  } catch (const VBError&) {
    const int e = f.LastErrno() ? f.LastErrno() : EIO;
    try {
      f.FilePos(pos);
      f.Write(old);
    } catch (const VBError&) {
    }
    return e;
  }
}

}  // namespace

bool MP3::WriteTags(bool ShowError, bool ShowProgress) {
  ProgressSink* progress = ShowProgress ? ActiveProgress() : nullptr;
  if (progress) progress->SetWriteValue(0);
  lastError_.clear();
  MP3File& f = file();
  // What was written in place, to be put back should a later step fail.
  struct Undo {
    int64_t pos;
    std::string old;
  };
  std::vector<Undo> undo;
  int64_t truncateTo = -1;  // the length before an append
  auto rollback = [&] {
    if (f.FileNumber() < 0) return;
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
      try {
        f.FilePos(it->pos);
        f.Write(it->old);
      } catch (const VBError&) {
      }
    }
    if (truncateTo >= 0 && ::ftruncate(f.FileNumber(), truncateTo) != 0) { /* reported by the failure itself */ }
  };
  try {
    // One locked descriptor serves the save. With a pending rename it is
    // opened under the name on disk first, which proves the file writable
    // and free; after the rename it is opened again under the new name, since
    // a move to another file system leaves the old descriptor on a file that
    // is then deleted.
    if (!f.OrigFilename().isEmpty()) {
      if (!f.OpenFileLocked()) fail(kErrPathFileAccess, kAccess, openCause(f));
      const int e = platform::files::renameNoReplace(f.OrigFilename(), f.Filename());
      if (e == EEXIST) fail(58, QStringLiteral("File already exists"), CauseOfErrno(e));
      if (e == EACCES || e == EPERM) fail(kErrPermissionDenied, QStringLiteral("Permission denied"), CauseOfErrno(e));
      if (e != 0) fail(kErrPathFileAccess, kAccess, CauseOfErrno(e));
      f.CloseFile();
      f.OrigFilename(QString());
      if (!f.OpenFileLocked()) fail(kErrPathFileAccess, kAccess, openCause(f));
    } else if (!f.OpenFileLocked()) {
      fail(kErrPathFileAccess, kAccess, openCause(f));
    }
    if (f.FileLen() <= 400) fail(kErrPathFileAccess, kAccess, QStringLiteral("file too small"));

    // The tags on disk, checked before anything is written.
    TagHeader disk;
    disk.GetHeader(f, true);
    ID3V1 diskV1;
    if (!diskV1.GetTag(f)) fail(kErrPathFileAccess, kAccess, CauseOfErrno(f.LastErrno()));
    const int64_t len = f.FileLen();
    int64_t space = 0;
    if (disk.Present()) {
      if (disk.FooterPresent()) {
        // Count a footer only where one is: a false flag must not let a
        // write reach into the audio.
        f.FilePos(disk.Size() + 11);
        if (f.Read(3) != "3DI") disk.FooterPresent(false);
      }
      space = disk.Size() + 10 + (disk.FooterPresent() ? 10 : 0);
      if (space > len - (diskV1.Present() ? 128 : 0))
        fail(kErrPathFileAccess, QStringLiteral("The ID3v2 tag on disk is longer than the file"),
             QStringLiteral("damaged ID3v2 tag"));
    }
    TagHeader& model = hdr();
    const bool keepOnDisk = model.Present() && (V2Tag.Locked() || (model.Version() != 3 && model.Version() != 4));
    if (keepOnDisk && V2Tag.Count() > 0)
      fail(17, QStringLiteral("The ID3v2 tag of this file has a version whose frames cannot be written; "
                              "remove the tag to write a new one"),
           QStringLiteral("ID3v2 version cannot be written"));

    // ID3v1 at the end. A block whose 128 bytes stay the same is not written.
    const std::string v1tag = v1().CreateTag();
    std::string oldV1;
    if (diskV1.Present()) {
      f.FilePos(len - 127);
      oldV1 = f.Read(128);
    }
    const int64_t audioEnd = len - (diskV1.Present() ? 128 : 0);

    // ID3v2 at the start: written in place, or the file goes through a copy
    // (a tag that outgrows its room, a new tag, a removed tag).
    std::string tag;
    ID3V2::Placement placed;  // where the new tag holds bodies left in the file
    bool copy = false;
    int64_t newLen = len;  // the length an in-place write leaves
    int64_t from = 0;
    if (!keepOnDisk) {
      if (disk.Present() && !model.Present()) {
        copy = true;
        from = space;
        // Frames still held keep their bodies: the tag they lay in goes.
        V2Tag.HoldStoredBodies();
      } else if (model.Present()) {
        tag = V2Tag.CreateID3V2(model, disk, &placed);
        if (disk.Present() && static_cast<int64_t>(tag.size()) <= space) {
          copy = false;
        } else {
          copy = true;
          from = disk.Present() ? space : 0;
        }
      }
    }

    if (copy) {
      // One save is one change: the new ID3v1 goes into the same copy, and
      // nothing is written in place. The copy is synced before it replaces
      // the file, so a crash leaves the old file or the new one.
      int err = 0;
      const long rc = ReplaceThroughCopy(f.Filename(), f.FileNumber(), tag, from, audioEnd,
                                         v1().Present() ? v1tag : std::string(), progress, &err);
      if (rc != 0) {
        QString cause = CauseOfErrno(err);
        if (cause.isEmpty()) cause = rc == kErrWriteTemp ? QStringLiteral("disk full") : QStringLiteral("cannot copy");
        fail(rc == kErrWriteTemp ? kErrWriteTemp : codeForErrno(err, rc),
             rc == kErrWriteTemp ? QStringLiteral("Write to temporary copy failed") : kAccess, cause);
      }
    } else {
      if (!tag.empty()) {
        f.FilePos(1);
        const std::string old = f.Read(static_cast<int64_t>(tag.size()));
        if (old != tag) {
          const int e = writeAt(f, 1, tag, old);
          if (e) fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
          undo.push_back({1, old});
        }
      }
      if (diskV1.Present() && v1().Present()) {
        if (oldV1 != v1tag) {
          const int e = writeAt(f, len - 127, v1tag, oldV1);
          if (e) {
            rollback();
            fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
          }
          undo.push_back({len - 127, oldV1});
        }
      } else if (!diskV1.Present() && v1().Present()) {
        truncateTo = len;
        newLen = len + 128;
        try {
          f.FilePos(len + 1);
          f.Write(v1tag);
        } catch (const VBError&) {
          // What was appended is cut off again.
          const int e = f.LastErrno() ? f.LastErrno() : EIO;
          rollback();
          fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
        }
      } else if (diskV1.Present() && !v1().Present()) {
        if (::ftruncate(f.FileNumber(), len - 128) != 0) {
          const int e = errno;
          rollback();
          fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
        }
        newLen = len - 128;
        if (progress) progress->SetWriteValue(0);
      }
    }
    // Large bodies left in the file now lie where the new tag put them.
    ID3V2::Saved(placed, f);
    // After a copy the descriptor names the replaced file: measure by the
    // path. Written in place under the lock, the length is what was left.
    f.CloseFile();
    if (!copy) f.Measured(newLen);
    else if (!f.Remeasure()) fail(kErrPathFileAccess, kAccess, QStringLiteral("file not found"));
    changed_ = false;
    return true;
  } catch (const SaveFailure& e) {
    report(e.code, e.description, e.cause, ShowError);
  } catch (const VBError& e) {
    rollback();
    QString cause = CauseOfErrno(f.LastErrno());
    if (cause.isEmpty()) cause = e.Description().toLower();
    report(e.Code(), e.Description(), cause, ShowError);
  } catch (const std::exception& e) {
    rollback();
    report(5, QString::fromLocal8Bit(e.what()), QStringLiteral("internal error"), ShowError);
  }
  f.CloseFile();
  return false;
}

void MP3::report(long code, const QString& description, const QString& cause, bool ShowError) {
  MP3File& f = file();
  lastError_ = cause.isEmpty() ? description : cause;
  const QString shown = platform::pathForDisplay(f.Filename());
  SendReport(QStringLiteral("clsMP3.WriteTags - Error: ") + description + QStringLiteral(" (") + lastError_ +
             QStringLiteral("): ") + shown + QStringLiteral(" - ") +
             (code < 0 ? QStringLiteral("-") : QStringLiteral(" ")) + QString::number(std::labs(code)));
  if (ShowError && (code == kErrPathFileAccess || code == kErrPermissionDenied)) {
    Answer = ShowMsg(QStringLiteral("Error while writing to file! Perhaps the file") + QChar(13) + shown +
                         QChar(13) + QStringLiteral("is write protected or used.") + QChar(13) + QChar(13) +
                         QStringLiteral("Cause: ") + lastError_,
                     48, QStringLiteral("Access denied!"));
  } else if (ShowError && code == kErrWriteTemp) {
    Answer = ShowMsg(QStringLiteral("Error while writing to file! Perhaps there is") + QChar(13) +
                         QStringLiteral("not enough free disc space.") + QChar(13) + QChar(13) + shown +
                         QChar(13) + QStringLiteral("Cause: ") + lastError_,
                     48, QStringLiteral("Writing failed."));
  }
}
