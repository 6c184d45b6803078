#pragma once
// The parsed command line: "/P=" folder or .mp3 file, "/I=" data file,
// "/A=TRUE" automatic mass update, "/S=NO" do not store the start folder.
// A switch begins only at a slash that starts an argument, followed by a letter
// and "="; its value runs to the next such switch, so POSIX paths pass whole.
#include <QString>
#include <QStringList>

class clsCommandLine {
 public:
  // Parses the program's arguments (joined by single blanks).
  void Resolve(const QStringList& arguments);
  // Parses an argument text as it is.
  void ResolveText(const QString& argumentText);

  QString DataFilePath() const { return dataFilePath_; }
  bool AutoModus() const { return autoModus_; }
  bool Save() const { return save_; }
  QString Filename() const { return filename_; }
  QString Path() const { return path_; }

 private:
  QString path_, filename_, dataFilePath_;
  bool autoModus_ = false;
  bool save_ = true;
};

// The process-wide instance.
clsCommandLine& CmdLine();
