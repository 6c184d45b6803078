/*
 * Turns each MP3 object into the texts of its list row, keeps those rows current, and lists the
 * files and subfolders a folder gathering reads. RowCells builds every column from the object's
 * header and from its ID3v1 fields or ID3v2 frames, depending on the view mode. ShowRowCells
 * writes those texts into a row, and UpdateListRow rewrites only the columns a tag edit touched,
 * marking the row changed. A row finds its object through the 1-based position held in its Tag.
 * FileListBox, SubfolderNames and GatheringLists share the listing rules: names starting with "."
 * stay out, names are sorted ignoring case, and a gathering enters real folders only, never links
 * to folders.
 */
#include "mainwindow/ListRows.h"

#include <QFile>

#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/pathbytes.h"
#include "services/modBase.h"
#include "tagmodel/TextCodec.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

namespace fs = std::filesystem;

namespace {
QString L1(const std::string& bytes) { return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())); }

// Blanks are spaces only.
QString trimBlanks(const QString& s) {
  // Indices close in from both ends, so an all-space string ends with b == e and gives an empty
  // result; for example, "  7 " gives "7".
  qsizetype b = 0, e = s.size();
  while (b < e && s[b] == QLatin1Char(' ')) ++b;
  while (e > b && s[e - 1] == QLatin1Char(' ')) --e;
  return s.mid(b, e - b);
}

// The frame's text as the list shows it: decoded by its encoding byte, the
// values of a multi-value text joined by "/".
QString frameContent(const V2Frame& f) {
  // A frame whose text cannot be decoded shows an empty cell instead of stopping the whole row.
  try {
    return id3text::ShownText(id3text::FrameText(f));
  } catch (...) {
    return QString();
  }
}

QString genreContent(const V2Frame& f) {
  try {
    return id3text::GenreShown(id3text::FrameText(f));
  } catch (...) {
    return QString();
  }
}

void id3v1Columns(MP3& m, RowTexts& r) {
  // The text fields show their bytes read as ISO-8859-1. Genre and Track are left empty when no
  // ID3v1 tag is present, so a row without the tag shows no number there.
  r[col::Artist] = L1(m.ID3V1_Artist());
  r[col::Title] = L1(m.ID3V1_Title());
  r[col::Album] = L1(m.ID3V1_Album());
  r[col::Comment] = L1(m.ID3V1_Comment());
  const bool present = m.ID3V1_Present();
  r[col::Genre] = present ? L1(m.ID3V1_GenreText()) : QString();
  r[col::Year] = L1(m.ID3V1_Year());
  r[col::Track] = present ? QString::number(m.ID3V1_Track()) : QString();
}

// Tag columns of the ID3v2 view. `firstNonEmptyComment`: the fill takes the
// first comment with a text, a row refresh the first comment whatever it holds.
void id3v2Columns(MP3& m, RowTexts& r, bool firstNonEmptyComment) {
  // The tag columns are cleared first, so a column whose frame is missing or marked for removal
  // shows nothing rather than an older text.
  for (int c = col::Artist; c <= col::Track; ++c) r[c].clear();
  bool haveComment = false;
  for (const V2Frame& f : m.V2Tag) {
    if (f.Remove()) continue;
    const std::string id = f.FrameHeader_FrameID();
    // For text frames, a later frame overwrites an earlier one of the same column, so with both
    // TYER and TDRC the one found last gives the year. TDRC keeps only its first four characters,
    // so "2004-05-01" shows as "2004". COMM alone keeps the first frame that qualifies.
    if (id == "TPE1") r[col::Artist] = frameContent(f);
    else if (id == "TIT2") r[col::Title] = frameContent(f);
    else if (id == "TALB") r[col::Album] = frameContent(f);
    else if (id == "TCON") r[col::Genre] = genreContent(f);
    else if (id == "TYER") r[col::Year] = frameContent(f);
    else if (id == "TDRC") r[col::Year] = frameContent(f).left(4);
    else if (id == "TRCK") r[col::Track] = trimBlanks(frameContent(f));
    else if (id == "COMM" && !haveComment) {
      const QString text = frameContent(f);
      if (!firstNonEmptyComment || !text.isEmpty()) {
        r[col::Comment] = text;
        haveComment = true;
      }
    }
  }
}

QString v2Version(MP3& m) { return QStringLiteral("Ver. 2.") + QString::number(m.TagHeader_Version()); }

// The row shows the name without ".mp3"; bytes that are no UTF-8 show as
// their ISO-8859-1 characters.
QString fileTitle(const QString& fullName) {
  const QString name = fullName.mid(fullName.lastIndexOf(QLatin1Char('/')) + 1);
  // The last four characters are dropped as the ".mp3", and a name shorter than four characters
  // gives an empty title; for example, "/m/a.mp3" shows "a".
  return platform::pathForDisplay(name.left(std::max<qsizetype>(0, name.size() - 4)));
}
}  // namespace

void SortIgnoringCase(QStringList& names) {
  // Each name is folded once, not at every comparison (folders of thousands of files).
  std::vector<std::pair<QString, QString>> keyed;
  keyed.reserve(size_t(names.size()));
  // Pairs sort by the folded key first, then by the original name when the folded keys are equal,
  // so "abc" and "ABC" always keep the same order. The names are moved back into the list.
  for (QString& n : names) keyed.emplace_back(n.toCaseFolded(), std::move(n));
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& k : keyed) names.append(std::move(k.second));
}

QString JoinPath(const QString& folder, const QString& name) {
  // Avoids a doubled slash after the root: ("/", "a") gives "/a", while ("/x", "a") gives "/x/a".
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString SubdirectoryText(const QString& fullName, const QString& currentFolder) {
  QString base = currentFolder;
  if (base.endsWith(QLatin1Char('/'))) base.chop(1);  // the root "/" becomes ""
  const qsizetype slash = fullName.lastIndexOf(QLatin1Char('/'));
  // For example, with current folder "/music" and file "/music/rock/a.mp3", base is "/music", the
  // last slash is at 11, and the text is "/rock". A file directly in the folder has its slash at
  // base.size() and gets an empty text.
  if (!fullName.startsWith(base) || slash < base.size()) return QString();
  return fullName.mid(base.size(), slash - base.size());
}

RowTexts RowCells(MP3& m, uint8_t viewMode, const QString& currentFolder) {
  RowTexts r;
  const QString fullName = m.MP3File_FileName();
  r[col::Filename] = fileTitle(fullName);
  r[col::ID3V1] = m.ID3V1_Present() ? QStringLiteral("Yes") : QStringLiteral("No");
  r[col::ID3V2] = m.TagHeader_Present() ? v2Version(m) : QStringLiteral("No");
  r[col::Subdirectory] = platform::pathForDisplay(SubdirectoryText(fullName, currentFolder));
  const int32_t bitrate = m.MP3Header_BitRate();
  const int32_t freq = m.MP3Header_Frequence();
  // No frame header found, or one with figures no MPEG audio has.
  if (!m.mpeg().Found() || bitrate > 500000 || freq > 50000) {
    for (int c = col::Mode; c <= col::Channel; ++c) r[c] = QStringLiteral("MP3-Header Error");
  } else {
    r[col::Mode] = L1(m.MP3Header_MPEG()) + L1(m.MP3Header_Layer());
    r[col::Bitrate] = QString::number(bitrate);
    r[col::Freq] = QString::number(freq);
    r[col::Channel] = L1(m.MP3Header_Channel());
  }
  // View mode 1 shows ID3v1 fields, and any other mode shows ID3v2 frames. Without an ID3v2 tag
  // the tag columns stay empty. The fill passes true and takes the first non-empty comment.
  if (viewMode == 1) id3v1Columns(m, r);
  else if (m.TagHeader_Present()) id3v2Columns(m, r, true);
  r[col::Changed] = m.Changed() ? QStringLiteral("Y") : QString();
  return r;
}

void ShowRowCells(const ListItem& row, const RowTexts& cells) {
  if (!row.IsValid()) return;
  row.SetText(cells[0]);
  for (int c = 1; c < kListColumns; ++c) row.SetSubItems(c, cells[size_t(c)]);
}

MP3* RowObject(const ListItem& row) {
  if (!row.IsValid()) return nullptr;
  bool ok = false;
  // The Tag holds the object's 1-based position in MP3List. A Tag that is not a number, or that
  // lies outside 1..Count, gives nullptr.
  const int pos = row.Tag().toInt(&ok);
  if (!ok || pos < 1 || pos > MP3List().Count()) return nullptr;
  return &MP3List().Item(pos);
}

void UpdateListRow(const ListItem& row, MP3& m, TagChange change) {
  if (!row.IsValid()) return;
  auto apply = [&](const RowTexts& r, int from, int to) {
    for (int c = from; c <= to; ++c) row.SetSubItems(c, r[c]);
  };
  RowTexts r;
  // An ID3v1 edit always marks the row and the object changed, but rewrites the tag columns only
  // when the list shows ID3v1.
  if (change == TagChange::ID3V1) {
    row.SetSubItems(col::ID3V1, QStringLiteral("Yes"));
    if (ViewMode == 1) {
      id3v1Columns(m, r);
      // A refresh after an edit shows the track even when the tag was only just created.
      r[col::Genre] = L1(m.ID3V1_GenreText());
      r[col::Track] = QString::number(m.ID3V1_Track());
      apply(r, col::Artist, col::Track);
    }
    row.SetSubItems(col::Changed, QStringLiteral("Y"));
    m.Changed(true);
    return;
  }
  const bool changed = m.V2Tag.Changed();
  // Without a change reported by the tag, the row is left alone unless the call came from the
  // ID3v2 editor. The editor redraws the columns without marking the row changed.
  if (!changed && change != TagChange::ID3V2Editor) return;
  // A tag created by the edit is set present, so that the ID3v2 column shows its version.
  if (changed && !m.TagHeader_Present()) {
    m.TagHeader_Present(true);
    row.SetSubItems(col::ID3V2, v2Version(m));
  }
  if (ViewMode == 2) {
    // Passes false: a refresh takes the first comment frame even when it is empty, unlike the
    // fill.
    id3v2Columns(m, r, false);
    apply(r, col::Artist, col::Track);
  }
  if (changed) {
    row.SetSubItems(col::Changed, QStringLiteral("Y"));
    m.Changed(true);
  }
}

void FileListBox::SetPath(const QString& path) {
  path_ = path;
  // Each setter rereads the folder at once, so setting both the path and the pattern reads it
  // twice.
  Refresh();
}

void FileListBox::SetPattern(const QString& pattern) {
  pattern_ = pattern;
  Refresh();
}

namespace {

// The names a file-list box lists: not hidden, matching its pattern.
class NameMatcher {
 public:
  // A pattern of "*" plus a suffix with no further wildcards, such as "*.mp3", is tested by a
  // case-insensitive endsWith on ".mp3". Any other pattern goes through the regular expression.
  explicit NameMatcher(const QString& pattern)
      : re_(QRegularExpression::wildcardToRegularExpression(pattern), QRegularExpression::CaseInsensitiveOption),
        suffix_(pattern.mid(1)) {
    // "*.mp3" is the pattern of every gathering: a suffix test spares a
    // regular expression per file.
    plainSuffix_ = pattern.startsWith(QLatin1Char('*')) && !suffix_.contains(QLatin1Char('*')) &&
                   !suffix_.contains(QLatin1Char('?')) && !suffix_.contains(QLatin1Char('['));
  }
  bool Takes(const QString& name) const {
    if (name.startsWith(QLatin1Char('.'))) return false;
    return plainSuffix_ ? name.endsWith(suffix_, Qt::CaseInsensitive) : re_.match(name).hasMatch();
  }

 private:
  QRegularExpression re_;
  QString suffix_;
  bool plainSuffix_ = false;
};

}  // namespace

void FileListBox::Refresh() {
  names_.clear();
  // An empty path leaves the list empty. A folder that cannot be opened, or an error partway
  // through, ends the listing with the names found so far.
  if (path_.isEmpty()) return;
  const NameMatcher matcher(pattern_);
  std::error_code ec;
  fs::directory_iterator it(platform::fsPath(path_), fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const QString name = platform::pathFromFs(it->path().filename());
    if (!matcher.Takes(name)) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;  // follows a link to a file; folders and devices stay out
    names_.append(name);
  }
  SortIgnoringCase(names_);
}

bool FileListBox::Lists(const QString& path) const {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // Decides from the name and one status call whether Refresh would list this file, without
  // reading the folder.
  if (slash < 0 || !NameMatcher(pattern_).Takes(path.mid(slash + 1))) return false;
  std::error_code ec;
  return fs::is_regular_file(platform::fsPath(path), ec);
}

QStringList SubfolderNames(const QString& path, bool withHidden, bool withLinks) {
  QStringList names;
  std::error_code ec;
  fs::directory_iterator it(platform::fsPath(path), fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // With withLinks, the link's target decides, so a link to a folder counts; without it, only
    // real folders count. An entry whose status gives an error is skipped.
    if (!fs::is_directory(withLinks ? it->status(sec) : it->symlink_status(sec)) || sec) continue;
    const QString name = platform::pathFromFs(it->path().filename());
    if (!withHidden && name.startsWith(QLatin1Char('.'))) continue;
    names << name;
  }
  SortIgnoringCase(names);
  return names;
}

QStringList SubfoldersToWalk(const QString& path) {
  QStringList full;
  // Gives the full path of each subfolder, hidden ones included.
  for (const QString& n : SubfolderNames(path, true)) full.append(JoinPath(path, n));
  return full;
}

QString DiskName(MP3& m) {
  const QString orig = m.MP3File_OrigFileName();
  // Uses the name the file had on disk when it was read, if one was recorded, and otherwise its
  // current name.
  return orig.isEmpty() ? m.MP3File_FileName() : orig;
}

bool GatheringLists(const QString& path, const QString& folder, bool subfolders) {
  FileListBox box;  // its pattern, without reading a folder
  if (folder.isEmpty() || !box.Lists(path)) return false;
  const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  if (!path.startsWith(base)) return false;
  // For example, folder "/m" and path "/m/a/b.mp3" give levels ["a", "b.mp3"]. Two levels need
  // subfolders to be set, and "/m/a" must then be a real folder.
  const QStringList levels = path.mid(base.size()).split(QLatin1Char('/'));
  if (levels.size() > 1 && !subfolders) return false;
  // The walk enters real folders only, never a link to one.
  QString at = folder;
  for (qsizetype i = 0; i + 1 < levels.size(); ++i) {
    // An empty level comes from a doubled slash and refuses the path.
    if (levels[i].isEmpty()) return false;
    at = JoinPath(at, levels[i]);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(platform::fsPath(at), ec)) || ec) return false;
  }
  return true;
}
