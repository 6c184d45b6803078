#include "batch/frmMassUpdate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QTableView>
#include <QToolButton>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pathbytes.h"
#include "platform/placement.h"
#include "platform/userkey.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "services/ui.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/SaveBatch.h"

namespace {
// Design size and the list's margins, in twips.
constexpr int kMinWidth = 10575;
constexpr int kMinHeight = 7020;
constexpr int kListWidthLess = 360;
constexpr int kListHeightLess = 2585;
constexpr int kListTop = 164;  // pixels
constexpr int kListLeft = 12;

int Px(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }
}  // namespace

// ---------------------------------------------------------------------------
// Rows

int MassUpdateRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }
int MassUpdateRows::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant MassUpdateRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_) return {};
  const Row& r = rows_[size_t(index.row())];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return index.column() == 0 ? r.file : r.result;
  if (role == Qt::FontRole && r.bold) {
    QFont f;
    f.setBold(true);
    return f;
  }
  return {};
}

QVariant MassUpdateRows::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? QStringLiteral("File") : QStringLiteral("Update successful?");
}

bool MassUpdateRows::less(const Row& a, const Row& b) const {
  const QString& x = sortKey_ == 0 ? a.file : a.result;
  const QString& y = sortKey_ == 0 ? b.file : b.result;
  const int c = x.compare(y, Qt::CaseInsensitive);
  return descending_ ? c > 0 : c < 0;
}

int MassUpdateRows::PositionOf(int id) const {
  for (size_t i = rows_.size(); i-- > 0;)
    if (rows_[i].id == id) return int(i);
  return -1;
}

void MassUpdateRows::place(int position) {
  if (!sorted_) return;
  const Row row = rows_[size_t(position)];
  // The other rows are sorted: find where this one goes among them, after
  // its equals (binary search over the rows without `position`).
  auto other = [&](int j) -> const Row& { return rows_[size_t(j < position ? j : j + 1)]; };
  int lo = 0, hi = int(rows_.size()) - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (less(row, other(mid))) hi = mid;
    else lo = mid + 1;
  }
  const int target = lo;
  if (target == position) return;
  beginMoveRows(QModelIndex(), position, position, QModelIndex(), target > position ? target + 1 : target);
  rows_.erase(rows_.begin() + position);
  rows_.insert(rows_.begin() + target, row);
  endMoveRows();
}

int MassUpdateRows::Add(const QString& file) {
  rows_.push_back(Row{file, QString(), false, nextId_});
  if (sorted_) {
    Flush();
    place(int(rows_.size()) - 1);
  }
  return nextId_++;
}

void MassUpdateRows::Flush() {
  const int n = int(rows_.size());
  if (shown_ == n) return;
  beginInsertRows(QModelIndex(), shown_, n - 1);
  shown_ = n;
  endInsertRows();
}

void MassUpdateRows::SetResult(int id, const QString& text, bool bold) {
  const int p = PositionOf(id);
  if (p < 0) return;
  rows_[size_t(p)].result = text;
  rows_[size_t(p)].bold = bold;
  if (p >= shown_) return;
  Q_EMIT dataChanged(index(p, 0), index(p, 1));
  if (sortKey_ == 1) place(p);
}

void MassUpdateRows::Clear() {
  beginResetModel();
  rows_.clear();
  shown_ = 0;
  endResetModel();
}

void MassUpdateRows::SortBy(int column, bool descending) {
  Flush();
  Q_EMIT layoutAboutToBeChanged();
  sorted_ = true;
  sortKey_ = column;
  descending_ = descending;
  std::stable_sort(rows_.begin(), rows_.end(), [this](const Row& a, const Row& b) { return less(a, b); });
  Q_EMIT layoutChanged();
}

// ---------------------------------------------------------------------------
// Window

std::function<void()> frmMassUpdate::EndProgram = [] {
  // Queued, so it also ends the program when the event loop has not started yet.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                            Qt::QueuedConnection);
};

void frmMassUpdate::Load() {
  auto* w = new frmMassUpdate();
  w->Form_Load();
}

frmMassUpdate::frmMassUpdate(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmMassUpdate"));
  setWindowTitle(QStringLiteral("Orvelle - TAG updating ..."));
  resize(Px(kMinWidth), Px(kMinHeight));

  for (int i = 0; i < 2; ++i) {
    Frame[i] = new QFrame(this);
    Frame[i]->setObjectName(QStringLiteral("Frame"));
    Frame[i]->setFrameShape(QFrame::StyledPanel);
  }
  Frame[0]->setGeometry(12, 8, 681, 52);
  Frame[1]->setGeometry(12, 66, 681, 90);

  Warning = new QLabel(QStringLiteral("In order to update the ID3-Tags, the MP3-Files must not be used by "
                                      "other applications. Otherwise the ID3-Tags can NOT be updated!"),
                       Frame[0]);
  Warning->setObjectName(QStringLiteral("Warning"));
  Warning->setWordWrap(true);
  Warning->setGeometry(10, 6, 661, 40);

  auto label = [this](const char* name, const QString& text, int x, int y, int w) {
    auto* l = new QLabel(text, Frame[1]);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(x, y, w, 20);
    return l;
  };
  Total = label("Total", QStringLiteral("Total number of files: "), 10, 8, 170);
  TNr = label("TNr", QStringLiteral("0"), 185, 8, 100);
  Finished = label("Finished", QStringLiteral("Number of files finished:"), 10, 32, 170);
  FNr = label("FNr", QStringLiteral("0"), 185, 32, 100);

  ProgressBar = new QProgressBar(Frame[1]);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setGeometry(10, 60, 420, 18);
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);

  auto button = [this](const char* name, const QString& text, int x) {
    auto* b = new QToolButton(Frame[1]);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setGeometry(x, 20, 72, 30);
    return b;
  };
  btnStart = button("btnStart", QStringLiteral("Start"), 440);
  btnStop = button("btnStop", QStringLiteral("Stop"), 518);
  btnClose = button("btnClose", QStringLiteral("Close"), 596);
  connect(btnStart, &QToolButton::clicked, this, [this] { btnStart_Click(); });
  connect(btnStop, &QToolButton::clicked, this, [this] { btnStop_Click(); });
  connect(btnClose, &QToolButton::clicked, this, [this] { btnClose_Click(); });

  Rows = new MassUpdateRows(this);
  UpdatedFiles = new QTableView(this);
  UpdatedFiles->setObjectName(QStringLiteral("UpdatedFiles"));
  UpdatedFiles->setModel(Rows);
  UpdatedFiles->setShowGrid(false);
  UpdatedFiles->setWordWrap(false);
  UpdatedFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  UpdatedFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  UpdatedFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  UpdatedFiles->verticalHeader()->hide();
  UpdatedFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  UpdatedFiles->verticalHeader()->setDefaultSectionSize(UpdatedFiles->fontMetrics().height() + 4);
  UpdatedFiles->horizontalHeader()->setSectionsClickable(true);
  UpdatedFiles->horizontalHeader()->setHighlightSections(false);
  UpdatedFiles->setColumnWidth(0, 420);
  UpdatedFiles->horizontalHeader()->setStretchLastSection(true);
  connect(UpdatedFiles->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int section) { UpdatedFiles_ColumnClick(section + 1); });
  UpdatedFiles->setGeometry(kListLeft, kListTop, Px(kMinWidth - kListWidthLess),
                            Px(kMinHeight - kListHeightLess));
}

frmMassUpdate::~frmMassUpdate() = default;

void frmMassUpdate::Form_Load() {
  vbooStop = false;
  const QString dataFile = CmdLine().DataFilePath();
  // Only a regular file is read: a FIFO or device would block or never end.
  struct stat st {};
  const QByteArray name = platform::pathToBytes(dataFile);
  const bool readable = !name.isEmpty() && ::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode);
  vlngTotalNr = readable ? massupdate::ReadCount(dataFile) : 0;
  TNr->setText(QString::number(vlngTotalNr));
  if (vlngTotalNr == 0) {
    Answer = ShowMsg(QStringLiteral("No files to update or wrong file format.\rUpdating tags finished!"), 48,
                     QStringLiteral("No files!"));
    Unload();
    return;
  }
  if (CmdLine().AutoModus()) setWindowState(windowState() | Qt::WindowMinimized);
  UnSyncSetting = ReadSetting(QStringLiteral("Settings\\UnSync"), QStringLiteral("0")) == u"1";
  SingleCOMMSetting = false;
  // No place is kept for this window: it opens wholly on the screen, its
  // buttons in reach, whatever place the window manager would choose.
  PlaceWindowInMiddle(this);
  show();
  if (CmdLine().AutoModus()) AutoModus();
}

void frmMassUpdate::AutoModus() {
  vlngErrorCount = 0;
  btnStart_Click();
  if (unloaded_) return;
  if (vlngErrorCount != 0 || !keyProblem_.isEmpty()) {
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    show();
    return;
  }
  Unload();
}

void frmMassUpdate::btnStart_Click() {
  if (!btnStart->isEnabled()) return;
  const uint64_t keyBefore = platform::userkey::refusals();
  try {
    vlngErrorCount = massupdate::Run(CmdLine().DataFilePath(), vlngTotalNr, *this);
  } catch (...) {
    // The run tells each file's failure in its row and never throws; should
    // anything still reach here, the window is made usable again and the
    // summary counts it, so that an unattended caller finds the window open.
    if (!btnStart->isEnabled()) EndRun();
    ++vlngErrorCount;
  }
  // Told once for the run, not in each row: no record was kept nor followed.
  keyProblem_ = RecordKeyRefusedSince(keyBefore);
  if (!(CmdLine().AutoModus() && vlngErrorCount == 0 && keyProblem_.isEmpty())) {
    Answer = ShowMsg(QStringLiteral("Summery of tag updating:\r\rUpdated files: ") + TNr->text() +
                         QStringLiteral("\rNumber of errors: ") + QString::number(vlngErrorCount) +
                         (keyProblem_.isEmpty() ? QString()
                                                : QStringLiteral("\r\rNo undo record was kept or followed: ") + keyProblem_),
                     0, QStringLiteral("Summery"));
  }
}

void frmMassUpdate::btnStop_Click() { vbooStop = true; }

void frmMassUpdate::btnClose_Click() { Unload(); }

void frmMassUpdate::Form_QueryUnload(bool& Cancel, int /*UnloadMode*/) {
  // While a run lasts Close is disabled, and nothing may close the window.
  if (!btnClose->isEnabled()) Cancel = true;
}

void frmMassUpdate::Form_Unload(bool& /*Cancel*/) {
  // Taken literally as one name; a symbolic link goes itself, never its target.
  // Only a file or a link is a data file: a device or FIFO named on the
  // command line was never read and is left where it is.
  const QByteArray name = platform::pathToBytes(CmdLine().DataFilePath());
  struct stat st {};
  if (!name.isEmpty() && ::lstat(name.constData(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISREG(st.st_mode)))
    ::unlink(name.constData());
}

void frmMassUpdate::Unload() {
  if (unloaded_) return;
  bool cancel = false;
  Form_QueryUnload(cancel, 1);
  if (cancel) return;
  Form_Unload(cancel);
  unloaded_ = true;
  hide();
  deleteLater();
  if (EndProgram) EndProgram();
}

void frmMassUpdate::closeEvent(QCloseEvent* event) {
  if (unloaded_) {
    event->accept();
    return;
  }
  bool cancel = false;
  Form_QueryUnload(cancel, 0);
  if (cancel) {
    event->ignore();
    return;
  }
  event->ignore();  // Unload hides and deletes the window itself
  Unload();
}

void frmMassUpdate::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Form_Resize();
}

void frmMassUpdate::Form_Resize() {
  if (resizing_ || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
    return;
  resizing_ = true;
  int w = width() * kTwipsPerPixel, h = height() * kTwipsPerPixel;
  if (h <= kMinHeight) h = kMinHeight;
  if (w <= kMinWidth) w = kMinWidth;
  if (Px(w) != width() || Px(h) != height()) resize(Px(w), Px(h));
  UpdatedFiles->setGeometry(kListLeft, kListTop, Px(w - kListWidthLess), Px(h - kListHeightLess));
  resizing_ = false;
}

void frmMassUpdate::UpdatedFiles_ColumnClick(int column) {
  // The order flips at every click, whichever column is clicked.
  Rows->SortBy(column - 1, !Rows->Descending());
}

// --- The run's view -----------------------------------------------------------

void frmMassUpdate::BeginRun(long total) {
  vlngErrorCount = 0;
  vbooStop = false;
  btnStart->setEnabled(false);
  btnClose->setEnabled(false);
  Rows->Clear();
  ProgressBar->setRange(0, int(std::max(0L, total)));
  setCursor(Qt::WaitCursor);
  setWindowTitle(QStringLiteral("Orvelle - TAG updating ..."));
  lastStep_ = 0;
  lastRow_ = 0;
  sinceDrawn_.invalidate();
  sinceYielded_.invalidate();
  setUpdatesEnabled(false);
}

// Bytes of the name that are not UTF-8 show as their ISO-8859-1 characters.
int frmMassUpdate::AddRow(const QString& path) { return Rows->Add(platform::pathForDisplay(path)); }

void frmMassUpdate::SetResult(int row, const QString& text, bool bold) { Rows->SetResult(row, text, bold); }

void frmMassUpdate::Step(long i, int row) {
  lastStep_ = i;
  lastRow_ = row;
  // Input is handled between sections at most every few milliseconds, so
  // Stop takes effect at once while a file that needs no waiting costs no
  // look at the event queue. The window is redrawn at most ten times a
  // second: drawing it after every file would take longer than updating it.
  // Saves of the run may wait for their group here (finishing the group at
  // each look would make groups of a file or two): whatever else saves
  // meanwhile does so outside the run's batch.
  const SaveBatch::Pause pause;
  if (!sinceDrawn_.isValid() || sinceDrawn_.elapsed() >= DrawInterval) {
    ShowProgress();
    setUpdatesEnabled(true);
    QCoreApplication::processEvents();
    setUpdatesEnabled(false);
    sinceDrawn_.start();
    sinceYielded_.start();
  } else if (!sinceYielded_.isValid() || sinceYielded_.elapsed() >= YieldInterval) {
    QCoreApplication::processEvents();
    sinceYielded_.start();
  }
}

void frmMassUpdate::ShowProgress() {
  Rows->Flush();
  if (lastStep_ <= 0) return;
  ProgressBar->setValue(int(lastStep_));
  FNr->setText(QString::number(lastStep_));
  const int p = Rows->PositionOf(lastRow_);
  if (p >= 0) UpdatedFiles->scrollTo(Rows->index(p, 0));
}

void frmMassUpdate::EndRun() {
  ShowProgress();
  setUpdatesEnabled(true);
  unsetCursor();
  ProgressBar->setValue(ProgressBar->minimum());
  setWindowTitle(QStringLiteral("Orvelle - Finished updating"));
  btnStart->setEnabled(true);
  btnClose->setEnabled(true);
}
