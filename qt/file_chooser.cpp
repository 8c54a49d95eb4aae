#include "file_chooser.hpp"

#include "file_error.hpp"
#include "folder_rows.hpp"
#include "model_files.hpp"
#include "reading_order.hpp"
#include "window_layouts.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QSet>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <utility>
#include <vector>

namespace blevox {

// ---- what the lists hold

QStringList MountedDrives()
{
    // Volumes backed by a device or a network share; kernel and runtime
    // file systems (proc, sysfs, cgroup, tmpfs under /run, snaps) are not
    // places anyone keeps models.
    static const QSet<QByteArray> network = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p"};
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid()) continue;
        QString root = volume.rootPath();
        bool device = volume.device().startsWith("/dev/") && !volume.device().startsWith("/dev/loop");
        if (root == "/" || device || network.contains(volume.fileSystemType())) roots << root;
    }
    QString current = DriveOf(QDir::currentPath());
    if (!current.isEmpty()) roots << current;
    roots.removeDuplicates();
    std::sort(roots.begin(), roots.end());
    return roots;
}

QString DriveOf(const QString& path)
{
    QStorageInfo volume(path);
    return volume.isValid() ? volume.rootPath() : QStringLiteral("/");
}

namespace {

// Which files count as models is the conversion's rule, shared with the
// batch command; the order is the user's. A folder that cannot be listed
// shows no files.
std::vector<std::string> ModelFileBytes(FileSystem& system, const QString& folder)
{
    std::vector<std::string> names;
    try {
        names = ModelFilesIn(system, QFile::encodeName(folder).toStdString());
    } catch (const FileError&) {
        return {};
    }
    InReadingOrder(names);
    return names;
}

// A name or path as the lists show it; one that is not UTF-8 is shown with
// replacement characters.
QString Shown(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }

QStringList Shown(const std::vector<std::string>& names)
{
    QStringList shown;
    shown.reserve(qsizetype(names.size()));
    for (const std::string& name : names) shown.append(Shown(name));
    return shown;
}

}  // namespace

QStringList MdlFilesIn(FileSystem& system, const QString& folder) { return Shown(ModelFileBytes(system, folder)); }

// ---- both lists

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;

// The style's own focus frame is left to the list. A selection is drawn
// in the active colours only in the list that has the keyboard focus, and
// in the inactive ones elsewhere, so the focus shows at a glance.
void MarkFocus(QStyleOptionViewItem* option)
{
    option->state &= ~QStyle::State_HasFocus;
    if (!option->widget || !option->widget->hasFocus()) option->state &= ~QStyle::State_Active;
}

// Where the style has one colour for both, the inactive selection is a
// grey of the window's own, as desktops draw a list without the focus.
void DistinctInactiveSelection(QWidget* list)
{
    QPalette palette = list->palette();
    if (palette.color(QPalette::Inactive, QPalette::Highlight) != palette.color(QPalette::Active, QPalette::Highlight))
        return;
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Window).darker(125));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::WindowText));
    list->setPalette(palette);
}

// Draws a folder entry indented by two spaces a level, as the list always
// looked, while its text stays the bare name for screen readers and
// type-ahead search.
class FolderDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.prepend(QString(index.data(kDepthRole).toInt() * 2, QLatin1Char(' ')));
        MarkFocus(option);
    }
};

class PlainDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        MarkFocus(option);
    }
};

// The toolkit's own folder pictures, which is what the style shows when
// the desktop's icon theme has none. Asking the style first searches the
// whole theme, some 4,000 file look-ups at every start.
QIcon FolderIcon(const QString& name, QStyle::StandardPixmap fallback)
{
    // Only the small picture, as the style has: with larger ones as well,
    // the list would make its rows taller.
    const QString file = QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-16.png").arg(name);
    return QFile::exists(file) ? QIcon(file) : QApplication::style()->standardIcon(fallback);
}

// A dotted frame round the current entry, or the first when there is none,
// whenever the list has the keyboard focus, however it got it.
void PaintFocusMark(QAbstractItemView* view)
{
    if (!view->hasFocus()) return;
    QModelIndex at = view->currentIndex();
    if (!at.isValid()) at = view->model()->index(0, 0);
    QRect frame = at.isValid() ? view->visualRect(at) : view->viewport()->rect();
    if (frame.isEmpty()) return;
    const bool selected = at.isValid() && view->selectionModel()->isSelected(at);
    QPainter painter(view->viewport());
    QPen pen(view->palette().color(selected ? QPalette::HighlightedText : QPalette::Text), 1, Qt::DotLine);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
}

}  // namespace

// ---- Drive1

DriveBox::DriveBox(QWidget* parent) : QComboBox(parent)
{
    // Picking the volume already shown is no change.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index == shown_) return;
        shown_ = index;
        emit changed();
    });
}

void DriveBox::fill()
{
    clear();
    for (const QString& root : MountedDrives()) addItem(root, root);
    shown_ = -1;
}

QString DriveBox::drive() const { return currentData().toString(); }

void DriveBox::setDrive(const QString& root)
{
    int index = findData(root);
    if (index < 0) {
        addItem(root, root);
        index = count() - 1;
    }
    setCurrentIndex(index);
    shown_ = index;
}

// ---- Dir1

FolderList::FolderList(FileSystem& system, QWidget* parent)
    : QListWidget(parent),
      system_(system),
      open_(FolderIcon(QStringLiteral("diropen"), QStyle::SP_DirOpenIcon)),
      closed_(FolderIcon(QStringLiteral("dirclosed"), QStyle::SP_DirClosedIcon))
{
    setUniformItemSizes(true);
    setItemDelegate(new FolderDelegate(this));
    DistinctInactiveSelection(this);
    connect(this, &QListWidget::itemDoubleClicked, this, &FolderList::Open);
}

bool FolderList::setPath(const QString& path, QString* error)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::vector<FolderRow> rows;
    try {
        rows = FolderRowsOf(system_, QFile::encodeName(absolute).toStdString(), InReadingOrder);
    } catch (const FileError& e) {
        if (error) *error = QString::fromStdString(e.reason());
        return false;
    }
    clear();
    rowPaths_.clear();
    QListWidgetItem* current = nullptr;
    for (const FolderRow& row : rows) {
        rowPaths_.push_back(row.path);
        auto* item = new QListWidgetItem(row.open ? open_ : closed_, Shown(row.name), this);
        item->setData(kPathRole, Shown(row.path));
        item->setData(kDepthRole, row.depth);
        if (row.open) current = item;
    }
    setCurrentItem(current);
    scrollToItem(current);
    QString shown = current->data(kPathRole).toString();
    bool moved = shown != path_;
    path_ = shown;
    if (moved) emit changed();
    return true;
}

void FolderList::refresh()
{
    // Nothing is redrawn, and no screen reader hears of the list, when the
    // folder's own files changed and its folders did not.
    std::vector<std::string> paths;
    try {
        for (const FolderRow& row : FolderRowsOf(system_, QFile::encodeName(path_).toStdString(), InReadingOrder))
            paths.push_back(row.path);
    } catch (const FileError&) {
        return;
    }
    if (paths == rowPaths_) return;
    const int scrolled = verticalScrollBar()->value();
    if (setPath(path_)) verticalScrollBar()->setValue(scrolled);
}

void FolderList::Open(QListWidgetItem* item)
{
    if (!item) return;
    QString target = item->data(kPathRole).toString(), error;
    if (!setPath(target, &error))
        emit failed(QString::fromStdString(UnreadableFolderText(target.toStdString(), error.toStdString())), target);
}

void FolderList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Open(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

void FolderList::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    PaintFocusMark(this);
}

void FolderList::focusInEvent(QFocusEvent* event)
{
    QListWidget::focusInEvent(event);
    viewport()->update();
}

void FolderList::focusOutEvent(QFocusEvent* event)
{
    QListWidget::focusOutEvent(event);
    viewport()->update();
}

// ---- File1

FileList::FileList(FileSystem& system, QWidget* parent)
    : QListView(parent), system_(system), model_(new QStringListModel(this))
{
    setModel(model_);
    setItemDelegate(new PlainDelegate(this));
    DistinctInactiveSelection(this);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!refilling_ && selectionModel()->hasSelection()) emit clicked();
    });
    connect(this, &QListView::doubleClicked, this, [this] { emit doubleClicked(); });
}

void FileList::setPath(const QString& path)
{
    path_ = path;
    bytes_ = ModelFileBytes(system_, path);
    model_->setStringList(Shown(bytes_));
    setCurrentIndex(QModelIndex());
}

void FileList::refresh()
{
    std::vector<std::string> names = ModelFileBytes(system_, path_);
    if (names == bytes_) return;  // the same list: left as it is
    const std::string selected = fileNameBytes();
    const int scrolled = verticalScrollBar()->value();
    refilling_ = true;
    bytes_ = std::move(names);
    model_->setStringList(Shown(bytes_));
    const auto at = selected.empty() ? bytes_.end() : std::find(bytes_.begin(), bytes_.end(), selected);
    setCurrentIndex(at == bytes_.end() ? QModelIndex() : model_->index(int(at - bytes_.begin())));
    verticalScrollBar()->setValue(scrolled);
    refilling_ = false;
}

QString FileList::fileName() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : selected.first().data().toString();
}

std::string FileList::fileNameBytes() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty() || std::size_t(selected.first().row()) >= bytes_.size()) return {};
    return bytes_[std::size_t(selected.first().row())];
}

bool FileList::select(const QString& name)
{
    int row = rowOf(name);
    if (row < 0) return false;
    setCurrentIndex(model_->index(row));
    return true;
}

void FileList::keyPressEvent(QKeyEvent* event)
{
    // With nothing selected yet, the first arrow press selects the first
    // entry rather than the one after it.
    bool arrow = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up;
    if (arrow && !selectionModel()->hasSelection() && model_->rowCount() > 0) {
        setCurrentIndex(model_->index(0));
    } else {
        QListView::keyPressEvent(event);
    }
    if (!event->text().isEmpty()) emit keyPressed(event->text().at(0).unicode());
}

void FileList::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    PaintFocusMark(this);
}

void FileList::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    viewport()->update();
}

void FileList::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    viewport()->update();
}

}  // namespace blevox
