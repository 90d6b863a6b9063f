// panel.cpp
//    Panel: showing a panel with its labels and objects, and the focus loop.
#include "winapp/winobj/panel.h"

#include "kfound/basic/report.h"
#include "winapp/kvwi/widialog.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"
#include "winapp/winobj/label.h"

namespace kv {

Panel::Panel(const String &title, int32 height, int32 width, int32 row, int32 col)
    : WinObj(row, col)
{
    label_ = title;
    height_ = height;
    width_ = width;
}

Panel::~Panel()
{
    objs_ = nullptr;
    labels_ = nullptr;
}

void Panel::InitObjs(WinObj **objs, int32 n)
{
    objs_ = objs;
    nObjs_ = objs == nullptr ? 0 : n;
}

void Panel::InitLabels(Label **labels, int32 n)
{
    labels_ = labels;
    nLabels_ = labels == nullptr ? 0 : n;
}

bool Panel::isAccepted() const
{
    KV_ASSERT(!accepted_.isNull());
    return static_cast<bool>(accepted_);
}

bool Panel::front()
{
    WinObj::front();
    for (int32 k = 0; k < nObjs_; ++k)
        objs_[k]->front();
    return true;
}

void Panel::unDisplay()
{
    for (int32 k = 0; k < nLabels_; ++k)
        labels_[k]->unDisplay();
    for (int32 k = 0; k < nObjs_; ++k)
        objs_[k]->unDisplay();
    WinObj::unDisplay();
}

// Labels and objects are placed inside the panel: the panel's window is the
// default parent while they are shown.
bool Panel::display(int32 row, int32 col)
{
    if (!wi->hidden()) {
        front();
        return true;
    }
    WinObj::display(row, col);
    Window *previous = Window::setDefPar(wi);
    for (int32 k = 0; k < nLabels_; ++k)
        labels_[k]->display(-1, -1);
    Window::refresh();
    for (int32 k = 0; k < nObjs_; ++k)
        objs_[k]->display(-1, -1);
    Window::setDefPar(previous);
    return true;
}

namespace {

// Whether a shown window, with its frame when it has one, lies within the
// rows top..bottom - 1 and the columns left..right - 1 of the screen.
bool within(const Window &w, bool framed, int32 top, int32 left, int32 bottom, int32 right)
{
    const int32 f = framed ? 1 : 0;
    const int32 row = w.orgRow(), col = w.orgCol();
    return row - f >= top && col - f >= left && row + w.height() + f <= bottom &&
           col + w.width() + f <= right;
}

}  // namespace

bool Panel::shownWhole() const
{
    if (wi->hidden())
        return false;
    const Window *root = Window::rootWindow();
    if (!within(*wi, framed(), 0, 0, root->height(), root->width()))
        return false;
    const int32 top = wi->orgRow(), left = wi->orgCol();
    const int32 bottom = top + wi->height(), right = left + wi->width();
    for (int32 k = 0; k < nLabels_; ++k) {
        const WinObj &l = *labels_[k];
        if (!l.window()->hidden() && !within(*l.window(), l.framed(), top, left, bottom, right))
            return false;
    }
    for (int32 k = 0; k < nObjs_; ++k) {
        const WinObj &o = *objs_[k];
        if (!o.window()->hidden() && !within(*o.window(), o.framed(), top, left, bottom, right))
            return false;
    }
    return true;
}

int32 Panel::hotObject(unsigned char key) const
{
    const char want = toLowerCase(static_cast<char>(key));
    for (int32 k = 0; k < nObjs_; ++k) {
        // An object without a hot letter (-1, or 0 for a button whose
        // letter lies outside its text) matches no key.
        const int32 hot = objs_[k]->hotKey();
        if (hot > 0 && toLowerCase(static_cast<char>(hot & 0xFF)) == want)
            return k;
    }
    return -1;
}

// The key that ended an object moves the focus: backwards on CURS_UP and
// CURS_LEFT, forwards on space, ENTER, CURS_DOWN, CURS_RIGHT and TAB; to the
// object of a hot letter; CTRLX reads one more key (ENTER: the default
// action, else accepted; a letter: its object).  An inactive object is
// passed over in the direction the focus was moving.
int32 Panel::execute(unsigned char start)
{
    if (!active_ || nObjs_ <= 0)
        return WO_NORESULT;
    bool anyActive = false;
    for (int32 k = 0; k < nObjs_ && !anyActive; ++k)
        anyActive = objs_[k]->isActive();
    if (!anyActive) {
        // Nothing could ever take the focus: the loop would never end.
        accepted_ = Boolean(false);
        return WO_CANCEL;
    }
    KV_ASSERT(start < nObjs_);

    accepted_ = Boolean::null();
    const bool wasHidden = wi->hidden();
    display(-1, -1);
    if (!shownWhole()) {
        // Keys typed into objects the administrator cannot see, or a
        // question answered without its text, would act blind.
        if (wasHidden)
            unDisplay();
        WiTooSmall(label_.isNull() || label_.isHigh() ? "" : toCharPtr(label_));
        accepted_ = Boolean(false);
        return -2;
    }

    int32 i = start;
    unsigned char key = start;
    unsigned char last = WK_TAB;
    int32 res = WO_CONTINUE;
    while (res == WO_CONTINUE || res == WO_NORESULT) {
        WinObj *obj = objs_[i];
        if (obj->isActive()) {
            obj->enter();
            do
                res = obj->execute(key);
            while (res == WO_REPEAT);
            obj->leave();
            key = ' ';
            last = obj->lastKey();
        }
        if (res == WO_ACCEPT || res == WO_CANCEL)
            break;
        KV_ASSERT(res == 0 || res == -2);
        switch (last) {
        case WK_CURS_UP:
        case WK_CURS_LEFT: i = (i - 1 + nObjs_) % nObjs_; break;
        case ' ':
        case WK_ENTER:
        case WK_CURS_DOWN:
        case WK_CURS_RIGHT:
        case WK_TAB: i = (i + 1) % nObjs_; break;
        case WK_CTRLX:
            key = obj->window()->getKey();
            if (key == WK_ENTER) {
                // With an action result of 0 or -2 the same object runs
                // again, with ENTER.
                res = defaultAction_ != nullptr ? defaultAction_->execute() : WO_ACCEPT;
                KV_ASSERT(res == WO_ACCEPT || res == WO_CANCEL || res == 0 || res == -2);
            } else {
                const int32 j = hotObject(key);
                if (j >= 0 && objs_[j]->isActive())
                    i = j;
                else
                    obj->window()->beep();
            }
            break;
        case WK_END: KV_ASSERT(res == WO_CANCEL); break;
        default: {
            const int32 j = hotObject(last);
            if (j >= 0 && objs_[j]->isActive()) {
                i = j;
                key = last;
            }
            break;
        }
        }
    }

    if (wasHidden)
        unDisplay();
    if (accepted_.isNull())
        accepted_ = Boolean(res == WO_ACCEPT);
    return res == WO_ACCEPT ? 0 : -2;
}

}  // namespace kv
