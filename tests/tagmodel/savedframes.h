#pragma once
// The frames of a tag two ways: as Orvelle read them, and as a file lays them
// out, walked without Orvelle's reader, so that a save can be checked against
// what was read before it.
#include "tagmodel/MP3.h"

#include <string>
#include <utility>
#include <vector>

namespace tagtest {

using Frames = std::vector<std::pair<std::string, std::string>>;  // ID and body as stored

// The frames Orvelle read, each as it would write it back unchanged.
Frames readFrames(MP3& m);

// The frames of the ID3v2 tag at the start of `file`, walked the way the
// standard lays them out (version 2.3 sizes in 8-bit bytes, resynchronised
// first when the header says so; version 2.4 sizes syncsafe), up to padding
// or the end of the tag: an independent reading of what a save wrote.
Frames walk(const std::string& file);

// The frames without those of `id`, in a fixed order.
Frames sortedWithout(Frames f, const std::string& id);

// A text frame's body: the encoding byte (ISO-8859-1), then the text.
std::string text(const std::string& s);

}  // namespace tagtest
