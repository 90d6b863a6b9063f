// filemenu.cpp
//    The file menu: regular files of a directory with their access marks.
#include "winapp/winobj/filemenu.h"

#include "winapp/dbrowser/accessmark.h"
#include "winapp/dbrowser/dirview.h"
#include "winapp/window/window.h"
#include "winapp/winobj/baseaction.h"

namespace kv {

namespace {

// A null pattern lists every file: a pattern that matches no name would
// leave the menu empty for no reason the user could see.
String effectivePattern(const String &pattern)
{
    return pattern.isNull() || pattern.isHigh() ? String("*") : pattern;
}

}  // namespace

FileMenu::FileMenu(const String &title, const String &pattern, int32 height, int32 width, int32 row,
                   int32 col, const String &dir)
    : ScrollMenu(title, nullptr, height, width, row, col, false), cwd_(dir), dir_(dir),
      pattern_(pattern), view_(std::make_unique<DirView>())
{
    allowMovedKeys();
    setDspAlways(true);
}

FileMenu::FileMenu(const String &title, int32 height, int32 width, int32 row, int32 col,
                   const String &dir)
    : FileMenu(title, String(), height, width, row, col, dir)
{}

FileMenu::FileMenu(int32 height, int32 width, int32 row, int32 col, const String &dir,
                   const String &pattern)
    : FileMenu(String(), pattern, height, width, row, col, dir)
{}

FileMenu::~FileMenu() = default;

void FileMenu::fpRead(int32 n, String &text, String &secText, int32 &attr)
{
    const String pattern = effectivePattern(pattern_);
    if (view_->dir().isHigh() || view_->dir() != dir_ || view_->rexp() != pattern)
        view_->reset(dir_, pattern, DirView::REGULAR, DirView::BY_NAME);
    attr = 0;
    menuEntry(*view_, n, false, text, secText);
}

void FileMenu::redrawIfShown()
{
    if (!wi->hidden()) {
        fillItems();
        fillWindow(false);
    }
}

void FileMenu::setDir(const String &dir)
{
    const String d = dir.isNull() || dir.isHigh() ? cwd_ : dir;
    if (d == dir_)
        return;
    dir_ = d;
    redrawIfShown();
}

void FileMenu::setFile(const String &pattern)
{
    if (pattern == pattern_)
        return;
    pattern_ = pattern;
    redrawIfShown();
}

String FileMenu::chosen() const
{
    const int32 n = currOpt();
    return n >= 0 && n < view_->nElems() ? view_->elem(n).name() : String();
}

int32 FileMenu::execute(unsigned char key)
{
    if (!isActive())
        return -1;
    // A menu that opens shows the directory as it is now, not as it was
    // the last time the menu was open.
    if (wi->hidden())
        view_->dir(String::high());
    if (!display(-1, -1))
        return -1;
    const int32 r = PoppableMenu::execute(key);
    if (r != 0)
        return r;
    return action_ != nullptr ? action_->execute() : 0;
}

}  // namespace kv
