#include "tagmodel/MP3Header.h"

#include "services/modBase.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/TagHeader.h"

#include <algorithm>

bool MP3Header::GetMP3Header(MP3File& objMP3File, const TagHeader& objTagHeader) {
  version_ = layer_ = channel_ = 0;
  bitRate_ = frequence_ = 0;
  try {
    const int64_t len = objMP3File.FileLen();
    int64_t start = objTagHeader.Present() ? objTagHeader.Size() + 11 : 1;
    if (start > len) start = 1;
    const int64_t stop = start + (len < 32768 ? len - 4 : 32763);
    unsigned char b[4] = {0, 0, 0, 0};
    // The candidates are read in slices, each with the three bytes a header
    // found at its last position needs: the sync usually sits at the start.
    constexpr int64_t kSlice = 4096;
    bool found = false;
    for (int64_t from = start; !found && from <= stop; from += kSlice) {
      const int64_t last = std::min(stop, from + kSlice - 1);
      objMP3File.FilePos(from);
      const std::string w = objMP3File.Read(last - from + 4);
      const unsigned char* d = reinterpret_cast<const unsigned char*>(w.data());
      for (int64_t i = 0; i <= last - from; ++i) {
        if (d[i] == 0xFF && d[i + 1] >= 0xE0) {
          for (int k = 0; k < 4; ++k) b[k] = d[i + k];
          found = true;
          break;
        }
      }
    }
    version_ = (b[1] & 0x18) >> 3;
    layer_ = (b[1] & 0x06) >> 1;
    const int bitIdx = (b[2] & 0xF0) >> 4;
    bitRate_ = static_cast<int32_t>(BitRateTable[4 * (version_ & 1) + layer_][bitIdx]) * 1000;
    const int srIdx = (b[2] & 0x0C) >> 2;
    frequence_ = SampleRateTable[version_][srIdx];
    channel_ = (b[3] & 0xC0) >> 6;
    return true;
  } catch (...) {
    objMP3File.CloseFile();
    return false;
  }
}

std::string MP3Header::MPEG() const {
  switch (version_) {
    case 3: return "MPEG-1.0 ";
    case 2: return "MPEG-2.0 ";
    case 0: return "MPEG-2.5 ";
    default: return "";
  }
}

std::string MP3Header::Layer() const {
  switch (layer_) {
    case 3: return "Layer I";
    case 2: return "Layer II";
    case 1: return "Layer III";
    default: return "";
  }
}

std::string MP3Header::Channel() const {
  switch (channel_) {
    case 0: return "Stereo";
    case 1: return "Joint Stereo";
    case 2: return "Dual Channel";
    default: return "Single Channel";
  }
}
