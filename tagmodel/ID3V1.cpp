#include "tagmodel/ID3V1.h"

#include "services/modBase.h"
#include "tagmodel/MP3File.h"

#include <cstring>

namespace {

// Spaces only: tabs and other blanks stay.
std::string trimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// The text of a field: up to its first NUL, spaces trimmed. Made in one go,
// since three of them are read for every file.
std::string field(const std::string& block, size_t off, size_t width) {
  const char* b = block.data() + off;
  const char* e = static_cast<const char*>(std::memchr(b, '\0', width));
  if (!e) e = b + width;
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  return std::string(b, e);
}

std::string fixed(const std::string& value, size_t width) {
  std::string f = trimSpaces(value);
  f.resize(width, '\0');
  return f;
}

// Only the exact bytes "TAG" start a tag: a block of other bytes that
// happens to begin "tag" (a text's last line, say) is no tag, and must be
// neither overwritten nor cut off.
bool isTagId(const std::string& block) { return block.compare(0, 3, "TAG") == 0; }

}  // namespace

namespace {
// The first n bytes of the last 128 of the open file; false after a failed
// read (the file is then closed), or when the file is shorter than 128.
bool readEnd(MP3File& f, int64_t n, std::string* out) {
  try {
    if (f.FileLen() < 128) throw 0;
    f.FilePos(f.FileLen() - 127);
    *out = f.Read(n);
    return true;
  } catch (...) {
    f.CloseFile();
    return false;
  }
}
}  // namespace

bool ID3V1::GetTag(MP3File& objMP3File) {
  std::string block;
  if (!readEnd(objMP3File, 128, &block)) return false;
  if (isTagId(block)) present_ = true;
  if (present_) {
    tagId_ = "TAG";
    title_ = field(block, 3, 30);
    artist_ = field(block, 33, 30);
    album_ = field(block, 63, 30);
    year_ = field(block, 93, 4);
    const uint8_t zero = static_cast<uint8_t>(block[125]);
    // An ID3v1.0 comment runs over 30 bytes; it is read whole.
    comment_ = field(block, 97, zero == 0 ? 28 : 30);
    track_ = zero == 0 ? static_cast<uint8_t>(block[126]) : 0;
    const uint8_t g = static_cast<uint8_t>(block[127]);
    genre_ = g <= 125 ? g : 255;
    read_ = {title_, artist_, album_, year_, comment_, track_, genre_};
    orig_ = std::move(block);
  } else {
    tagId_.clear();
    title_.clear(); artist_.clear(); album_.clear(); year_.clear(); comment_.clear();
    track_ = 0;
    genre_ = 255;
  }
  return true;
}

bool ID3V1::GetPresence(MP3File& objMP3File) {
  // The same read as GetTag's (the window it loads holds the whole block).
  std::string head;
  if (!readEnd(objMP3File, 3, &head)) return false;
  present_ = isTagId(head);
  tagId_ = present_ ? "TAG" : "";
  return true;
}

std::string ID3V1::CreateTag() const {
  if (!present_) return std::string();
  // What nobody changed keeps its bytes: the whole block when nothing
  // changed, else each field that kept its value (blanks and all).
  const bool fromFile = orig_.size() == 128;
  if (fromFile && title_ == read_.title && artist_ == read_.artist && album_ == read_.album && year_ == read_.year &&
      comment_ == read_.comment && track_ == read_.track && genre_ == read_.genre)
    return orig_;
  auto keep = [&](const std::string& value, const std::string& was, size_t off, size_t width) {
    return fromFile && value == was ? orig_.substr(off, width) : fixed(value, width);
  };
  std::string out = "TAG";
  out += keep(title_, read_.title, 3, 30);
  out += keep(artist_, read_.artist, 33, 30);
  out += keep(album_, read_.album, 63, 30);
  out += keep(year_, read_.year, 93, 4);
  if (fromFile && comment_ == read_.comment && track_ == read_.track) {
    out += orig_.substr(97, 30);
  } else if (track_ == 0 && trimSpaces(comment_).size() > 28) {
    // Without a track number a comment of 29 or 30 characters fits whole
    // (the ID3v1.0 layout).
    out += fixed(comment_, 30);
  } else {
    out += fixed(comment_, 28);
    out += static_cast<char>(zeroByte_);
    out += static_cast<char>(track_);
  }
  out += fromFile && genre_ == read_.genre ? orig_.substr(127, 1) : std::string(1, static_cast<char>(genre_));
  return out;
}

void ID3V1::Present(bool v) {
  present_ = v;
  if (v) tagId_ = "TAG";
}

std::string ID3V1::GenreText() const {
  if (genre_ <= 125 && genre_ < GenreNames.size()) return GenreNames.at(genre_).toLatin1().toStdString();
  return "< undefined >";
}

uint8_t GenreNumber(const std::string& name) {
  const QString u = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())).toUpper();
  if (u == QLatin1String("POP/FUNK")) return 62;  // the spelling the genre boxes show
  for (int i = 0; i <= 125 && i < GenreNames.size(); ++i)
    if (GenreNames.at(i).toUpper() == u) return static_cast<uint8_t>(i);
  return 255;
}
