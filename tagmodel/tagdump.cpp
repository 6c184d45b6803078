// tagdump FILE...: reads each file through the tag model and prints one line
// of JSON per file, for checks against other tools. A file that changed
// under it gets a line with the reason in "error" and the status 1.
#include "platform/pathbytes.h"
#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <string>

namespace {

std::string jsonString(const QString& s) {
  std::string out = "\"";
  for (QChar qc : s) {
    const char16_t c = qc.unicode();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += QString(qc).toUtf8().toStdString();
        }
    }
  }
  return out + "\"";
}

std::string latin1(const std::string& bytes) {
  return jsonString(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + "\"";
}

std::string num(long long v) { return std::to_string(v); }
const char* boolean(bool b) { return b ? "true" : "false"; }

// Frames that hold text give it decoded ("text", and "descriptor_text"
// where they have a descriptor; the values of a multi-value text parted by
// U+0000); every frame but POPM gives its bytes as hex in "content".
std::string frameJson(V2Frame& fr) {
  const std::string kind = fr.Kind();
  std::string o = "{\"id\": " + latin1(fr.FrameHeader_FrameID()) + ", \"kind\": \"" + kind + "\"";
  if (kind == "text" || kind == "ldc" || kind == "usertextweb") o += ", \"textenc\": " + num(fr.TextEnc());
  if (kind != "popm") o += ", \"content\": " + hex(fr.Content());
  if (kind == "ldc" || kind == "usertextweb") o += ", \"descriptor\": " + hex(fr.Descriptor());
  if (kind == "text" || kind == "ldc" || kind == "usertextweb" || kind == "web")
    o += ", \"text\": " + jsonString(id3text::FrameText(fr));
  if (kind == "ldc" || kind == "usertextweb") o += ", \"descriptor_text\": " + jsonString(id3text::FrameDescriptor(fr));
  if (kind == "text" && fr.FrameHeader_FrameID() == "TCON")
    o += ", \"genre\": " + jsonString(id3text::GenreShown(id3text::FrameText(fr)));
  if (fr.KeptRaw()) o += ", \"raw\": true";
  if (kind == "ldc") o += ", \"lan\": " + latin1(fr.Lan());
  if (kind == "popm") {
    o += ", \"user\": " + hex(fr.User());
    o += ", \"rating\": " + num(fr.Rating());
    o += ", \"counter\": " + hex(fr.Counter());
  }
  return o + "}";
}

std::string dumpRead(MP3& m, uint8_t status, const QByteArray& given) {
  std::string o = "{\"file\": " + jsonString(QString::fromUtf8(given)) + ", \"status\": " + num(status);
  if (!m.LastError().isEmpty()) o += ", \"error\": " + jsonString(m.LastError());
  if ((status & kExploreOpened) && m.ID3V1_Present()) {
    o += ", \"v1\": {\"title\": " + latin1(m.ID3V1_Title()) + ", \"artist\": " + latin1(m.ID3V1_Artist()) +
         ", \"album\": " + latin1(m.ID3V1_Album()) + ", \"year\": " + latin1(m.ID3V1_Year()) +
         ", \"comment\": " + latin1(m.ID3V1_Comment()) + ", \"track\": " + num(m.ID3V1_Track()) +
         ", \"genre\": " + num(m.ID3V1_Genre()) + "}";
  } else {
    o += ", \"v1\": null";
  }
  if ((status & kExploreOpened) && m.TagHeader_Present()) {
    o += ", \"v2\": {\"version\": " + num(m.TagHeader_Version()) + ", \"revision\": " + num(m.hdr().Revision()) +
         ", \"size\": " + num(m.TagHeader_Size()) + ", \"unsync\": " + boolean(m.TagHeader_UnSync()) +
         ", \"footer\": " + boolean(m.TagHeader_FooterPresent()) +
         ", \"extheader\": " + boolean(m.TagHeader_ExtHeaderPresent()) + ", \"frames\": [";
    bool first = true;
    for (V2Frame& fr : m.V2Tag) {
      if (!first) o += ", ";
      first = false;
      o += frameJson(fr);
    }
    o += "]}";
  } else {
    o += ", \"v2\": null";
  }
  if ((status & kExploreMPEG) && !m.mpeg().Found()) {
    o += ", \"mpeg\": null, \"mpeg_error\": \"no MPEG header found\"";
  } else if ((status & kExploreMPEG)) {
    o += ", \"mpeg\": {\"mpeg\": " + latin1(m.MP3Header_MPEG()) + ", \"layer\": " + latin1(m.MP3Header_Layer()) +
         ", \"channel\": " + latin1(m.MP3Header_Channel()) + ", \"bitrate\": " + num(m.MP3Header_BitRate()) +
         ", \"frequence\": " + num(m.MP3Header_Frequence()) + ", \"vbr\": " + boolean(m.mpeg().VBR()) + "}";
  } else {
    o += ", \"mpeg\": null";
  }
  return o + "}";
}

// A body left in the file is read only when its frame is dumped: a file
// another program changed (or repaired) since the look is told as such in
// its line, and the next file is dumped all the same.
std::string dump(const QString& path, const QByteArray& given, bool* failed) {
  MP3 m;
  uint8_t status = 0;
  QString cause;
  try {
    status = m.ExploreMP3(path);
    return dumpRead(m, status, given);
  } catch (const VBError& e) {
    cause = e.Cause();
  } catch (const std::exception& e) {
    cause = QString::fromLocal8Bit(e.what());
  } catch (...) {
    cause = QStringLiteral("internal error");
  }
  *failed = true;
  return "{\"file\": " + jsonString(QString::fromUtf8(given)) + ", \"status\": " + num(status) +
         ", \"error\": " + jsonString(cause) + ", \"v1\": null, \"v2\": null, \"mpeg\": null}";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  BuildLookupTables();
  if (argc < 2) {
    std::fprintf(stderr, "usage: tagdump FILE...\n");
    return 2;
  }
  bool failed = false;
  for (int i = 1; i < argc; ++i) {
    const QByteArray given(argv[i]);
    const std::string line = dump(platform::pathFromBytes(given), given, &failed);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  // Every file has its line; one that could not be dumped whole says why
  // there, and the exit status says that some line did.
  return failed ? 1 : 0;
}
