#pragma once
// Removes headCount bytes at the start and tailCount bytes at the end of the
// file named by the file part (which must be closed): a tail alone by
// truncation, otherwise through "<file>.tmp" created exclusively, flushed and
// renamed over the file only when complete. False on any failure, with the
// file unchanged and no partial copy left.
#include <cstdint>

class MP3File;

bool CutFile(MP3File& objMP3File, int64_t headCount, int64_t tailCount, bool showProgress);
