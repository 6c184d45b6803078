#pragma once
// The ID3v1 tag: the 128-byte block at the end of a file, always built in the
// ID3v1.1 layout. Texts are bytes (one char per byte, ISO-8859-1).
#include <cstdint>
#include <string>

class MP3File;

class ID3V1 {
 public:
  // Reads the last 128 bytes of the open file; a tag starts with the exact
  // bytes "TAG" (no other spelling). True also without a tag;
  // False after a read failure (the file is then closed).
  bool GetTag(MP3File& objMP3File);
  // As GetTag, but only finds whether there is a tag (Present): for a look
  // at the file on disk that needs nothing else, with the same read.
  bool GetPresence(MP3File& objMP3File);
  // The 128 bytes to write, or "" when Present is False. A block read from
  // a file comes back byte for byte where its values were not changed.
  std::string CreateTag() const;

  std::string Year() const { return year_; }
  void Year(const std::string& v) { year_ = v; }
  uint8_t Track() const { return track_; }
  void Track(uint8_t v) { track_ = v; }
  std::string Title() const { return title_; }
  void Title(const std::string& v) { title_ = v; }
  bool Present() const { return present_; }
  void Present(bool v);
  // GenreNames[Genre] for 0-125, else "< undefined >".
  std::string GenreText() const;
  uint8_t Genre() const { return genre_; }
  void Genre(uint8_t v) { genre_ = v; }
  std::string Comment() const { return comment_; }
  void Comment(const std::string& v) { comment_ = v; }
  std::string Artist() const { return artist_; }
  void Artist(const std::string& v) { artist_ = v; }
  std::string Album() const { return album_; }
  void Album(const std::string& v) { album_ = v; }

 private:
  bool present_ = false;
  std::string tagId_;
  std::string title_, artist_, album_, year_, comment_;
  uint8_t zeroByte_ = 0;
  uint8_t track_ = 0;
  uint8_t genre_ = 255;
  // The block as read, and the values it gave.
  std::string orig_;
  struct Values {
    std::string title, artist, album, year, comment;
    uint8_t track = 0;
    uint8_t genre = 255;
  } read_;
};

// A genre name (letter case ignored, blanks kept) to its ID3v1 number 0-125;
// 255 for any other text.
uint8_t GenreNumber(const std::string& name);
