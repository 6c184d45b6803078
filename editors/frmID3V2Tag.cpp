// The ID3v2 editor: showing a tag in the fields and storing the fields as frames.
#include "tagfields/FrameMakers.h"
#include "tagfields/ID3V2Fields.h"
#include "tagfields/Languages.h"
#include "editors/frmID3V2.h"
#include "mainwindow/EditorSupport.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/vberror.h"
#include "platform/pathbytes.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

using commentrows::CommentRow;

namespace {

constexpr int kFrameRole = Qt::UserRole;  // comment rows: index of the frame shown; rating/other rows: position

// A frame of a damaged tag reports itself by this error number (a text
// operation given an impossible position or length).
constexpr long kErrInvalidArgument = 5;

const char* const kTextBoxes[] = {"TPE1", "TPE2", "TPE3", "TPE4", "TIT1", "TIT2", "TIT3", "TALB",
                                  "TBPM", "TCOM", "TCOP", "TDAT", "TRDA", "TENC", "TEXT", "TIME",
                                  "TOAL", "TOFN", "TOLY", "TOPE", "TORY", "TOWN", "TPUB",
                                  "WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB"};

// Longest text of a raw frame body the support list shows.
constexpr qsizetype kMaxShownBody = 1024;

}  // namespace

MP3* frmID3V2::currentFile() const { return ObjectAt(CurrentPosition()); }

uint8_t frmID3V2::currentVersion() const {
  MP3* m = currentFile();
  if (!m) return 3;
  const uint8_t v = m->TagHeader_Version();
  if (v == 3 || v == 4) return v;
  return static_cast<uint8_t>(NewTagVersion());
}

// ---------------------------------------------------------------------------
// Showing
// ---------------------------------------------------------------------------

void frmID3V2::ShowV2Tag() {
  const ListItem row = CurrentRow();
  SendReport(row.IsValid() ? row.Tag() : QString());
  MP3* m = currentFile();
  readOnly_ = false;
  if (!m) {
    takeSnapshot();
    applyReadOnly();
    return;
  }
  SelectedFile->setText(platform::pathForDisplay(m->MP3File_FileName()));

  const uint8_t version = m->TagHeader_Version();
  // A v2.2 tag, or one whose frames were not read, cannot be written back:
  // whatever the user typed would be silently lost. Nor one read only in
  // part: the save refuses it, and the fields show only what was reached, so
  // they are no source for the ID3v1 tag either.
  const bool readInPart = m->V2TagReadInPart();
  readOnly_ = readInPart || m->V2Tag.Locked() || (version != 0 && version != 3 && version != 4);

  auto box = [this](const std::string& id) -> QLineEdit* {
    return findChild<QLineEdit*>(QString::fromStdString(id));
  };
  bool stopped = false;
  const int count = m->V2Tag.Count();
  for (int n = 1; n <= count && !stopped; ++n) {
    try {
      std::shared_ptr<V2Frame> fp = m->V2Tag.ItemPtr(n);
      V2Frame& f = *fp;
      const std::string id = f.FrameHeader_FrameID();
      auto text = [&f] { return id3text::FrameText(f); };
      auto shown = [&f] { return id3text::ShownText(id3text::FrameText(f)); };
      if (id == "TPE1" || id == "TPE2" || id == "TPE3" || id == "TPE4" || id == "TIT1" || id == "TIT2" ||
          id == "TIT3" || id == "TALB") {
        box(id)->setText(shown());
      } else if (id == "TRCK" || id == "TPOS") {
        const auto parts = v2fields::SplitSlash(shown());
        QLineEdit* number = id == "TRCK" ? TRCK : TPOS;
        QLineEdit* total = id == "TRCK" ? TRCKTotal : TPOSTotal;
        number->setText(parts.before);
        if (parts.hasSlash) total->setText(parts.after);
      } else if (id == "TMED") {
        TMED->setEditText(shown());
      } else if (id == "TYER") {
        TYER->setText(shown());
      } else if (id == "TCON") {
        // Each reference to the ID3v1 table shows as its genre's name.
        const QStringList genres = v2fields::GenresShown(text());
        if (SingleCOMMSetting) {
          TCONSingle->setEditText(genres.value(0));
        } else {
          GenreList->addItems(genres);
        }
      } else if (id == "COMM") {
        const CommentRow r = commentrows::RowOfFrame(f);
        if (SingleCOMMSetting) {
          if (Comment->text().isEmpty()) {
            Comment->setText(r.comment);
            Descriptor->setText(r.descriptor);
            // Not a code of the list: no entry is shown, and the frame keeps
            // its own code unless another language is picked.
            Language->setCurrentIndex(languages::IndexOfCode(r.language, Qt::CaseSensitive));
            singleCommFrame_ = fp;
          }
        } else {
          // A code the list does not have is shown as it is: the row stands
          // for that frame, and an edit keeps the code unless another one is picked.
          const CommentRow& shownRow = r;
          auto* item = new QTreeWidgetItem(COMMList);
          item->setText(0, shownRow.descriptor);
          item->setText(1, shownRow.language);
          item->setText(2, shownRow.comment);
          item->setData(0, kFrameRole, static_cast<int>(commFrames_.size()));
          commFrames_.push_back(fp);
          commShown_.push_back(shownRow);
        }
      } else if (id == "WCOM") {
        CommInfoList->addItem(text());
      } else if (id == "WCOP" || id == "WOAF" || id == "WOAR" || id == "WOAS" || id == "WORS" || id == "WPAY" ||
                 id == "WPUB") {
        box(id)->setText(text());
      } else if (id == "POPM") {
        auto* item = new QTreeWidgetItem(POPMList);
        item->setText(0, id3text::FromLatin1(f.User()));
        item->setText(1, QString::number(f.Rating()));
        item->setText(2, id3text::CounterShown(f.Counter()));
        item->setCheckState(0, Qt::Checked);
        item->setData(0, kFrameRole, n);
      } else if (id == "TBPM" || id == "TCOM" || id == "TCOP" || id == "TDAT" || id == "TRDA" || id == "TENC" ||
                 id == "TEXT" || id == "TIME" || id == "TOAL" || id == "TOFN" || id == "TOLY" || id == "TOPE" ||
                 id == "TORY" || id == "TOWN" || id == "TPUB") {
        box(id)->setText(shown());
      } else if (id == "TDOR") {
        TORY->setText(shown().left(4));
      } else if (id == "TDRC") {
        const auto t = v2fields::SplitRecordingTime(shown());
        TYER->setText(t.year);
        if (t.hasDate) TDAT->setText(t.ddmm);
        if (t.hasTime) TIME->setText(t.hhmm);
      } else {
        auto* item = new QTreeWidgetItem(SupportList);
        item->setText(0, QString::fromLatin1(id.data(), static_cast<qsizetype>(id.size())));
        QString c = std::string(f.Kind()) == "popm" ? QString() : id3text::ShownText(text());
        if (c.size() > kMaxShownBody) c.truncate(kMaxShownBody);
        item->setText(1, c);
        item->setCheckState(0, Qt::Checked);
        item->setData(0, kFrameRole, n);
      }
    } catch (const VBError& e) {
      if (e.Number() == kErrInvalidArgument) {
        Answer = ShowMsg(QStringLiteral("Error while reading the ID3V2-TAG! Perhaps a frame has a wrong size.") +
                             QChar(13) + QStringLiteral("ID3V2-TAG cannot be read, but is put into the ID3V2-TAG Rest."),
                         48, QStringLiteral("ID3V2-TAG Error!"));
        stopped = true;
      }
    } catch (...) {
    }
  }
  if (!stopped && COMMList->topLevelItemCount() > 0) {
    COMMList->setCurrentItem(COMMList->topLevelItem(0));
    COMMList->topLevelItem(0)->setSelected(true);
  }
  // What the fields show now is what the store leaves alone.
  takeSnapshot();
  applyReadOnly();
  if (readOnly_) {
    Answer = ShowMsg(QStringLiteral("The ID3V2-TAG of this file cannot be changed here (it is a version 2.2 tag, or "
                                    "it could not be read). It is shown read-only: nothing you enter is stored.") +
                         (readInPart ? QChar(13) + m->DamagedV2TagReason() : QString()) + QChar(13) +
                         QStringLiteral("File: ") + platform::pathForDisplay(m->MP3File_FileName()),
                     64, QStringLiteral("ID3V2-TAG read-only"));
  }
}

void frmID3V2::takeSnapshot() {
  shown_.clear();
  for (const char* name : kTextBoxes) shown_.insert(QString::fromLatin1(name), shownText(name));
  for (const char* name : {"TRCK", "TRCKTotal", "TPOS", "TPOSTotal", "TYER", "Comment", "Descriptor"})
    shown_.insert(QString::fromLatin1(name), shownText(name));
  shown_.insert(QStringLiteral("TMED"), TMED->currentText());
  shown_.insert(QStringLiteral("TCONSingle"), TCONSingle->currentText());
  shown_.insert(QStringLiteral("Language"), QString::number(Language->currentIndex()));
  shownGenres_.clear();
  for (int i = 0; i < GenreList->count(); ++i) shownGenres_ << GenreList->item(i)->text();
  shownCommInfo_.clear();
  for (int i = 0; i < CommInfoList->count(); ++i) shownCommInfo_ << CommInfoList->item(i)->text();
}

QString frmID3V2::shownText(const char* field) const {
  if (auto* e = findChild<QLineEdit*>(QString::fromLatin1(field))) return e->text();
  return QString();
}

bool frmID3V2::unchanged(const char* field) const {
  const QString name = QString::fromLatin1(field);
  QString now;
  if (name == QLatin1String("TMED")) now = TMED->currentText();
  else if (name == QLatin1String("TCONSingle")) now = TCONSingle->currentText();
  else if (name == QLatin1String("Language")) now = QString::number(Language->currentIndex());
  else now = shownText(field);
  return shown_.value(name) == now;
}

void frmID3V2::applyReadOnly() {
  const bool editable = !readOnly_;
  for (QLineEdit* e : findChildren<QLineEdit*>()) {
    if (e == SelectedFile || e->parent() == Format || e->parent() == TCON || e->parent() == TCONSingle ||
        e->parent() == TMED)
      continue;
    e->setReadOnly(!editable);
  }
  for (QComboBox* c : {TMED, TCONSingle, TCON, Language}) c->setEnabled(editable);
  // The export too: the fields of an unread tag are empty and would wipe the ID3v1 tag.
  for (QWidget* w : std::initializer_list<QWidget*>{btnGet, btnImport, btnExport, btnAddCOMM, btnEditCOMM, btnRemoveCOMM,
                                                    btnCOMMStandard, btnAddGL, btnRemoveGL, btnStandard, btnAddCL,
                                                    btnRemoveCL, GenreList, CommInfoList, POPMList, SupportList})
    w->setEnabled(editable);
  for (QPushButton* b : ID3V1) b->setEnabled(editable);
}

void frmID3V2::ClearV2Fields() {
  for (QLineEdit* e : {SelectedFile, TPE1, TPE2, TPE3, TPE4, TIT1, TIT2, TPUB, TBPM, TCOM, TCOP, TDAT, TRDA, TENC,
                       TEXT, TIME, TOAL, TOFN, TOLY, TOPE, TORY, TOWN, TIT3, TALB, TRCK, TPOS})
    e->setText(QString());
  TMED->setEditText(QString());
  for (QLineEdit* e : {TYER, WCOP, WOAF, WOAR, WOAS, WORS, WPAY, WPUB, TRCKTotal, TPOSTotal, Comment, Descriptor})
    e->setText(QString());
  TCONSingle->setEditText(QString());
  CommInfoList->clear();
  GenreList->clear();
  POPMList->clear();
  COMMList->clear();
  SupportList->clear();
  commFrames_.clear();
  commShown_.clear();
  singleCommFrame_.reset();
}

// ---------------------------------------------------------------------------
// Storing
// ---------------------------------------------------------------------------

void frmID3V2::StoreV2Tag() {
  if (readOnly_ || storing_) return;
  MP3* m = currentFile();
  if (!m) return;
  storing_ = true;
  try {
    storeFields(*m);
  } catch (...) {
  }
  CommentRemoved = false;
  storing_ = false;
}

void frmID3V2::storeFields(MP3& m) {
  ::ID3V2& tag = m.V2Tag;
  const uint8_t v = m.TagHeader_Version();
  const int dateVersion = v2fields::DateVersion(v, ReadSetting(QStringLiteral("Settings\\ID3V2Ver"), QStringLiteral("3")));
  const uint8_t textVersion = currentVersion();

  // Unchecked rating and other-frame rows, by the positions they were shown
  // with (no frame has been added yet, so the positions still hold).
  for (QTreeWidget* list : {POPMList, SupportList}) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      if (item->checkState(0) == Qt::Checked) continue;
      try {
        tag.Item(item->data(0, kFrameRole).toInt()).Remove(true);
        tag.Changed(true);
      } catch (...) {
      }
    }
  }

  auto addText = [&](const QString& id, const QString& text) {
    tag.Add(MakeTextFrame(id, text, textVersion));
  };
  // A field left as it was shown keeps its frame untouched.
  auto field = [&](const char* name) {
    if (unchanged(name)) return;
    addText(QString::fromLatin1(name), shownText(name));
  };
  for (const char* id : {"TPE1", "TPE2", "TPE3", "TPE4", "TIT1", "TIT2", "TIT3", "TALB"}) field(id);
  if (!unchanged("TRCK") || !unchanged("TRCKTotal"))
    addText(QStringLiteral("TRCK"), v2fields::JoinSlash(TRCK->text(), TRCKTotal->text()));
  if (!unchanged("TPOS") || !unchanged("TPOSTotal"))
    addText(QStringLiteral("TPOS"), v2fields::JoinSlash(TPOS->text(), TPOSTotal->text()));
  if (TMED->currentText() != QLatin1String("< undefined >") && !unchanged("TMED"))
    addText(QStringLiteral("TMED"), TMED->currentText());

  auto padded = [](const QString& s) { return s.isEmpty() ? QString() : v2fields::Pad4(s); };
  if (dateVersion == 3) {
    if (!unchanged("TYER")) addText(QStringLiteral("TYER"), padded(TYER->text()));
    if (!unchanged("TDAT")) addText(QStringLiteral("TDAT"), padded(TDAT->text()));
    if (!unchanged("TIME")) addText(QStringLiteral("TIME"), padded(TIME->text()));
    field("TRDA");
  } else if (dateVersion == 4) {
    if (!unchanged("TYER") || !unchanged("TDAT") || !unchanged("TIME"))
      addText(QStringLiteral("TDRC"), v2fields::ComposeRecordingTime(TYER->text(), TDAT->text(), TIME->text()));
  }
  for (const char* id : {"TBPM", "TCOM", "TCOP", "TENC", "TEXT", "TOAL", "TOFN", "TOLY", "TOPE"}) field(id);
  if (dateVersion != 0 && !unchanged("TORY"))
    addText(dateVersion == 3 ? QStringLiteral("TORY") : QStringLiteral("TDOR"), padded(TORY->text()));
  field("TOWN");
  field("TPUB");

  if (SingleCOMMSetting) {
    if (!unchanged("TCONSingle")) addText(QStringLiteral("TCON"), TrimBlanks(TCONSingle->currentText()));
  } else {
    QStringList genres;
    for (int i = 0; i < GenreList->count(); ++i) genres << GenreList->item(i)->text();
    if (genres != shownGenres_) addText(QStringLiteral("TCON"), v2fields::JoinGenres(genres, textVersion));
  }

  for (const char* id : {"WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB"}) {
    if (unchanged(id)) continue;
    tag.Add(MakeWebFrame(QString::fromLatin1(id), shownText(id)));
  }
  for (int i = 0; i < CommInfoList->count(); ++i) {
    const QString url = TrimBlanks(CommInfoList->item(i)->text());
    const std::string bytes = id3text::Latin1Bytes(url);
    bool kept = false;
    for (const V2Frame& f : tag)
      if (f.FrameHeader_FrameID() == "WCOM" && !f.Remove() && f.Content() == bytes) kept = true;
    if (!kept) tag.Add(MakeWebFrame(QStringLiteral("WCOM"), url));
  }

  storeComments(m, textVersion);

  if (CommentRemoved) tag.Changed(true);
  CommentRemoved = false;
  tag.ClearFrames();
  UpdateCurrentRow(m, TagChange::ID3V2Editor);
}

void frmID3V2::storeComments(MP3& m, uint8_t version) {
  ::ID3V2& tag = m.V2Tag;
  auto positionOf = [&tag](const V2Frame* frame) {
    int pos = 0;
    for (const V2Frame& f : tag) {
      ++pos;
      if (&f == frame) return pos;
    }
    return 0;
  };

  if (SingleCOMMSetting) {
    if (unchanged("Comment") && unchanged("Descriptor") && unchanged("Language")) return;
    const QString text = TrimBlanks(Comment->text());
    const CommentRow row{TrimBlanks(Descriptor->text()), commentrows::LanguageCode(Language->currentText()), text};
    auto nf = commentrows::MakeCommentFrame(row, version, text.isEmpty());
    const std::shared_ptr<V2Frame>& old = singleCommFrame_;
    const bool shown = old && !old->Remove() && positionOf(old.get()) > 0;
    // The comment keeps its language bytes (a code the list does not have)
    // unless another language was picked.
    if (shown && unchanged("Language")) nf->Lan(old->Lan());
    // Where the descriptor or language bytes differ from the new frame's
    // (another encoding, or another language), the collection would not see
    // them as one comment: the old one is dropped here.
    if (shown && (old->Descriptor() != nf->Descriptor() || old->Lan() != nf->Lan())) {
      old->Remove(true);
      tag.Changed(true);
    }
    tag.Add(nf);
    return;
  }

  // Each row stands for exactly one frame: the one it was shown from (kept
  // as it is while the row is), or a new one. Rows never take each other's
  // frames, and the comments end in the tag in the order of the list.
  struct Placed {
    std::shared_ptr<V2Frame> frame;
    bool made = false;    // a new frame for an edited or added row
    bool newKey = false;  // its descriptor or language is not the one shown
  };
  std::vector<Placed> placed;
  std::vector<std::shared_ptr<V2Frame>> replaced;
  std::vector<const V2Frame*> shownFrames;
  const int rows = COMMList->topLevelItemCount();
  std::vector<std::shared_ptr<V2Frame>> rowFrame(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    const QVariant link = COMMList->topLevelItem(i)->data(0, kFrameRole);
    const int k = link.isValid() ? link.toInt() : -1;
    if (k < 0 || k >= static_cast<int>(commFrames_.size())) continue;
    const std::shared_ptr<V2Frame>& f = commFrames_[static_cast<size_t>(k)];
    if (f && !f->Remove() && positionOf(f.get()) > 0) {
      rowFrame[static_cast<size_t>(i)] = f;
      shownFrames.push_back(f.get());
    }
  }
  auto isShown = [&](const V2Frame* f) {
    return std::find(shownFrames.begin(), shownFrames.end(), f) != shownFrames.end();
  };
  for (int i = 0; i < rows; ++i) {
    QTreeWidgetItem* item = COMMList->topLevelItem(i);
    const CommentRow row{item->text(0), item->text(1).isEmpty() ? QString::fromLatin1(languages::kDefaultCode)
                                                                 : item->text(1),
                         item->text(2)};
    const std::shared_ptr<V2Frame>& old = rowFrame[static_cast<size_t>(i)];
    if (old) {
      const CommentRow& shown = commShown_[static_cast<size_t>(item->data(0, kFrameRole).toInt())];
      if (row == shown) {
        placed.push_back({old});
        continue;
      }
      auto nf = commentrows::MakeCommentFrame(row, version);
      // The frame keeps its language bytes unless another language was picked.
      if (row.language == shown.language) nf->Lan(old->Lan());
      replaced.push_back(old);
      placed.push_back({nf, true, row.descriptor != shown.descriptor || row.language != shown.language});
      continue;
    }
    // A row without a frame of its own (added, or taken over from ID3v1
    // again) replaces the comment of its descriptor and language that no
    // other row shows; the same text there is no change.
    std::shared_ptr<V2Frame> same;
    for (int p = 1; p <= tag.Count(); ++p) {
      std::shared_ptr<V2Frame> f = tag.ItemPtr(p);
      if (f->FrameHeader_FrameID() != "COMM" || f->Remove() || isShown(f.get())) continue;
      if (id3text::FrameDescriptor(*f) == row.descriptor && id3text::FromLatin1(f->Lan()) == row.language) {
        same = f;
        break;
      }
    }
    if (same && commentrows::RowOfFrame(*same) == row) {
      shownFrames.push_back(same.get());
      placed.push_back({same});
      continue;
    }
    if (same) {
      shownFrames.push_back(same.get());
      replaced.push_back(same);
    }
    placed.push_back({commentrows::MakeCommentFrame(row, version), true, true});
  }

  // A comment given a descriptor and language that another row has replaces
  // that row's comment (the later row's wins): a tag holds one comment of each.
  bool changed = !replaced.empty();
  for (const Placed& p : placed) changed = changed || p.made;
  auto key = [](const V2Frame& f) { return std::make_pair(id3text::FrameDescriptor(f), f.Lan()); };
  for (size_t a = placed.size(); a-- > 0;) {
    if (!placed[a].newKey || !placed[a].frame) continue;
    for (size_t b = 0; b < placed.size(); ++b) {
      if (b == a || !placed[b].frame || key(*placed[b].frame) != key(*placed[a].frame)) continue;
      if (!placed[b].made) replaced.push_back(placed[b].frame);
      placed[b].frame.reset();
      changed = true;
    }
  }

  // The kept frames stand in the list's order already, and nothing else
  // changed: the tag stays as it is.
  int last = 0;
  bool inOrder = true;
  for (const Placed& p : placed) {
    if (!p.frame) continue;
    const int pos = positionOf(p.frame.get());
    if (pos < last) inOrder = false;
    last = pos;
  }
  if (!changed && inOrder) return;

  for (const std::shared_ptr<V2Frame>& f : replaced) {
    if (const int p = positionOf(f.get())) tag.Remove(p);
  }
  for (const Placed& p : placed) {
    if (!p.frame) continue;
    if (const int pos = positionOf(p.frame.get())) tag.Remove(pos);
    // Appended as it is: the collection's own matching would take the frame
    // of another row with the same descriptor and language.
    tag.Add(p.frame, QString(), true);
  }
  tag.Changed(true);
}
