#pragma once
// A numbered failure with the raising member's name as source, as the
// settings store and the tag model report them to their callers.
#include <QString>
#include <stdexcept>

inline constexpr long kObjectErrorBase = 0x80040000L;  // base of application-defined error numbers

class VBError : public std::runtime_error {
 public:
  // `cause`: what a user is told beside the file, when the description is
  // a text for the trace only ("Invalid procedure call or argument").
  VBError(long number, QString source, QString description, QString cause = QString())
      : std::runtime_error(description.toStdString()),
        number_(number), source_(std::move(source)), description_(std::move(description)),
        cause_(std::move(cause)) {}
  long Number() const { return number_; }
  const QString& Source() const { return source_; }
  const QString& Description() const { return description_; }
  // The reason a user is shown: the cause given where the error was raised;
  // else, for the codes whose description only speaks of the program's own
  // workings, a plain word for what went wrong; else the description.
  QString Cause() const {
    if (!cause_.isEmpty()) return cause_;
    switch (Code()) {
      case 6: return QStringLiteral("value too large");
      case 7: return QStringLiteral("out of memory");
      case 5: case 9: case 13: case 52: case 63: case 91: case 438: case 457:
        return QStringLiteral("internal error (") + QString::number(Code()) + QLatin1Char(')');
      default: return description_;
    }
  }
  // The code without the base (514 for 0x80040202); plain numbers stay as they are.
  long Code() const { return (number_ & 0xFFFF0000L) == kObjectErrorBase ? (number_ & 0xFFFF) : number_; }

 private:
  long number_;
  QString source_;
  QString description_;
  QString cause_;
};

// Runtime error numbers used outside the store.
inline constexpr long kErrOverflow = 6;
inline constexpr long kErrTypeMismatch = 13;
inline constexpr long kErrFileAlreadyOpen = 55;
inline constexpr long kErrPermissionDenied = 70;
inline constexpr long kErrDiskFull = 61;
inline constexpr long kErrPathFileAccess = 75;
inline constexpr long kErrDeviceIO = 57;
inline constexpr long kErrWriteTemp = 71;
inline constexpr long kErrFileNotFound = 53;

// The reason a user is shown for the exception being handled: call only in
// a catch block.
inline QString CauseOfCaughtException() {
  try {
    throw;
  } catch (const VBError& e) {
    return e.Cause();
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("internal error");
  }
}
