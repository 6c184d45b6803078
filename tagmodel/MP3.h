#pragma once
// One audio file with its tags: the model every window works on. Reading is
// ExploreMP3, saving is WriteTags; everything in between changes memory only.
#include "platform/undorecord.h"
#include "tagmodel/ID3V1.h"
#include "tagmodel/ID3V2.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/MP3Header.h"
#include "tagmodel/TagHeader.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ProgressSink;

// Bits of the status byte ExploreMP3 returns.
inline constexpr uint8_t kExploreOpened = 128;    // opened and longer than 400 bytes
inline constexpr uint8_t kExploreFrames = 64;     // the frame loop ran
inline constexpr uint8_t kExploreMPEG = 32;       // MPEG header step done
inline constexpr uint8_t kExploreID3V1 = 16;      // ID3v1 step done
inline constexpr uint8_t kExploreResynced = 8;    // read through a resynchronised copy
// Options of ExploreMP3.
inline constexpr unsigned kExploreKeepOpen = 1;
inline constexpr unsigned kExploreTagsOnly = 2;

// Finishes what saves killed in the folder of `path` left there (their
// hidden copies, their undo records; see platform::files::removeStaleCopies),
// and in the folder of its target when it is a symbolic link (`link`, as
// the read found it): every look at a folder (a read, a save) starts with
// it. Costs at most one look at each folder a second. Then the record a
// mark on the file names, wherever it lies (a save through another name of
// the file, in another folder, was killed): 0 when nothing of the file is
// left unfinished, else the errno of platform::files::finishMarkedRecord.
int FinishKilledSaves(const QString& path, bool link = false);

class MP3 {
 public:
  MP3();
  ~MP3();
  MP3(const MP3&) = delete;
  MP3& operator=(const MP3&) = delete;

  // The file's ID3v2 frames in file order (public: read and assigned).
  ID3V2 V2Tag;

  // Loads the file; returns the status byte (0: not opened or at most 400
  // bytes long). Never throws: a failure part-way leaves a status whose
  // usability test fails and the file closed. LastError names why a file
  // could not be read (or is "not an MP3 file").
  // Options (bits): kExploreKeepOpen reads a file opened read-write under
  // the exclusive lock (a file in use is read unlocked) and leaves it open
  // until the next WriteTags, which then saves through the same descriptor
  // without opening and reading it again, or until CloseFile or the
  // object's end: for one read shortly followed by one save (a list of many
  // objects keeps none open). kExploreTagsOnly looks for the MPEG audio
  // header only in a file without an ID3 tag (its figures stay unread).
  uint8_t ExploreMP3(const QString& vstrFilename, unsigned options = 0);
  // Closes a file kept open by ExploreMP3; nothing when none is open.
  void CloseFile();
  void RemoveID3V1();
  void RemoveID3V2();
  // Applies a pending rename, writes ID3v1 and ID3v2, cuts removed tags.
  // Refuses, writing and renaming nothing, a file on disk that is not the
  // one ExploreMP3 read ("changed on disk since it was read") or that is no
  // MP3 file by HoldsMP3 ("not an MP3 file").
  // A tag that outgrows its room, a new tag or a removed one sends the file
  // through one synced copy (with the new ID3v1 in it) that replaces it by
  // a rename; otherwise the tags are written in place, and only where their
  // bytes change. An ID3v2 tag nobody changed since the read is not written
  // at all, whatever its header holds and the settings would write. False
  // after a failure (traced with its cause; with ShowError the message box
  // of ShowLastError); the file is then left as it was (under its new name
  // when a pending rename was done).
  bool WriteTags(bool ShowError = true, bool ShowProgress = true);
  // Within a SaveBatch that groups undo records, a WriteTags that needed
  // one returns True with the file still locked and unwritten, its record
  // prepared in memory only: the caller writes the group's records (one
  // file above their folders, or one in each) and makes them reach the disk
  // (FlushPendingRecords), then calls FinishSave, which writes the file and
  // returns what WriteTags would have. A save whose group's record did not
  // reach the disk writes and flushes one of its own first, or fails with
  // its cause, its file untouched. An object dropped with a save pending
  // leaves the file as it was.
  bool SavePending() const { return parked_ != nullptr; }
  // The memory a pending save holds (0 when none), its record's too.
  size_t PendingBytes() const;
  bool FinishSave();
  // Writes the records of the pending saves of `group` where the record
  // unit places them (UndoRecord::Place), makes them
  // reach the disk and the folders that name them. A save whose record did
  // not reach the disk writes its own at FinishSave.
  static void FlushPendingRecords(const std::vector<MP3*>& group);
  // The message box of the last failed WriteTags, for the codes 70, 71 and
  // 75 and a refused file, naming the file and the cause: what ShowError
  // shows, for a caller that saves many files and shows one box per cause.
  void ShowLastError();
  // Why the last ExploreMP3 or WriteTags failed, as the short cause a user
  // is shown beside the file ("disk full", "access denied", "file not
  // found", "read-only file", "file in use", "not an MP3 file" for a file
  // with neither an ID3 tag nor MPEG audio, "changed on disk since it was
  // read", …); "" after a success.
  QString LastError() const { return lastError_; }
  // Whether the last ExploreMP3 found an MP3 file (HoldsMP3).
  bool IsMP3() const { return isMP3_; }
  // The rule that tells an MP3 file: an ID3 tag at either end, or MPEG
  // audio (a frame header followed by another, as the header search asks).
  // A text file of any length is none, whatever its name.
  static bool HoldsMP3(const TagHeader& v2, const ID3V1& v1, const MP3Header& audio);
  bool Changed() const { return changed_; }
  void Changed(bool vData) { changed_ = vData; }

  // Usable for the lists: opened, and not a 2.3 tag still unsynchronised.
  static bool Usable(uint8_t status, const MP3& m);

  // --- MP3File -------------------------------------------------------------
  bool MP3File_OpenFile() { return file().OpenFile(); }
  bool MP3File_OpenFileLocked() { return file().OpenFileLocked(); }
  void MP3File_CloseFile() { file().CloseFile(); }
  QString MP3File_FileName() { return file().Filename(); }
  void MP3File_FileName(const QString& v) { file().Filename(v); }
  QString MP3File_OrigFileName() { return file().OrigFilename(); }
  void MP3File_OrigFileName(const QString& v) { file().OrigFilename(v); }
  int64_t MP3File_FileLen() { return file().FileLen(); }
  bool MP3File_AdoptMoved() { return file().AdoptMoved(); }
  void MP3File_DropAfterSave() { file().DropAfterSave(); }

  // --- ID3V1 ---------------------------------------------------------------
  std::string ID3V1_Year() { return v1().Year(); }
  void ID3V1_Year(const std::string& v) { v1().Year(v); }
  uint8_t ID3V1_Track() { return v1().Track(); }
  void ID3V1_Track(uint8_t v) { v1().Track(v); }
  std::string ID3V1_Title() { return v1().Title(); }
  void ID3V1_Title(const std::string& v) { v1().Title(v); }
  bool ID3V1_Present() { return v1().Present(); }
  void ID3V1_Present(bool v) { v1().Present(v); }
  std::string ID3V1_GenreText() { return v1().GenreText(); }
  uint8_t ID3V1_Genre() { return v1().Genre(); }
  void ID3V1_Genre(uint8_t v) { v1().Genre(v); }
  std::string ID3V1_Comment() { return v1().Comment(); }
  void ID3V1_Comment(const std::string& v) { v1().Comment(v); }
  std::string ID3V1_Artist() { return v1().Artist(); }
  void ID3V1_Artist(const std::string& v) { v1().Artist(v); }
  std::string ID3V1_Album() { return v1().Album(); }
  void ID3V1_Album(const std::string& v) { v1().Album(v); }

  // --- TagHeader -----------------------------------------------------------
  uint8_t TagHeader_Version() { return hdr().Version(); }
  void TagHeader_Version(uint8_t v) { hdr().Version(v); }
  int64_t TagHeader_Size() { return hdr().Size(); }
  bool TagHeader_Present() { return hdr().Present(); }
  void TagHeader_Present(bool v) { hdr().Present(v); }
  bool TagHeader_FooterPresent() { return hdr().FooterPresent(); }
  void TagHeader_FooterPresent(bool v) { hdr().FooterPresent(v); }
  bool TagHeader_UnSync() { return hdr().UnSync(); }
  void TagHeader_UnSync(bool v) { hdr().UnSync(v); }
  bool TagHeader_ExtHeaderPresent() { return hdr().ExtHeaderPresent(); }
  void TagHeader_ExtHeaderPresent(bool v) { hdr().ExtHeaderPresent(v); }

  // A present ID3v2 tag that the reader could not follow to its end: a frame
  // ran past it, or its header or a frame could not be read. What was read of
  // it is part of the tag or none of it, so no name, folder or frame is made
  // from it, nor copied into the ID3v1 tag; the windows that would read it
  // pass the file over with DamagedV2TagReason().
  bool V2TagReadInPart();
  // "damaged ID3v2 tag", as saves refuse such a tag, and the way out where
  // there is one: a tag whose frames ran past it can be removed and written
  // anew; one whose header cannot be followed no save touches at all.
  QString DamagedV2TagReason();

  // --- MP3Header -----------------------------------------------------------
  std::string MP3Header_MPEG() { return mpeg().MPEG(); }
  std::string MP3Header_Layer() { return mpeg().Layer(); }
  int32_t MP3Header_BitRate() { return mpeg().BitRate(); }
  int32_t MP3Header_Frequence() { return mpeg().Frequence(); }
  std::string MP3Header_Channel() { return mpeg().Channel(); }

  // The parts themselves, for the tag model and its tools.
  MP3File& file();
  ID3V1& v1();
  TagHeader& hdr();
  MP3Header& mpeg();

 private:
  uint8_t explore(const QString& vstrFilename, unsigned options);
  // Traces a failed save, fills LastError and shows its message box.
  void report(long code, const QString& description, const QString& cause, bool ShowError);
  // True while the ID3v2 tag on disk is still the one read, header and
  // frames, and the model has not changed it: the save then leaves its
  // bytes alone whatever the header flags and settings would make of it.
  bool tagAsRead(MP3File& f, const TagHeader& disk);
  // What a save in place writes, and what puts it back.
  struct InPlace;
  // The steps of WriteTags, each of which throws its failure: the checks
  // before the save (killed saves finished, the locked open, a pending
  // rename, the tags on disk) fill a plan, the choice between writing in
  // place and through a copy completes it, and one of the two ways saves.
  struct SavePlan;
  void openForSave();
  void readTagsOnDisk(SavePlan& p);
  void chooseWay(SavePlan& p);
  bool fitInRoom(SavePlan& p);
  bool saveThroughCopy(SavePlan& p, ProgressSink* progress);
  bool saveInPlace(SavePlan& p, std::unique_ptr<InPlace>& state);
  void recordBeforeWriting(const SavePlan& p, InPlace& st);
  void writeInPlace(InPlace& st);
  bool savedInPlace(InPlace& st);
  // Called in a catch block: reports the failure being handled, puts back
  // what was written and closes the file. False.
  bool saveFailed(InPlace& st);
  std::unique_ptr<InPlace> parked_;
  // The frames as ExploreMP3 read them, in file order.
  struct ReadFrame {
    std::weak_ptr<V2Frame> frame;
    std::string id;
    uint8_t flags1 = 0, flags2 = 0;
  };
  std::vector<ReadFrame> readFrames_;
  // Where the frames ExploreMP3 read end (1-based; in a resynchronised tag,
  // as its image counts, which is never past that place on disk): the bytes
  // from there to the tag's end are its padding, unless MPEG audio begins
  // in them, which a save looks for there. 0 where no frame was read (a save
  // looks from the tag's first byte); kNoAudioInTag once a save wrote the
  // tag, which it ends before the audio. A removed tag keeps it: its
  // removal leaves the audio.
  static constexpr int64_t kNoAudioInTag = INT64_MAX;
  int64_t paddingFrom_ = 0;
  bool changed_ = false;
  bool isMP3_ = false;
  QString lastError_;
  long lastCode_ = 0;
  // Shared with the frames that left their bodies in the file.
  std::shared_ptr<MP3File> file_;
  std::unique_ptr<ID3V1> v1_;
  std::unique_ptr<TagHeader> hdr_;
  std::unique_ptr<MP3Header> mpeg_;
};
