/*
 * Applies the ID3v1 multi-editor's values to one file. ApplyV1Multi converts the texts to
 * ISO-8859-1 bytes, compares the marked fields with the file's tag and writes them only when one
 * differs. ID3V1MultiWork then refreshes the list row of a changed file.
 */
#include "batch/ID3V1MultiWork.h"

#include "mainwindow/ListRows.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"

uint8_t V1TrackValue(const QString& text) {
  qsizetype k = 0;
  while (k < text.size() && text[k] == QLatin1Char(' ')) ++k;
  int v = 0;
  for (; k < text.size() && text[k] >= QLatin1Char('0') && text[k] <= QLatin1Char('9'); ++k)
    v = std::min(v * 10 + (text[k].unicode() - '0'), 255);
  return static_cast<uint8_t>(v);
}

bool ApplyV1Multi(MP3& m, const V1MultiValues& v) {
  const std::string artist = id3text::Latin1Bytes(v.artistText);
  const std::string title = id3text::Latin1Bytes(v.titleText);
  const std::string album = id3text::Latin1Bytes(v.albumText);
  const std::string year = id3text::Latin1Bytes(v.yearText);
  const std::string comment = id3text::Latin1Bytes(v.commentText);
  // An unmarked field never counts as a change, whatever its value.
  const bool changed = (v.artist && artist != m.ID3V1_Artist()) || (v.title && title != m.ID3V1_Title()) ||
                       (v.album && album != m.ID3V1_Album()) || (v.year && year != m.ID3V1_Year()) ||
                       (v.comment && comment != m.ID3V1_Comment()) ||
                       (v.track && v.trackValue != m.ID3V1_Track()) || (v.genre && v.genreValue != m.ID3V1_Genre());
  if (!changed) return false;
  // Set only on a change, so a file without a tag keeps none when nothing differs.
  m.ID3V1_Present(true);
  if (v.artist) m.ID3V1_Artist(artist);
  if (v.title) m.ID3V1_Title(title);
  if (v.album) m.ID3V1_Album(album);
  if (v.year) m.ID3V1_Year(year);
  if (v.comment) m.ID3V1_Comment(comment);
  if (v.genre) m.ID3V1_Genre(v.genreValue);
  if (v.track) m.ID3V1_Track(v.trackValue);
  return true;
}

void ID3V1MultiWork(const ListItem& row, MP3& m, const V1MultiValues& v) {
  if (ApplyV1Multi(m, v)) UpdateListRow(row, m, TagChange::ID3V1);
}
