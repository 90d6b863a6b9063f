// dirmenu.cpp
//    The directory menu: moving through a tree one sub-directory at a time.
#include "winapp/winobj/dirmenu.h"

#include "kfound/basic/kvtypes.h"
#include "winapp/dbrowser/accessmark.h"
#include "winapp/dbrowser/dirpath.h"
#include "winapp/dbrowser/dirview.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"
#include "winapp/winobj/baseaction.h"
#include "winapp/winobj/filemenu.h"

namespace kv {

DirMenu::DirMenu(const String &title, FileMenu *files, int32 height, int32 width, int32 row,
                 int32 col, const String &dir)
    : ScrollMenu(title, nullptr, height, width, row, col, false), cwd_(absoluteDir(dir)),
      dir_(cwd_), fileMenu_(files), view_(std::make_unique<DirView>())
{
    // cwd_ is made absolute once and stays the directory that setDir falls back to for a null or
    // high name; dir_ starts there.
    allowMovedKeys();
    setDspAlways(true);
}

DirMenu::DirMenu(const String &title, FileMenu &files, int32 height, int32 width, int32 row,
                 int32 col, const String &dir)
    : DirMenu(title, &files, height, width, row, col, dir)
{}

DirMenu::DirMenu(FileMenu &files, int32 height, int32 width, int32 row, int32 col,
                 const String &dir)
    : DirMenu(String(), &files, height, width, row, col, dir)
{}

DirMenu::DirMenu(int32 height, int32 width, int32 row, int32 col, const String &dir)
    : DirMenu(String(), nullptr, height, width, row, col, dir)
{}

DirMenu::~DirMenu() = default;

void DirMenu::fpRead(int32 n, String &text, String &secText, int32 &attr)
{
    // The view is rebuilt only when dir_ differs from the directory it last listed, so reading the
    // entries one by one reads the directory once. It holds only directories, ".." included,
    // sorted by name.
    if (view_->dir() != dir_)
        view_->reset(dir_, String("*"), DirView::DIRS | DirView::WITH_DOTDOT, DirView::BY_NAME);
    attr = 0;
    menuEntry(*view_, n, true, text, secText);
}

void DirMenu::setDir(const String &dir)
{
    const String d = dir.isNull() || dir.isHigh() ? cwd_ : absoluteDir(dir);
    // The same directory again changes nothing, so the menu is not filled and drawn again.
    if (d == dir_)
        return;
    dir_ = d;
    if (!wi->hidden()) {
        fillItems();
        fillWindow(false);
    }
}

String DirMenu::buildDirStr(const String &name) const
{
    if (name.isNull() || name.isHigh())
        return String();
    // An absolute name is taken as it stands, ".." goes up one level, and any other name is added
    // to the shown directory.
    if (name[0] == '/')
        return name;
    if (name == "..")
        return parentDir(dir_);
    return subDir(dir_, name);
}

// ENTER on entry n: into that directory, unless it is marked as not to be
// entered or is ".." in "/".
void DirMenu::enterDir(int32 n)
{
    if (n < 0 || n >= view_->nElems())
        return;
    // Copied: moving rebuilds the view.
    const DirElem e = view_->elem(n);
    // An entry marked as not to be entered changes nothing: the directory, the file menu and the
    // action stay as they are.
    if (ProcessAccess::current().mark(e, true) == ProcessAccess::NO_ACCESS)
        return;
    const String d = buildDirStr(e.name());
    // A null result (".." in "/") keeps the directory, but the file menu is still set to it and
    // the action still runs.
    if (!d.isNull())
        setDir(d);
    if (fileMenu_ != nullptr)
        fileMenu_->setDir(dir_);
    if (action_ != nullptr)
        action_->execute();
}

int32 DirMenu::execute(unsigned char key)
{
    if (!isActive() || !display(-1, -1))
        return -1;
    bool filesHidden = false;
    if (fileMenu_ != nullptr) {
        // The file menu is shown for the run and hidden afterwards only when it was hidden before.
        filesHidden = fileMenu_->window()->hidden();
        fileMenu_->display(-1, -1);
    }
    int32 r;
    // After each ENTER the menu runs again in the new directory, so several levels can be walked
    // in one run; a non-zero result or any other ending key leaves the loop.
    while ((r = PoppableMenu::execute(key)) == 0 && lastKey() == WK_ENTER)
        enterDir(currOpt());
    if (filesHidden)
        fileMenu_->unDisplay();
    return r;
}

}  // namespace kv
