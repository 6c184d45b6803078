#pragma once
// Tags built byte by byte that a reader stops in before their end, or whose
// unsynchronisation, data-length indicator or header size a save once
// misread: each is either refused by every save (the file left byte for
// byte) or saved with every frame that stood in it, as mutagen and a scan of
// the old bytes see them. Shared by the saves through the tag model, the mass
// update and the main window.
#include "tagmodel/TagHeader.h"
#include "tests/tagmodel/tagtest.h"

#include <string>
#include <vector>

namespace tagtest {

struct DamagedFixture {
  const char* name;
  std::string file;
  bool refused;  // every save that rewrites the tag refuses
  bool unsync = false;  // saved with unsynchronisation on
  // Its header tells no end of the tag: no save writes the file, not even
  // to remove the tag, and the cause offers no way out.
  bool headerDamaged = false;
  // The same tag with a header other programs read (a syncsafe size), for
  // their view of the file before a save; empty: the file itself.
  std::string reference = {};
};

inline std::string hexBytes(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return out;
}

// `audio`: MPEG audio to follow each tag.
inline std::vector<DamagedFixture> damagedFixtures(const std::string& audio) {
  std::vector<DamagedFixture> out;
  const std::string latin = std::string("\0", 1);
  auto txt = [&](const std::string& s) { return latin + s; };
  // A picture whose data holds FF 00 pairs and no FF followed by E0 or more.
  std::string picData;
  for (int i = 0; i < 100; ++i) picData += bytes({0x10 + (i % 40), 0xFF, 0x00, i, 0x7F, 0xFF, 0x12});
  const std::string png = std::string("\0image/png\0\3\0", 13) + picData;
  std::string random600;
  for (int i = 0; i < 600; ++i) random600 += static_cast<char>((i * 73 + 11) % 251);
  const std::string apic600 = std::string("\0image/jpeg\0\3\0", 14) + random600;
  const std::string comm = std::string("\0eng\0a comment", 14);
  {
    // A PRIV whose size is 10 bytes too large swallows the next frame's
    // header; the bytes it stops at are no frame header.
    std::string priv = frame3("PRIV", std::string("owner\0", 6) + "private", 0, 0);
    priv.replace(4, 4, be32(13 + 10));
    const std::string body = frame3("TIT2", txt("Title")) + priv + frame3("COMM", comm) + frame3("APIC", apic600) +
                             frame3("TPE1", txt("Artist")) + std::string(50, '\0');
    out.push_back({"v2.3 PRIV ten bytes too large before a picture", tag(3, 0, body) + audio, true});
  }
  {
    // A byte put into a v2.4 frame of UTF-16BE text, the tag's size kept:
    // the frames after it are read from one byte too early.
    const std::string utf16be = std::string("\x02\0A\0r\0t\0i\0s\0t", 13);
    std::string body = frame4("TIT2", txt("Title")) + frame4("TPE1", utf16be) + frame4("COMM", comm) +
                       frame4("POPM", std::string("rated@x\0\x80\0\0\0\x07", 12)) + frame4("PCNT", be32(42)) +
                       frame4("GEOB", std::string("\0application/octet-stream\0a.bin\0object\0", 40) + "0123456789") +
                       std::string(30, '\0');
    body.insert(10 + 6 + 10 + 5, 1, 'x');  // into the artist's text
    body.pop_back();
    out.push_back({"v2.4 byte put into a frame before four others", tag(4, 0, body) + audio, true});
  }
  {
    // The tag's size cut so that the last frame's header runs across its end.
    const std::string frames = frame3("TIT2", txt("Title")) + frame3("TALB", txt("Album"));
    const std::string last = frame3("TPE1", txt("Artist"));
    out.push_back({"v2.3 frame header across the tag's end", tag(3, 0, frames + last.substr(0, 6)) + last.substr(6) + audio,
                   true});
  }
  {
    // Zeros over one frame's header, whole frames after it.
    const std::string body = frame3("TIT2", txt("Title")) + std::string(10, '\0') + txt("lost comment body") +
                             frame3("APIC", apic600) + frame3("TPE1", txt("Artist")) + std::string(40, '\0');
    out.push_back({"v2.3 zeros over a frame header before whole frames", tag(3, 0, body) + audio, true});
  }
  {
    // A v2.4 tag flagged unsynchronised whose picture is stored plain: FF E0
    // can never stand in unsynchronised bytes.
    out.push_back({"v2.4 flagged unsynchronised, picture stored plain",
                   hexBytes("4944330400800000006254495432000000040000006f6c64415049430000003a000000696d6167652f6a7065"
                            "67000300ffd8ffe0ff00ff0012fffb90000102030405060708090a0b0c0d0e0f101112131415161718191a"
                            "1b1c1d1e1f54504531000000060000006166746572") +
                       audio,
                   false});
  }
  {
    // A frame of its own flagged unsynchronised, stored plain (FF D8 FF E0),
    // among plain ones.
    std::string jpeg = std::string("\0image/jpeg\0\3\0", 14) + bytes({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0x00, 0xFF, 0x00}) +
                       picData + bytes({0xFF, 0xD9});
    const std::string body = frame4("TIT2", txt("Title")) + frame4("APIC", jpeg, 0, 0x02) + frame4("TALB", txt("Album")) +
                             std::string(20, '\0');
    out.push_back({"v2.4 frame flagged unsynchronised, stored plain", tag(4, 0, body) + audio, false});
  }
  {
    // Flagged unsynchronised, no byte that unsynchronisation never leaves,
    // and a comment whose description ends in FF before its terminator:
    // decoded, it has no terminator; stored, it has.
    const std::string c = std::string("\0eng", 4) + "ab" + bytes({0xFF, 0x00}) + "text";
    const std::string body = frame4("TIT2", txt("Title")) + frame4("COMM", c, 0, 0x02) + frame4("TALB", txt("Album")) +
                             std::string(20, '\0');
    out.push_back({"v2.4 unsynchronised or not cannot be told", tag(4, 0, body) + audio, true});
  }
  {
    // An unsynchronised picture with a data-length indicator FF 00 04 1E
    // (neither syncsafe nor its length), and one whose indicator is right.
    const std::string stored = UnsyncBytes(png);
    const std::string bad = bytes({0xFF, 0x00, 0x04, 0x1E}) + stored;
    const std::string good = syncsafe(static_cast<uint32_t>(png.size())) + stored;
    const std::string body = frame4("TIT2", txt("Title")) + frame4("APIC", bad, 0, 0x03) +
                             frame4("TALB", txt("Album")) + std::string(20, '\0');
    out.push_back({"v2.4 data-length indicator FF 00 before unsynchronised bytes", tag(4, 0, body) + audio, false});
    std::string geob = std::string("\0application/octet-stream\0a.bin\0object\0", 40) + picData;
    const std::string body2 = frame4("TIT2", txt("Title")) + frame4("APIC", good, 0, 0x03) +
                              frame4("GEOB", syncsafe(static_cast<uint32_t>(geob.size())) + UnsyncBytes(geob), 0, 0x03) +
                              std::string(20, '\0');
    out.push_back({"v2.4 unsynchronised frames with data-length indicators", tag(4, 0, body2) + audio, false});
  }
  {
    // A v2.4 PRIV whose size byte 0B became 8B (no syncsafe byte): read
    // whole, the PRIV swallows the comment and the artist after it, which
    // other readers, masking the bit, find.
    std::string priv = frame4("PRIV", std::string("owner\0", 6) + "12345", 0, 0);
    priv[7] = '\x8B';
    const std::string body = frame4("TIT2", txt("Title")) + priv + frame4("COMM", comm) + frame4("TPE1", txt("Artist")) +
                             std::string(200, '\0');
    out.push_back({"v2.4 binary frame size byte with its top bit set", tag(4, 0, body) + audio, true});
    // Every size stored as a plain 8-bit number, as some players write v2.4
    // tags: the frames chain to the padding, and the tag saves.
    const std::string plain = frame3("TIT2", txt("Title")) + frame3("PRIV", std::string("owner\0", 6) + random600.substr(0, 194)) +
                              frame3("COMM", comm) + frame3("TPE1", txt("Artist")) + std::string(40, '\0');
    out.push_back({"v2.4 every size a plain 8-bit number", tag(4, 0, plain) + audio, false});
    // The same with an empty frame of no well-formed identifier after the
    // others: the frames read still chain by their plain sizes.
    const std::string odd = plain.substr(0, plain.size() - 40) + bytes({0xFF, 0, 0, 0}) + be32(0) + bytes({0, 0}) +
                            std::string(30, '\0');
    out.push_back({"v2.4 every size a plain 8-bit number, an empty odd frame last", tag(4, 0, odd) + audio, false});
  }
  {
    // A v2.3 extended header whose flags hold FF, saved unsynchronised:
    // escaped within the header, which other readers take as it lies, the
    // FF 00 would move every frame after it by a byte.
    const std::string ext = be32(10) + bytes({0x80, 0xFF}) + be32(40) + be32(0);
    const std::string body = ext + frame3("TIT2", txt("Title")) + frame3("APIC", apic600) + frame3("COMM", comm) +
                             frame3("TPE1", txt("Artist")) + std::string(40, '\0');
    out.push_back({"v2.3 extended header holding FF, saved unsynchronised", tag(3, 0x40, body) + audio, false, true});
  }
  {
    // Frames whose bodies do not parse as their kind, saved unsynchronised:
    // a WXXX of UTF-16 whose description has no terminator (a byte pair
    // 00 FF, 00 74 where 00 00 would be) and a comment whose language ends
    // in FF before FE, with no description. Each escape FF 00 -> FF 00 00,
    // FF FE -> FF 00 FE would make them parse as stored.
    const std::string wxxx = std::string("\x02\x04\x1f\x04\x40\x00\xff\x00\x74", 9) + "tp://example.org/";
    const std::string c = std::string("\0en", 3) + bytes({0xFF, 0xFE}) + "a comment";
    const std::string body = frame4("TIT2", txt("Title")) + frame4("WXXX", wxxx) + frame4("COMM", c) +
                             frame4("TPE1", txt("Artist")) + std::string(30, '\0');
    out.push_back({"v2.4 frames that do not parse, saved unsynchronised", tag(4, 0, body) + audio, false, true});
  }
  {
    // A POPM whose size swallows the header and most of a UTF-16 comment
    // after it, ending three bytes before the comment's end: those bytes
    // are zeros (the text's terminator), and so is the padding after them.
    const std::string popm = std::string("rated@x\0\x80", 9) + be32(7);
    const std::string c = std::string("\x01eng\xff\xfe", 6) + std::string("d\0\0\0", 4) +
                          std::string("\xff\xfe", 2) + std::string("a long comment that the POPM swallows", 37) +
                          std::string(1, '\0') + std::string(2, '\0');
    std::string swallowing = frame4("POPM", popm);
    swallowing.replace(4, 4, syncsafe(static_cast<uint32_t>(popm.size() + 10 + c.size() - 3)));
    const std::string body = frame4("TIT2", txt("Title")) + frame4("TPE1", txt("Artist")) + swallowing +
                             frame4("COMM", c) + std::string(40, '\0');
    out.push_back({"v2.4 POPM swallowing a comment whose end lies in padding", tag(4, 0, body) + audio, true, true});
  }
  {
    // A frame of no well-formed identifier whose size has a top bit set
    // (80 00 00 05): read whole, it runs past the tag; other readers drop
    // the bit and read on, to a comment whose size (00 00 80 0E) has one
    // too.
    std::string odd = frame4("ab12", "hello");
    odd.replace(4, 4, bytes({0x80, 0, 0, 5}));
    std::string cm = frame4("COMM", comm);
    cm.replace(4, 4, bytes({0, 0, 0x80, 0x0E}));
    const std::string body = frame4("TIT2", txt("Title")) + odd + cm + std::string(40, '\0');
    out.push_back({"v2.4 frame size with its top bit set before a comment", tag(4, 0, body) + audio, true});
  }
  {
    // One v2.4 frame size stored as a plain number (01 31, 305 bytes)
    // among syncsafe ones: read syncsafe (177) it ends in its own text,
    // and other readers, going by the whole tag, take it so.
    const std::string longTitle = txt(std::string(199, 't'));
    const std::string longComm = std::string("\0eng\0", 5) + std::string(300, 'w');
    std::string cm = frame4("COMM", longComm);
    cm.replace(4, 4, be32(305));
    const std::string body = frame4("TIT2", longTitle) + cm + frame4("TPE1", txt("Artist")) + std::string(40, '\0');
    out.push_back({"v2.4 one frame size a plain number among syncsafe ones", tag(4, 0, body) + audio, true});
  }
  {
    // A PRIV whose size bytes 00 00 01 C0 read as a plain number (448)
    // lead to padding; with the top bit dropped (192) they lead to four
    // bytes of no frame with a size of 0 and then zeros, where other
    // readers, counting over the whole tag, stop as at padding.
    std::string data(448, 'Z');
    data.replace(192, 26, std::string("\x90\x64", 2) + std::string(24, '\0'));
    data.replace(320, 10, bytes({0xCC, 0xCC, 0xD3, 0xD3, 0xD3, 0xD9, 0xD9, 0xE0, 0xE0, 0xE0}));
    std::string priv = frame4("PRIV", data);
    priv.replace(4, 4, bytes({0, 0, 0x01, 0xC0}));
    const std::string body = frame4("TIT2", txt("Title")) + priv + std::string(60, '\0');
    out.push_back({"v2.4 plain size where other readers take it with its top bit dropped", tag(4, 0, body) + audio,
                   true});
  }
  {
    // A tag header whose size is no syncsafe number (a size byte with bit 7
    // set): 00 00 23 8A, as some programs write a plain size, bounds a whole
    // v2.3 tag of a title, an artist, an album and a picture, and its v2.4
    // twin; read so, the frames line up to the tag's end and the tags save.
    // Other programs, the size taken with its top bits dropped, end it
    // within the picture; they read the frames from the same tag with a
    // syncsafe size.
    auto headerSize = [](const std::string& t, const std::string& size) { return t.substr(0, 6) + size + t.substr(10); };
    std::string picture;
    for (int i = 0; i < 8985; ++i) picture += static_cast<char>((i * 73 + 11) % 251);
    const std::string jpegPicture = std::string("\0image/jpeg\0\3\0", 14) + picture;
    const std::string body3 = frame3("TIT2", txt("Title")) + frame3("TPE1", txt("Artist")) + frame3("TALB", txt("Album")) +
                              frame3("APIC", jpegPicture) + std::string(40, '\0');
    const std::string body4 = frame4("TIT2", txt("Title")) + frame4("TPE1", txt("Artist")) + frame4("TALB", txt("Album")) +
                              frame4("APIC", jpegPicture) + std::string(40, '\0');
    const std::string plain = bytes({0, 0, 0x23, 0x8A});
    for (const auto& [version, body] : {std::pair<int, std::string>{3, body3}, {4, body4}}) {
      const std::string whole = tag(version, 0, body) + audio;
      const bool v3 = version == 3;
      out.push_back({v3 ? "v2.3 header size a plain number" : "v2.4 header size a plain number",
                     headerSize(whole, plain), false, false, false, whole});
    }
    // The same tags whose size read as a plain number does not line up: a
    // size byte whose bit 7 was set runs the v2.3 tag into the audio
    // (00 00 47 8A), and 00 00 22 8A ends the v2.4 tag within the picture.
    // Such a header tells no end: nothing may be written before it, from
    // it, or cut at either reading of its size.
    out.push_back({"v2.3 header size byte with bit 7 set, read plain into the audio",
                   headerSize(tag(3, 0, body3), bytes({0, 0, 0x47, 0x8A})) + audio, true, false, true});
    out.push_back({"v2.4 header size byte with bit 7 set, read plain within the picture",
                   headerSize(tag(4, 0, body4), bytes({0, 0, 0x22, 0x8A})) + audio, true, false, true});
    // Flagged unsynchronised as well: no resynchronised reading makes it a tag.
    out.push_back({"v2.3 flagged unsynchronised, header size byte with bit 7 set",
                   headerSize(tag(3, 0x80, body3), bytes({0, 0, 0x47, 0x8A})) + audio, true, false, true});
  }
  return out;
}

}  // namespace tagtest
