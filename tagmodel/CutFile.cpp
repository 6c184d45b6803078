/*
 * Cuts bytes from both ends of the MP3 file's file on disk, through a descriptor opened and
 * exclusively locked here for the whole cut. Cutting only the tail shrinks the file in place. Any
 * head cut instead copies the kept range into a new file that replaces the old one.
 */
#include "tagmodel/CutFile.h"

#include "platform/pathbytes.h"
#include "tagmodel/FileCopy.h"
#include "tagmodel/MP3File.h"
#include "services/progress.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool CutFile(MP3File& objMP3File, int64_t headCount, int64_t tailCount, bool showProgress) {
  ProgressSink* progress = showProgress ? ActiveProgress() : nullptr;
  const QString name = objMP3File.Filename();
  const int64_t len = objMP3File.FileLen();
  // Both counts may be zero; a head of 0 then truncates to the same length.
  if (headCount < 0 || tailCount < 0 || headCount + tailCount > len || name.isEmpty()) return false;
  if (progress) progress->SetWriteMax(len);
  const int fd = ::open(platform::pathToBytes(name).constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  // The length must still be the one the caller measured.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != len || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  bool ok;
  if (headCount == 0) {
    ok = ::ftruncate(fd, len - tailCount) == 0 && ::fsync(fd) == 0;
    if (ok && progress) progress->SetWriteValue(len);
  } else {
    // Keeps [headCount, len - tailCount): len 1000, head 10 and tail 128 keep bytes 10 to 871, 862
    // bytes.
    ok = ReplaceThroughCopy(name, fd, std::string(), headCount, len - tailCount, progress) == 0;
  }
  ::close(fd);
  // Closing the descriptor above also drops the lock; the bar is reset only after success.
  if (ok && progress) progress->SetWriteValue(0);
  return ok;
}
