// The ID3v2 editor: the genre, comment and URL lists, the comment dialog, the
// copy between ID3v1 and ID3v2 and the fill from the file name.
#include "tagfields/FormatParser.h"
#include "tagfields/ID3V2Fields.h"
#include "tagfields/Languages.h"
#include "editors/frmCOMMEdit.h"
#include "editors/frmID3V2.h"
#include "mainwindow/EditorSupport.h"
#include "services/modBase.h"
#include "services/ui.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace {

// Item data on comment rows: index into commFrames_ of the frame the row was shown from. Rows with
// no such data count as new.
constexpr int kFrameRole = Qt::UserRole;
// Descriptor given to comments taken over from ID3v1; it lets a second take-over replace the
// earlier row instead of adding one.
const QString kV1CommentDescriptor = QStringLiteral("ID3V1-Comment");
// Text of the ID3v1 "no genre" entry. It is dropped from GenreList after a copy and never copied
// into TCONSingle.
const QString kUndefined = QStringLiteral("< undefined >");

// ID3v1 fields are Latin-1 bytes; every one shown in the editor goes through this.
QString L1(const std::string& s) { return id3text::FromLatin1(s); }

// Prefers the current item when it is selected, otherwise the first selected item; -1 when nothing
// is selected.
int selectedRow(QListWidget* list) {
  QListWidgetItem* it = list->currentItem();
  if (!it || !it->isSelected()) {
    const auto sel = list->selectedItems();
    if (sel.isEmpty()) return -1;
    it = sel.first();
  }
  return list->row(it);
}

}  // namespace

// ---------------------------------------------------------------------------
// Genre list
// ---------------------------------------------------------------------------

void frmID3V2::btnAddGL_Click() {
  // Blank input is ignored, and an exact-case duplicate is not added a second time.
  const QString t = TrimBlanks(TCON->currentText());
  if (t.isEmpty()) return;
  for (int i = 0; i < GenreList->count(); ++i)
    if (GenreList->item(i)->text() == t) return;
  GenreList->addItem(t);
  TCON->setEditText(QString());
}

void frmID3V2::btnRemoveGL_Click() {
  const int i = selectedRow(GenreList);
  if (i >= 0) delete GenreList->takeItem(i);
}

// Moves the selected genre to the top, the position btnExport takes the ID3v1 genre from.
// Selection and current row are cleared so the moved row is not left selected.
void frmID3V2::btnStandard_Click() {
  const int i = selectedRow(GenreList);
  if (i < 0) return;
  const QString t = GenreList->item(i)->text();
  delete GenreList->takeItem(i);
  if (!t.isEmpty()) GenreList->insertItem(0, t);
  GenreList->clearSelection();
  GenreList->setCurrentRow(-1);
}

void frmID3V2::GenreList_Click() {
  if (QListWidgetItem* it = GenreList->currentItem()) TCON->setEditText(it->text());
}

// ---------------------------------------------------------------------------
// Comment list and the comment dialog
// ---------------------------------------------------------------------------

void frmID3V2::btnAddCOMM_Click() { openCommentDialog(false); }
// Edit needs a selected row; Add opens an empty dialog.
void frmID3V2::btnEditCOMM_Click() { openCommentDialog(true); }
void frmID3V2::COMMList_DblClick() { btnEditCOMM_Click(); }
// The press position in twips; openCommentDialog compares it with the width of the descriptor
// column.
void frmID3V2::COMMList_MouseDown(double xTwips) { CommListClickX = xTwips; }

void frmID3V2::openCommentDialog(bool edit) {
  // Only one comment dialog at a time, and none after the editor has unloaded.
  if (commentDialog_ || unloaded_) return;
  commentrows::TreeCommentList list(COMMList);
  const int row = list.SelectedRow();
  if (edit && (list.Count() == 0 || row < 0)) return;
  // The editor stays hidden while the dialog is open; CommentDialogClosed shows it again.
  hide();
  commentDialog_ = new frmCOMMEdit(this);
  commentDialog_->Form_Load();
  if (edit) {
    const commentrows::CommentRow r = list.Row(row);
    commentDialog_->Descriptor->setText(r.descriptor);
    commentDialog_->Comment->setPlainText(commentrows::CommentForEditing(r.comment));
    commentrows::OpenRow(commentDialog_->Opened, COMMList, row, r.language, commentDialog_->Language);
  }
  commentDialog_->show();
  // A click right of the first column puts focus on the comment text, otherwise on the descriptor.
  // The section size is in pixels, so it is turned into twips first.
  if (edit && CommListClickX > COMMList->header()->sectionSize(0) * kTwipsPerPixel)
    commentDialog_->Comment->setFocus();
  else
    commentDialog_->Descriptor->setFocus();
}

void frmID3V2::CommentDialogClosed() {
  if (commentDialog_) {
    // deleteLater defers the dialog's destruction to the event loop instead of deleting it right
    // here.
    commentDialog_->deleteLater();
    commentDialog_ = nullptr;
  }
  // Not shown again after unload, so a late close cannot bring back an unloaded editor.
  if (!unloaded_) setVisible(true);
}

void frmID3V2::btnRemoveCOMM_Click() {
  const int row = commentrows::TreeCommentList(COMMList).SelectedRow();
  if (row >= 0) RemoveCommentRow(row);
}

// Marks the row's frame as removed and sets CommentRemoved, so the next store marks the tag
// changed. The frame comes from the row's link, or else is searched by descriptor and language.
// The row is removed even when there is no file or frame.
void frmID3V2::RemoveCommentRow(int row) {
  commentrows::TreeCommentList list(COMMList);
  if (!list.Item(row)) return;
  MP3* m = currentFile();
  if (m) {
    QTreeWidgetItem* item = list.Item(row);
    std::shared_ptr<V2Frame> frame;
    const QVariant link = item->data(0, kFrameRole);
    // The link is range-checked against commFrames_ before use.
    if (link.isValid() && link.toInt() >= 0 && link.toInt() < static_cast<int>(commFrames_.size()))
      frame = commFrames_[static_cast<size_t>(link.toInt())];
    if (!frame) {
      const int p = commentrows::FindCommentFrame(m->V2Tag, item->text(0), item->text(1), true);
      if (p > 0) frame = m->V2Tag.ItemPtr(p);
    }
    if (frame) {
      frame->Remove(true);
      CommentRemoved = true;
    }
  }
  list.RemoveRow(row);
}

void frmID3V2::btnCOMMStandard_Click() {
  commentrows::TreeCommentList list(COMMList);
  const int row = list.SelectedRow();
  // Row 0 is already at the top; a negative row means nothing is selected.
  if (row <= 0) return;
  // The row moves with its link to the frame it shows.
  QTreeWidgetItem* item = COMMList->takeTopLevelItem(row);
  COMMList->insertTopLevelItem(0, item);
  COMMList->scrollToItem(item);
  COMMList->clearSelection();
  COMMList->setCurrentItem(item);
  item->setSelected(true);
}

// ---------------------------------------------------------------------------
// Commercial information list
// ---------------------------------------------------------------------------

void frmID3V2::btnAddCL_Click() {
  // Blank or exact-case duplicate URLs are not added.
  const QString t = TrimBlanks(WCOM->text());
  if (t.isEmpty()) return;
  for (int i = 0; i < CommInfoList->count(); ++i)
    if (CommInfoList->item(i)->text() == t) return;
  CommInfoList->addItem(t);
  WCOM->setText(QString());
  WCOM->setFocus();
}

// Marks the first live WCOM frame with the same Latin-1 URL as removed, one frame per click.
// CommentRemoved also serves here to make the store mark the tag changed.
void frmID3V2::btnRemoveCL_Click() {
  const int i = selectedRow(CommInfoList);
  if (i >= 0) {
    const std::string url = id3text::Latin1Bytes(CommInfoList->item(i)->text());
    if (MP3* m = currentFile()) {
      for (int p = 1; p <= m->V2Tag.Count(); ++p) {
        V2Frame& f = m->V2Tag.Item(p);
        // Skipping frames already marked removed lets a second click on a duplicate URL reach the
        // next such frame.
        if (f.FrameHeader_FrameID() == "WCOM" && !f.Remove() && f.Content() == url) {
          f.Remove(true);
          CommentRemoved = true;
          break;
        }
      }
    }
    delete CommInfoList->takeItem(i);
  }
  WCOM->setText(QString());
  WCOM->setFocus();
}

void frmID3V2::CommInfoList_Click() {
  if (QListWidgetItem* it = CommInfoList->currentItem()) WCOM->setText(it->text());
}

// ---------------------------------------------------------------------------
// Copying between ID3v1 and ID3v2
// ---------------------------------------------------------------------------

void frmID3V2::ID3V1_Click(int index) {
  // Copies one ID3v1 field into the editor: 0 artist, 1 title, 2 album, 3 track, 4 year, 5 genre
  // list, 6 comment list, 7 single genre, 8 single comment. Empty or zero ID3v1 values leave the
  // field as it is, and any exception is swallowed.
  MP3* m = currentFile();
  if (!m || readOnly_) return;
  try {
    if (!m->ID3V1_Present()) return;
    switch (index) {
      case 0:
        if (!m->ID3V1_Artist().empty()) TPE1->setText(L1(m->ID3V1_Artist()));
        break;
      case 1:
        if (!m->ID3V1_Title().empty()) TIT2->setText(L1(m->ID3V1_Title()));
        break;
      case 2:
        if (!m->ID3V1_Album().empty()) TALB->setText(L1(m->ID3V1_Album()));
        break;
      case 3:
        if (m->ID3V1_Track() != 0) TRCK->setText(QString::number(m->ID3V1_Track()));
        break;
      case 4:
        // Pad4 brings a short year up to four characters.
        if (!m->ID3V1_Year().empty()) TYER->setText(v2fields::Pad4(L1(m->ID3V1_Year())));
        break;
      case 5: {
        // The trimmed name removes an earlier copy from the list, then the genre goes to the end
        // and every undefined entry is dropped.
        const QString g = L1(m->ID3V1_GenreText());
        const QString key = TrimBlanks(g);
        for (int i = 0; i < GenreList->count(); ++i) {
          if (GenreList->item(i)->text() == key) {
            delete GenreList->takeItem(i);
            break;
          }
        }
        GenreList->addItem(g);
        // Walks backwards, so taking an item out does not skip the one after it.
        for (int i = GenreList->count() - 1; i >= 0; --i)
          if (GenreList->item(i)->text() == kUndefined) delete GenreList->takeItem(i);
        break;
      }
      case 6: {
        if (m->ID3V1_Comment().empty()) break;
        commentrows::TreeCommentList list(COMMList);
        // Replaces an earlier ID3v1 comment row instead of adding a second one; the language comes
        // from the Language box.
        for (int i = 0; i < list.Count(); ++i) {
          if (list.Row(i).descriptor == kV1CommentDescriptor) {
            list.RemoveRow(i);
            break;
          }
        }
        list.AppendRow({kV1CommentDescriptor, commentrows::LanguageCode(Language->currentText()),
                        L1(m->ID3V1_Comment())});
        break;
      }
      case 7:
        if (L1(m->ID3V1_GenreText()) != kUndefined) TCONSingle->setEditText(L1(m->ID3V1_GenreText()));
        break;
      case 8:
        if (!m->ID3V1_Comment().empty()) {
          Comment->setText(L1(m->ID3V1_Comment()));
          Descriptor->setText(kV1CommentDescriptor);
          // With no language chosen the comment would have none: it gets the default.
          if (Language->currentIndex() < 0) Language->setCurrentIndex(languages::kDefaultIndex);
        }
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

void frmID3V2::btnImport_Click() {
  MP3* m = currentFile();
  if (!m || readOnly_) return;
  if (!m->ID3V1_Present()) return;
  // In single genre/comment mode the lists are hidden and not stored: the
  // genre and the comment go into the single fields instead.
  const int genre = SingleCOMMSetting ? 7 : 5;
  const int comment = SingleCOMMSetting ? 8 : 6;
  // Artist, title, album, track and year first, then the genre and the comment for the current
  // mode.
  for (int i : {0, 1, 2, 3, 4, genre, comment}) ID3V1_Click(i);
}

void frmID3V2::btnExport_Click() {
  MP3* m = currentFile();
  if (!m || readOnly_) return;
  bool changed = false;
  // Cuts the text to the ID3v1 field width before trimming and converting to Latin-1, and sets the
  // field only when the bytes differ. Widths: 30 for artist, title and album, 4 for year, 28 for
  // the comment (ID3v1.1 keeps the last two bytes for the track).
  auto text = [&](const QString& box, int width, std::string (MP3::*get)(), void (MP3::*set)(const std::string&)) {
    const std::string nv = id3text::Latin1Bytes(TrimBlanks(box.left(width)));
    if (nv != (m->*get)()) {
      (m->*set)(nv);
      changed = true;
    }
  };
  text(TPE1->text(), 30, &MP3::ID3V1_Artist, &MP3::ID3V1_Artist);
  text(TIT2->text(), 30, &MP3::ID3V1_Title, &MP3::ID3V1_Title);
  text(TALB->text(), 30, &MP3::ID3V1_Album, &MP3::ID3V1_Album);
  // A track number that does not fit the ID3v1 byte gives no track.
  const uint8_t track = v2fields::V1TrackOf(TRCK->text());
  if (track != m->ID3V1_Track()) {
    m->ID3V1_Track(track);
    changed = true;
  }
  text(TYER->text(), 4, &MP3::ID3V1_Year, &MP3::ID3V1_Year);

  // The genre is mapped only when there is one: the single box, or the list's top entry when the
  // list is not empty.
  bool mapGenre = false;
  QString genre;
  if (SingleCOMMSetting) {
    mapGenre = true;
    genre = TrimBlanks(TCONSingle->currentText());
    text(Comment->text(), 28, &MP3::ID3V1_Comment, &MP3::ID3V1_Comment);
  } else {
    if (GenreList->count() > 0) {
      mapGenre = true;
      genre = TrimBlanks(GenreList->item(0)->text());
    }
    if (COMMList->topLevelItemCount() > 0)
      text(COMMList->topLevelItem(0)->text(2), 28, &MP3::ID3V1_Comment, &MP3::ID3V1_Comment);
  }
  if (mapGenre) {
    uint8_t n = GenreNumber(id3text::Latin1Bytes(genre));
    // 255 is the no-match result; a name typed with spaces is tried once more with all spaces
    // removed. A second miss is stored as 255.
    if (n == 255) {
      QString noBlanks = genre;
      noBlanks.remove(QLatin1Char(' '));
      n = GenreNumber(id3text::Latin1Bytes(noBlanks));
    }
    if (n != m->ID3V1_Genre()) {
      m->ID3V1_Genre(n);
      changed = true;
    }
  }
  // Nothing differed: the tag is not marked present or changed, and the file row is left alone.
  if (!changed) return;
  m->ID3V1_Present(true);
  const ListItem row = CurrentRow();
  if (row.IsValid()) {
    row.SetSubItems(col::ID3V1, QStringLiteral("Yes"));
    // In ViewMode 1 the file row shows the ID3v1 values, so they are refreshed; the track is shown
    // with two digits, 7 as "07".
    if (ViewMode == 1) {
      row.SetSubItems(col::Artist, L1(m->ID3V1_Artist()));
      row.SetSubItems(col::Title, L1(m->ID3V1_Title()));
      row.SetSubItems(col::Album, L1(m->ID3V1_Album()));
      row.SetSubItems(col::Comment, L1(m->ID3V1_Comment()));
      row.SetSubItems(col::Genre, L1(m->ID3V1_GenreText()));
      row.SetSubItems(col::Year, L1(m->ID3V1_Year()));
      row.SetSubItems(col::Track, QStringLiteral("%1").arg(m->ID3V1_Track(), 2, 10, QLatin1Char('0')));
    }
    row.SetSubItems(col::Changed, QStringLiteral("Y"));
  }
  m->Changed(true);
}

// ---------------------------------------------------------------------------
// Fill from the file name
// ---------------------------------------------------------------------------

void frmID3V2::btnGet_Click() {
  MP3* m = currentFile();
  if (!m || readOnly_) return;
  bool ok = false;
  const int stored = languages::StoredIndex(&ok);
  // A stored language index that cannot be read falls back to the default language.
  const QString code = languages::Code(ok ? stored : languages::kDefaultIndex);
  FileNameFillTarget target;
  // TCON is a combo box and goes to its edit text; other names go to the line edit with that
  // object name, and names with none are ignored.
  target.setField = [this](const QString& field, const QString& value) {
    if (field == QLatin1String("TCON")) {
      TCON->setEditText(value);
      return;
    }
    if (auto* e = findChild<QLineEdit*>(field)) e->setText(value);
  };
  target.addComment = [this](const QString& descriptor, const QString& language, const QString& text) {
    // These rows carry no kFrameRole data, so the store treats them as new comments.
    auto* item = new QTreeWidgetItem(COMMList);
    item->setText(0, descriptor);
    item->setText(1, language);
    item->setText(2, text);
  };
  FillFromFileName(Format->currentText(), m->MP3File_FileName(), code, target);
}
