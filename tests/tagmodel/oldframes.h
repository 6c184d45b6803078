#pragma once
// An independent look at the frames of an ID3v2 tag, made without Orvelle's
// reader: every whole frame that stands in a tag's bytes (a well-formed ID
// and a size that ends within the tag, at any place), and whether each is in
// another tag (the one a save wrote) byte for byte; and mutagen's reading of
// the frames of many files at once.
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace tagtest {

struct StandingFrame {
  std::string id;
  // The frame's data as a reader takes it: after a version 4 frame's
  // data-length indicator, unsynchronisation taken out where the tag or the
  // frame is flagged so and its bytes can have been unsynchronised.
  std::string content;
  std::string raw;  // header and body as they lie
  size_t at = 0;    // offset in the tag's body (the view's)
  // A version 4 frame whose size reads as a syncsafe and as a plain number,
  // each ending within the tag, stands in both ways: the other one.
  std::string otherContent, otherRaw;
};

// The whole frames standing in the tag at the start of `file`. A version 2.3
// tag flagged as unsynchronised has two readings, as stored and decoded
// (where its bytes can be decoded): one list for each; every other tag one.
std::vector<std::vector<StandingFrame>> standingFrames(const std::string& file);

// Whether `f` stands in `view` as its only frame at its place, or inside a
// frame whose body lies from `from` (an offset of the view) to `to`.
inline bool within(const StandingFrame& f, size_t from, size_t to) {
  return f.at >= from && f.at + f.raw.size() <= to && (f.otherRaw.empty() || f.at + f.otherRaw.size() <= to);
}

// The frames of the tag at the start of `file`, followed as a tag lays them
// out (a tag a save wrote), each with its data as standingFrames takes it.
std::vector<StandingFrame> laidFrames(const std::string& file);

// "" when, for one reading of the tag of `before`, every whole frame standing
// in it (but those of `except`) is in the tag of `after` byte for byte (its
// data as a reader takes it, or its bytes as they lay); else the frames
// missing, described. Bytes that begin inside a frame a reader walks to and
// run across the start of the next, ending in a walked frame or in the
// padding after them, are no frame that stood in the tag: they count as
// kept where every walked frame they lie across is kept.
// A version 2.3 tag flagged as unsynchronised is also read decoded where
// only its extended header holds what unsynchronisation never leaves (its
// frames decoded after the header as it lies, as mutagen reads them).
std::string missingFrames(const std::string& before, const std::string& after, const std::string& except);

// mutagen's reading of the frames of each file (tests/tagmodel/mutagen_frames.py):
// one line per file, "null" where it reads no tag.
QStringList mutagenFrames(const QStringList& paths);

// The frames of one such line (its first reading), as "ID digest" entries,
// without those of `except`, sorted; `ok` false for a file mutagen read no
// tag from.
QStringList mutagenEntries(const QString& line, const QString& except, bool* ok);
// Every reading of one such line, each as mutagenEntries gives it.
std::vector<QStringList> mutagenReadings(const QString& line, const QString& except);

}  // namespace tagtest
