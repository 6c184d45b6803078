#pragma once
// The per-file work of the ID3v1 multi-file editor, without windows: the
// marked field values, taken from the window once before the run, applied to
// one file's ID3v1 tag.
#include <QString>
#include <cstdint>

class ListItem;
class MP3;

struct V1MultiValues {
  // Apply marks (a field is applied only when its mark is set).
  bool artist = false, title = false, album = false, year = false, comment = false, track = false, genre = false;
  // The fields' texts, blanks trimmed, as they go into the tag.
  QString artistText, titleText, albumText, yearText, commentText;
  uint8_t trackValue = 0;    // 0: no track
  uint8_t genreValue = 255;  // 0-125, 255 no genre
};

// The track number of a Track field's text: 0 when empty (after trimming)
// or when it does not start with a digit; otherwise its leading digits, at
// most 255 ("07" gives 7, "1a" gives 1).
uint8_t V1TrackValue(const QString& text);

// Applies the marked values to `m` when at least one differs from the
// file's current value (texts compared exactly, as ISO-8859-1 bytes). A
// changed file gets an ID3v1 tag and every marked field; true then. An
// unchanged file is left alone.
bool ApplyV1Multi(MP3& m, const V1MultiValues& v);

// The work for one row: applies, and refreshes a changed row (column
// "ID3V1", the tag columns in the ID3v1 view, "Changed") and marks the object.
void ID3V1MultiWork(const ListItem& row, MP3& m, const V1MultiValues& v);
