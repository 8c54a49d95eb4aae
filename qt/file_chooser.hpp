#pragma once
// The main window's three lists on Qt: the volumes, the folders and the
// model files, read through the file contract.

#include "file_system.hpp"

#include <QComboBox>
#include <QIcon>
#include <QListView>
#include <QListWidget>
#include <QStringListModel>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace blevox {

// Drive1: the mounted volumes that hold files.
class DriveBox : public QComboBox {
    Q_OBJECT

public:
    explicit DriveBox(QWidget* parent = nullptr);

    void fill();                      // lists the mounted volumes

    QString drive() const;            // root path of the selected volume
    void setDrive(const QString& root);  // selects the volume holding root, without a change event

signals:
    void changed();  // the user picked another volume

private:
    int shown_ = -1;
};

// Dir1: the current folder, its ancestors above it and its subfolders
// below, indented. Enter or a double-click opens the entry. An entry's text
// is the folder's bare name; the indent is only drawn.
class FolderList : public QListWidget {
    Q_OBJECT

public:
    explicit FolderList(FileSystem& system, QWidget* parent = nullptr);

    QString path() const { return path_; }
    // Shows the folder; false, and nothing changed, when it cannot be read.
    bool setPath(const QString& path, QString* error = nullptr);
    // Reads the folder shown again, where it is scrolled to staying put;
    // rows that are the same as before are left alone.
    void refresh();

signals:
    void changed();        // the folder shown changed
    void failed(const QString& message, const QString& path);  // an entry could not be opened

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Open(QListWidgetItem* item);

    FileSystem& system_;
    QIcon open_, closed_;
    QString path_;
    std::vector<std::string> rowPaths_;  // what the rows stand for
};

// File1: the "*.mdl" files of a folder. A plain list view over a string
// model, which fills with a hundred thousand names in a blink.
class FileList : public QListView {
    Q_OBJECT

public:
    explicit FileList(FileSystem& system, QWidget* parent = nullptr);

    QString path() const { return path_; }
    void setPath(const QString& path);
    // Reads the folder again: the entry selected stays selected while it is
    // there, without a click, and the list stays scrolled where it was; the
    // same names as before leave it alone.
    void refresh();
    QStringList names() const { return model_->stringList(); }
    QString fileName() const;  // the selected entry as shown, or empty
    // The selected entry's name as the system has it: a name that is not
    // UTF-8 is shown with replacement characters, which name no file.
    std::string fileNameBytes() const;
    bool select(const QString& name);
    int rowOf(const QString& name) const { return int(names().indexOf(name)); }

signals:
    void clicked();                 // an entry was selected, by mouse or keyboard
    void doubleClicked();
    void keyPressed(int keyAscii);  // every key, with its character code

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    FileSystem& system_;
    QStringListModel* model_;
    QString path_;
    std::vector<std::string> bytes_;  // the names of the rows, as on disk
    bool refilling_ = false;
};

// What the lists show, decided without a screen.
QStringList MountedDrives();
QString DriveOf(const QString& path);
// The model files of a folder as the list shows them; none when it cannot
// be listed.
QStringList MdlFilesIn(FileSystem& system, const QString& folder);

}  // namespace blevox
