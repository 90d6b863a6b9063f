// dirmenu.h
//    DirMenu: a scrolling menu of the sub-directories of one directory (with
//    ".." to go up), sorted by name, each with the access mark of the file
//    menu ("-": cannot be entered).  ENTER on an entry moves the menu into
//    that directory and a file menu given to it along; any other way of
//    leaving ends the run.
//
// The menu moves along the names it shows: directories are examined
// without following symbolic links, so a link is never entered, and ".."
// takes off the last component of the directory shown, never going above
// "/".
#pragma once

#include <memory>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/scrollmenu.h"

namespace kv {

class DirView;
class FileMenu;

class DirMenu : public ScrollMenu {
public:
    // dir null: the current directory; it is made absolute.
    DirMenu(const String &title, FileMenu &files, int32 height, int32 width, int32 row, int32 col,
            const String &dir);
    DirMenu(FileMenu &files, int32 height, int32 width, int32 row, int32 col, const String &dir);
    DirMenu(int32 height, int32 width, int32 row, int32 col, const String &dir);
    ~DirMenu() override;

    // Runs the menu, entering each directory chosen with ENTER; -1 when it
    // is inactive, shows nothing or END ended it, else 0.
    int32 execute(unsigned char key) override;
    void fpRead(int32 n, String &text, String &secText, int32 &attr) override;

    // Another directory (null or the high value: the start directory); a
    // shown menu is filled and drawn again.
    void setDir(const String &dir);
    const String &retDir() const { return dir_; }
    const String &retCwd() const { return cwd_; }
    // The directory reached from the shown one by an entry's name; the
    // null String for ".." in "/".
    String buildDirStr(const String &name) const;

private:
    DirMenu(const String &title, FileMenu *files, int32 height, int32 width, int32 row, int32 col,
            const String &dir);
    void enterDir(int32 n);

    String cwd_;
    String dir_;
    FileMenu *fileMenu_;  // not owned, may be null
    std::unique_ptr<DirView> view_;
};

}  // namespace kv
