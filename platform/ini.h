#pragma once
// INI files with the semantics of the Windows profile functions: sections and
// keys match case-insensitively, blanks (spaces) around names and values are
// trimmed, one pair of enclosing double quotes is removed from a value, the
// first match wins, a missing file or section gives the default. Bytes pass
// unchanged (ISO-8859-1). A line ends with LF or CR LF, in every INI file: a
// CR without an LF behind it is a byte of its line like any other, so a value
// holding one never starts a new key or section. File names are bytes
// (platform/pathbytes.h). A parsed copy is kept while the file's size and
// modification time stay the same, so repeated reads of one file are cheap.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>
#include <vector>

namespace platform::ini {

// The value, or `def` when the file, section or key is missing.
QByteArray readString(const QString& file, const QByteArray& section, const QByteArray& key,
                      const QByteArray& def);

// The key names of a section, each followed by one NUL, in file order;
// `def` when the file or section is missing or has no keys.
QByteArray readKeys(const QString& file, const QByteArray& section, const QByteArray& def);

// Every key=value line of a section in file order, duplicates included (a
// caller that looks keys up takes the first). False when the file or section
// is missing. One look-up for a whole section of a large file.
bool readSection(const QString& file, const QByteArray& section, QList<QPair<QByteArray, QByteArray>>* pairs);

// One section's key lines as one block of bytes, copied once, with where
// each name and value lies in it: what readSection gives, in file order and
// duplicates included, for a reader of thousands of sections that needs no
// copy of each line.
struct SectionBlock {
  struct Line {
    int nameAt = 0, nameSize = 0, valueAt = 0, valueSize = 0;
  };
  QByteArray bytes;
  std::vector<Line> lines;
  QByteArrayView name(size_t i) const { return QByteArrayView(bytes).sliced(lines[i].nameAt, lines[i].nameSize); }
  QByteArrayView value(size_t i) const { return QByteArrayView(bytes).sliced(lines[i].valueAt, lines[i].valueSize); }
};
// False (and an empty block) when the file or section is missing.
bool readSection(const QString& file, const QByteArray& section, SectionBlock* block);

// The names of every section in file order (blanks around them trimmed),
// duplicates included; empty when the file is missing.
QList<QByteArray> sectionNames(const QString& file);

// Writes key=value; creates file, section and key as needed. Every other line
// stays in place. Replaces the file through a temporary copy, which is on the
// disk with its folder when this returns (platform/settingsfile.h names it),
// and clears what killed writes of the file left. False on failure.
bool writeString(const QString& file, const QByteArray& section, const QByteArray& key,
                 const QByteArray& value);

// Replaces the whole section by `pairs`, in their order, with one write of
// the file: its keys not among them are gone, as after deleteSection and one
// writeString per pair (a key given twice keeps its first place and takes its
// last value). The section stays where it stands in the file, or is added at
// its end; an empty list removes it. Every other line stays in place. False
// on failure.
bool writeSection(const QString& file, const QByteArray& section,
                  const QList<QPair<QByteArray, QByteArray>>& pairs);

// Removes one key (the first match).
bool deleteKey(const QString& file, const QByteArray& section, const QByteArray& key);

// Removes a section with all its lines.
bool deleteSection(const QString& file, const QByteArray& section);

// Keeps one parse of a file for as long as the pin lives: reads of that file
// then answer from it without looking at the disk again. For a reader that
// knows the file does not change meanwhile (the mass update's data file
// during one run); the next pin reads the file anew.
class Pin {
 public:
  explicit Pin(const QString& file);
  ~Pin();
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

 private:
  QString file_;
};

// Removes the temporary files that writes of `file` killed before their
// rename left beside it (exactly their pattern, none a live writer holds).
void removeLeftovers(const QString& file);

// Drops every cached parse (tests that rewrite files within one timestamp tick).
void clearCache();

}  // namespace platform::ini
