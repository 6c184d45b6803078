#pragma once
// The six kinds of ID3v2 frame. Callers hold frames as V2Frame and reach
// every member by name whatever the kind; a member the kind lacks throws
// VBError 438 "Object doesn't support this property or method" and changes
// nothing. Test FrameHeader_FrameID() (or Kind()) before asking for
// kind-specific members:
//   COMM, USLT  -> V2LDCFrame        TextEnc Lan Descriptor Content
//   TXXX, WXXX  -> V2UserTexWebFrame TextEnc Descriptor Content
//   POPM        -> V2POPMFrame       User Rating Counter
//   W??? URLs   -> V2WebFrame        Content
//   51 text IDs -> V2TextFrame       TextEnc Content
//   all others  -> V2BinFrame        Content (the raw body)
// Texts and bodies are bytes (std::string, one char per byte, no decoding).
#include "tagmodel/FrameHeader.h"

#include <cstdint>
#include <memory>
#include <string>

class MP3File;
class TagHeader;

inline constexpr long kErrNoSuchMember = 438;

class V2Frame {
 public:
  virtual ~V2Frame() = default;

  // "text", "bin", "ldc", "web", "usertextweb" or "popm".
  virtual const char* Kind() const = 0;
  // The whole frame (header and body) for the version of objTagHeader, or
  // "" when there is nothing to write or the version is not 3 or 4.
  std::string CreateFrame(const TagHeader& objTagHeader);
  // As CreateFrame, but a stored body left in `file` (see LeftInFile) that
  // goes into the frame byte for byte is not read: only the 10-byte header
  // is returned and *bodyAt receives the body's 0-based offset in `file`
  // (else -1). A save copies such a body within the file, or leaves it where
  // it lies.
  std::string CreateFrame(const TagHeader& objTagHeader, const MP3File* file, int64_t* bodyAt);
  // As the CreateFrame above, appending to *out (the tag being made) instead
  // of returning a string of its own; the number of bytes appended.
  size_t AppendFrame(const TagHeader& objTagHeader, const MP3File* file, int64_t* bodyAt, std::string* out);

  // Kind-specific members; the base throws VBError 438.
  // Setting Content or Descriptor removes leading and trailing spaces from
  // texts; a binary body is stored as given.
  virtual std::string Content() const;
  virtual void Content(const std::string& v);
  virtual std::string Descriptor() const;
  virtual void Descriptor(const std::string& v);
  // As the setters above, but the text is stored exactly as given, blanks
  // and all: for a conversion that stores again, in another encoding, what
  // was read.
  void ContentAsIs(const std::string& v);
  void DescriptorAsIs(const std::string& v);
  virtual std::string Lan() const;
  virtual void Lan(const std::string& v);
  virtual uint8_t TextEnc() const;
  virtual void TextEnc(uint8_t v);
  virtual std::string User() const;
  virtual void User(const std::string& v);
  virtual uint8_t Rating() const;
  virtual void Rating(uint8_t v);
  virtual std::string Counter() const;
  virtual void Counter(const std::string& v);

  bool Remove() const { return remove_; }
  void Remove(bool v) { remove_ = v; }

  // Reads header and body at the current position of the open file. True
  // whenever the 10-byte header could be read; the file then stands after
  // the body (bounded by the tag's end). Every frame read keeps its body as
  // stored (a large one as its place in the file, see LeftInFile): until a
  // member is set to a different value, CreateFrame writes those bytes back
  // (a frame whose body could not be parsed or inflated has empty fields and
  // is written back only at the version it was read in).
  bool FrameHeader_GetFrame(MP3File& objMP3File, const TagHeader& objTagHeader);
  void FrameHeader_SetSize(int64_t NewSize, const TagHeader& objTagHeader) { hdr_.SetSize(NewSize, objTagHeader); }
  std::string FrameHeader_SizeAsString() const { return hdr_.SizeAsString(); }
  bool FrameHeader_NoFrame() const { return hdr_.NoFrame(); }
  bool FrameHeader_Encrypted() const { return hdr_.Encrypted(); }
  void FrameHeader_FrameID(const std::string& v) { hdr_.FrameID(v); }
  std::string FrameHeader_FrameID() const { return hdr_.FrameID(); }
  // Whether FrameHeader_FrameID() is `id`, without a copy of it.
  bool HasFrameID(const std::string& id) const { return hdr_.FrameID() == id; }
  bool FrameHeader_Compressed() const { return hdr_.Compressed(); }
  int64_t FrameHeader_Size() const { return hdr_.Size(); }
  bool FrameHeader_UnSync() const { return hdr_.UnSync(); }
  uint8_t FrameHeader_FlagByte1() const { return hdr_.FlagByte1(); }
  uint8_t FrameHeader_FlagByte2() const { return hdr_.FlagByte2(); }
  void FrameHeader_FlagByte1(uint8_t v) { hdr_.FlagByte1(v); }
  void FrameHeader_FlagByte2(uint8_t v) { hdr_.FlagByte2(v); }

  // The frame was read from a file and its body could not be taken apart.
  bool KeptRaw() const { return hasOrig_ && !parsed_; }
  // Read from a file, and no member set to a different value since.
  bool Unedited() const { return hasOrig_ && !edited_; }
  // A new frame that says what `from` (a frame read from the file) said
  // takes over its stored bytes, so that setting a frame to the text it
  // had writes nothing new. A later change of a member drops them again.
  void AdoptOriginal(const V2Frame& from);
  // The header's size pointed past the end of the tag or the file: nothing
  // of the body was read and the frame is not part of the tag.
  bool Overran() const { return overran_; }
  // A version 4 frame flagged as unsynchronised whose bytes, decoded, make
  // no frame that parses, and stored as they are, do: how it was stored
  // cannot be told, so the tag it stands in is not rewritten from it.
  bool StoredFormUnclear() const { return unclear_; }
  // Whether the body is text of some kind (never a picture or other data).
  bool HoldsText() const { return TextLike(); }

  // --- Large bodies left in the file ----------------------------------------
  // A stored body of kLeftInFile bytes or more, whose bytes in the file are
  // the body itself (no unsynchronisation, not read through a tag image), is
  // not held in memory: the frame keeps its place in the file it was read
  // from and reads it there when it is needed (Content of a binary frame, a
  // save), through that file's own open calls or its open descriptor.
  // Such a read that fails throws VBError with the cause; so does one after
  // a save rewrote the file without carrying the body over (ID3V2::Saved).
  static constexpr int64_t kLeftInFile = 4096;
  bool LeftInFile() const { return left_ != nullptr; }
  // Whether the body left in the file lies in `f`.
  bool LeftIn(const MP3File& f) const;
  // Where the last CreateFrame put the stored body, byte for byte, in what
  // it returned (after the 10-byte header), or -1.
  int64_t StoredBodyWrittenAt() const { return wroteStored_ ? 10 : -1; }
  // The last CreateFrame, with unsynchronisation on, wrote a version 4 body
  // as it was read although unsynchronisation would have changed it (a body
  // that does not parse as its kind): a tag holding it must not say that
  // all its frames are unsynchronised.
  bool WrittenOutsideUnsync() const { return outsideUnsync_; }
  // The last CreateFrame wrote a version 4 body as it was stored,
  // unsynchronised by the tag's flag alone: where the tag written does not
  // flag every frame as unsynchronised, the frame's own flag must say so.
  bool WrittenByTagUnsync() const { return wroteByTagUnsync_; }
  // The body left in the file is read into memory (throws when it cannot be).
  void HoldStoredBody();
  // Where the body left in `f` lies by the place last noted (0-based), and
  // its length; false for none, or one a save of `f` since lost track of.
  bool StoredBodyPlace(const MP3File& f, int64_t* at, int64_t* len) const;
  // Another save of the same file (through another name) carried the body
  // to the 0-based offset, after the header `head` it wrote there.
  void StoredBodyFound(int64_t offset, uint32_t rewrites, std::string head) {
    if (!left_) return;
    left_->at = offset;
    left_->rewrites = rewrites;
    left_->head = std::move(head);
    left_->checked = 0;
  }
  // A save wrote the stored body at the 0-based offset of the same file.
  void StoredBodyMovedTo(int64_t offset, uint32_t rewrites) {
    if (!left_) return;
    left_->at = offset;
    left_->rewrites = rewrites;
    left_->head = left_->made;
    left_->checked = 0;
  }

 protected:
  // Appends the 10-byte frame header followed by the body; the bytes appended.
  size_t appendWithHeader(uint8_t flagByte2, const std::string& body, std::string* out);
  // Minimum body length below which the body is not read.
  virtual int64_t MinBody() const { return 1; }
  // Takes the (resynchronised, inflated) body apart; false when it cannot.
  virtual bool Parse(const std::string& body) = 0;
  // A kind whose content is the stored body itself takes it as it is (read
  // or not) and returns true; the others return false and are parsed.
  virtual bool TakeStoredBody() { return false; }
  // Whether the body Body() makes is the stored body, byte for byte.
  virtual bool BodyIsStored() const { return false; }
  // The body as stored, from memory or from the file; its length.
  std::string storedBody() const;
  // The body left in the file (nothing but the check of the header before
  // it when `withBody` is false); throws VBError when the file no longer
  // holds it where it was noted.
  std::string leftBytes(bool withBody) const;
  int64_t storedSize() const { return left_ ? left_->len : static_cast<int64_t>(orig_.size()); }
  virtual void Clear() = 0;
  // Body to write (without terminator), or false when nothing is written;
  // with `force` (a frame read from the file) the body is made even when
  // its fields are empty.
  virtual bool Body(uint8_t version, std::string* body, bool force) = 0;
  // Whether version 4 appends a terminator after the body.
  virtual bool TextLike() const { return false; }
  // The terminator of the frame's last text: "" (no text), NUL, or 00 00
  // for UTF-16 (encodings 1 and 2).
  virtual std::string Terminator() const { return std::string(); }
  void edited() { edited_ = true; }
  // Setters call this: true (and the frame marked edited) when the value
  // changes.
  template <typename T>
  bool change(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    edited_ = true;
    return true;
  }
  // The frame's text encoding for trimming: UTF-16 texts are trimmed by
  // characters, not bytes (a 0x20 byte is half of many characters).
  virtual uint8_t trimEncoding() const { return 0; }
  std::string trimText(const std::string& s) const;
  void fixPlainSize(MP3File& f, const TagHeader& tagHeader, int64_t start);
  static std::string trimSpaces(const std::string& s);
  [[noreturn]] static void noMember(const char* name);

  FrameHeader hdr_;
  bool remove_ = false;
  // The body as stored in the file (without the unsynchronisation of a
  // version 4 frame or tag, still compressed, with any data length
  // indicator), its second flag byte and the tag version it was read in.
  bool hasOrig_ = false;
  bool parsed_ = false;
  bool edited_ = false;
  uint8_t origFlags2_ = 0;
  uint8_t origVersion_ = 0;
  bool overran_ = false;
  // orig_ is a version 4 body whose unsynchronisation was taken out (it
  // differs from the bytes stored), and how it was stored cannot be told.
  bool resynced_ = false;
  bool unclear_ = false;
  // Where orig_ was decoded from a version 4 body stored unsynchronised:
  // the body as it was stored. Held apart, as Left is: few frames have one.
  std::unique_ptr<std::string> unsyncStored_;
  // The unsynchronisation of unsyncStored_ was the tag's, not the frame's.
  bool byTagUnsync_ = false;
  bool wroteByTagUnsync_ = false;
  // The length a compressed version 4 body inflated to (-1: not inflated).
  int64_t inflated_ = -1;
  bool asIs_ = false;  // a setter stores its text untrimmed (ContentAsIs)
  bool wroteStored_ = false;  // the last CreateFrame wrote the stored body as it is
  bool outsideUnsync_ = false;
  std::string orig_;
  // A stored body left in the file: the file, its 0-based offset and its
  // length (none: the body is in orig_). Held apart, so that the many
  // frames kept in memory pay one pointer for it.
  struct Left {
    std::weak_ptr<MP3File> src;
    int64_t at = 0;
    int64_t len = 0;
    uint32_t rewrites = 0;  // the file's count of rewrites the place is true for
    // The frame header before the body, as it lies in the file (ID, size
    // and flags as read, or as the last save wrote them): checked before
    // the body is read, so that a file changed behind the program's back
    // never lends its bytes to the frame.
    std::string head;
    // The header the last CreateFrame made for this body, taken over when
    // a save places the body.
    std::string made;
    // The file's Epoch when the header was last found in place under its
    // lock (0: not since it was noted).
    uint64_t checked = 0;
  };
  std::unique_ptr<Left> left_;
};

class V2TextFrame : public V2Frame {
 public:
  const char* Kind() const override { return "text"; }
  using V2Frame::Content;
  std::string Content() const override { return content_; }
  void Content(const std::string& v) override;
  uint8_t TextEnc() const override { return textEnc_; }
  void TextEnc(uint8_t v) override { change(textEnc_, v); }

 protected:
  int64_t MinBody() const override { return 2; }
  bool Parse(const std::string& body) override;
  void Clear() override;
  bool Body(uint8_t version, std::string* body, bool force) override;
  bool TextLike() const override { return true; }
  std::string Terminator() const override;
  uint8_t trimEncoding() const override { return textEnc_; }

 private:
  uint8_t textEnc_ = 0;
  std::string content_;
};

class V2BinFrame : public V2Frame {
 public:
  const char* Kind() const override { return "bin"; }
  // Read from the file when the body was left there.
  std::string Content() const override { return contentIsBody_ ? storedBody() : content_; }
  void Content(const std::string& v) override;

 protected:
  bool Parse(const std::string& body) override;
  bool TakeStoredBody() override;
  bool BodyIsStored() const override { return contentIsBody_; }
  void Clear() override { content_.clear(); contentIsBody_ = false; }
  bool Body(uint8_t version, std::string* body, bool force) override;

 private:
  // The content is the stored body, held once (in memory or in the file).
  bool contentIsBody_ = false;
  std::string content_;
};

class V2LDCFrame : public V2Frame {
 public:
  const char* Kind() const override { return "ldc"; }
  uint8_t TextEnc() const override { return textEnc_; }
  void TextEnc(uint8_t v) override { change(textEnc_, v); }
  std::string Lan() const override { return lan_; }
  void Lan(const std::string& v) override { change(lan_, v); }
  std::string Content() const override { return content_; }
  void Content(const std::string& v) override;
  std::string Descriptor() const override { return descriptor_; }
  void Descriptor(const std::string& v) override;

 protected:
  int64_t MinBody() const override { return 6; }
  bool Parse(const std::string& body) override;
  void Clear() override;
  bool Body(uint8_t version, std::string* body, bool force) override;
  bool TextLike() const override { return true; }
  std::string Terminator() const override;
  uint8_t trimEncoding() const override { return textEnc_; }

 private:
  uint8_t textEnc_ = 0;
  std::string lan_, descriptor_, content_;
};

class V2WebFrame : public V2Frame {
 public:
  const char* Kind() const override { return "web"; }
  std::string Content() const override { return content_; }
  void Content(const std::string& v) override;

 protected:
  bool Parse(const std::string& body) override;
  void Clear() override { content_.clear(); }
  bool Body(uint8_t version, std::string* body, bool force) override;
  bool TextLike() const override { return true; }
  std::string Terminator() const override;

 private:
  std::string content_;
};

class V2UserTexWebFrame : public V2Frame {
 public:
  const char* Kind() const override { return "usertextweb"; }
  uint8_t TextEnc() const override { return textEnc_; }
  void TextEnc(uint8_t v) override { change(textEnc_, v); }
  std::string Content() const override { return content_; }
  void Content(const std::string& v) override;
  std::string Descriptor() const override { return descriptor_; }
  void Descriptor(const std::string& v) override;

 protected:
  int64_t MinBody() const override { return 2; }
  bool Parse(const std::string& body) override;
  void Clear() override;
  bool Body(uint8_t version, std::string* body, bool force) override;
  bool TextLike() const override { return true; }
  std::string Terminator() const override;
  uint8_t trimEncoding() const override { return textEnc_; }

 private:
  uint8_t textEnc_ = 0;
  std::string descriptor_, content_;
};

class V2POPMFrame : public V2Frame {
 public:
  const char* Kind() const override { return "popm"; }
  std::string User() const override { return user_; }
  void User(const std::string& v) override { change(user_, v); }
  uint8_t Rating() const override { return rating_; }
  void Rating(uint8_t v) override { change(rating_, v); }
  std::string Counter() const override { return counter_; }
  void Counter(const std::string& v) override { change(counter_, v); }

 protected:
  bool Parse(const std::string& body) override;
  void Clear() override;
  bool Body(uint8_t version, std::string* body, bool force) override;

 private:
  std::string user_;
  uint8_t rating_ = 0;
  std::string counter_;
};

// A new, empty frame of the kind the tag reader chooses for `id` (the ID is
// not set on it): text, web, LDC, user text/web, POPM, else binary.
std::shared_ptr<V2Frame> NewFrameForID(const std::string& id);
