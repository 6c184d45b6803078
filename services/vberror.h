#pragma once
// A numbered failure with the raising member's name as source, as the
// settings store and the tag model report them to their callers.
#include <QString>
#include <stdexcept>

inline constexpr long kObjectErrorBase = 0x80040000L;  // base of application-defined error numbers

class VBError : public std::runtime_error {
 public:
  VBError(long number, QString source, QString description)
      : std::runtime_error(description.toStdString()),
        number_(number), source_(std::move(source)), description_(std::move(description)) {}
  long Number() const { return number_; }
  const QString& Source() const { return source_; }
  const QString& Description() const { return description_; }
  // The code without the base (514 for 0x80040202); plain numbers stay as they are.
  long Code() const { return (number_ & 0xFFFF0000L) == kObjectErrorBase ? (number_ & 0xFFFF) : number_; }

 private:
  long number_;
  QString source_;
  QString description_;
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
