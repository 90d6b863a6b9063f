// filemenu.h
//    FileMenu: a scrolling menu of the regular files of one directory that
//    match a wildcard pattern, sorted by name, each with a mark of what this
//    process may do with it ("-" not read, the read-only bullet, nothing for
//    read and write).  The entries are read from a directory view on
//    demand: the menu holds the visible rows only.
//
// Names are shown with their control characters made visible; the file
// chosen is the entry at currOpt(), and chosen() gives its real name.
#pragma once

#include <memory>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/scrollmenu.h"

namespace kv {

class DirView;

class FileMenu : public ScrollMenu {
public:
    // pattern null: every regular file.  dir null: the current directory.
    FileMenu(const String &title, const String &pattern, int32 height, int32 width, int32 row,
             int32 col, const String &dir);
    FileMenu(const String &title, int32 height, int32 width, int32 row, int32 col,
             const String &dir);
    FileMenu(int32 height, int32 width, int32 row, int32 col, const String &dir,
             const String &pattern);
    ~FileMenu() override;

    // Shows the menu (the directory is read afresh when it was hidden) and
    // runs it; -1 when it is inactive, shows nothing or END ended it,
    // otherwise the action's result (0 without an action).
    int32 execute(unsigned char key) override;
    void fpRead(int32 n, String &text, String &secText, int32 &attr) override;

    // Another directory (null or the high value: the start directory) or
    // pattern; a shown menu is filled and drawn again.
    void setDir(const String &dir);
    void setFile(const String &pattern);
    const String &retDir() const { return dir_; }
    const String &retCwd() const { return cwd_; }
    // The real name of the chosen file; null when none was chosen.
    String chosen() const;

private:
    void redrawIfShown();

    String cwd_;
    String dir_;
    String pattern_;
    std::unique_ptr<DirView> view_;
};

}  // namespace kv
