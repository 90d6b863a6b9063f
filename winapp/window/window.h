// window.h
//    Window: the program's handle of one window kept by the window manager.
//
// A Window creates and deletes its window at the window manager, writes
// text and screen-control sequences into it, reads keys and has the window
// manager edit a field in it.  The first window shown (or the first static
// operation that needs it) connects the process to the window manager.
//
// The window manager has one current window per process: output goes there
// and keys are asked of it.  The toolkit keeps the id it believes current in
// `currwin`; every operation that writes to a window or edits in it first
// makes the window current (one switch, only when needed).  When the window
// cannot be brought to the front (it is not shown, the switch is refused),
// the operation does nothing: output operators return the window, getKey
// returns 0, getField -1.  Size and position queries never switch.
//
// Shown windows are chained, most recently shown first (headwin); the
// default parent (defWinPar, null = window 0) receives windows created
// without a parent.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class Num;

class Window {
public:
    // Not shown.
    Window();
    Window(Window &parent, int32 row, int32 col, int32 height, int32 width, int32 border,
           const String &label, int32 attr);
    // Inside the default parent (window 0 when none is set).
    Window(int32 row, int32 col, int32 height, int32 width, int32 border, const String &label,
           int32 attr);
    // Placed by the window manager.
    Window(int32 height, int32 width, int32 border, const String &label, int32 attr);
    // Deletes the window at the window manager when it is shown (never
    // window 0).
    virtual ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Creation and display.
    void display(int32 row, int32 col, int32 height, int32 width, int32 border, const String &label,
                 int32 attr);
    void display(Window *parent, int32 row, int32 col, int32 height, int32 width, int32 border,
                 const String &label, int32 attr);
    void unDisplay();
    bool hidden() const { return wid == -1; }
    int32 id() const { return wid; }
    static Window *setDefPar(Window *w);
    // The default parent; null for window 0.
    static Window *defPar() { return defWinPar; }
    static Window *rootWindow();

    // The current window and the screen.
    static int32 switchTo(int32 id);
    bool front();
    static int32 currentId() { return currwin; }
    static void flush();
    static void refresh();
    static void redraw();
    void beep();
    void setBorder(int32 border, const String &label);
    int32 height() const;
    int32 width() const;
    int32 line() const;
    int32 column() const;
    int32 orgRow() const;
    int32 orgCol() const;
    bool move();
    bool resize();
    static bool keyReady();
    static void setRaw(int32 mode);
    static void setServices(bool on);
    static int execCommand(char *info, char *cmd);
    static bool execService(const String &name);
    static void keyHelp(unsigned char key, String &label);

    // Output in the screen language.
    Window &operator<<(const String &text);
    Window &operator<<(const char *text);
    Window &operator<<(const Num &n);
    Window &operator<<(char c);
    Window &operator<<(unsigned char c);
    Window &operator<<(int32 n);
    Window &operator<<(long n);
    Window &operator()(int32 line, int32 col) { return goTo(line, col); }
    Window &goTo(int32 line, int32 col);
    Window &eraseEol();
    Window &erase();
    Window &scroll(int32 n);
    Window &setAttr(int32 attr);
    Window &setBackGr(int32 attr);
    Window &delLines(int32 a, int32 b);
    Window &insLines(int32 a, int32 b);
    Window &delChar(int32 n);
    Window &insChar(int32 n);
    Window &cursor(bool on);
    Window &wrap(bool on);
    Window &setScroll(int32 a, int32 b, int32 c, int32 d);

    // Keys and fields.
    unsigned char getKey();
    Window &operator>>(unsigned char &key);
    // Lets the window manager edit datum in a field (mode, length, width and
    // e as the field request takes them, q the masks' attributes, r the
    // display mask); datum gets the edited text (at most 511 characters).
    // Returns the key that ended the editing, or -1: the window cannot be
    // brought to the front, or datum or length is 512 or more (refused
    // with an error report, datum unchanged).
    int32 getField(int32 a, String &datum, int32 mode, int32 length, int32 width, int32 e,
                   const String &q, const String &r);

    void idCheck() const {}
    void idStart() {}
    void idStop() {}

private:
    static void connect();
    static void needConnection();
    // The window made current for a write; false when it cannot be.
    bool makeCurrent();
    void createWindow(int32 parent, int32 row, int32 col, int32 height, int32 width, int32 border,
                      const String &label, int32 attr);
    void destroyWindow();
    void unlink();
    static bool isShown(int32 id);

    int32 wid = -1;
    Window *next = nullptr;

    static bool wmConnection;
    static Window *rootWindow_;
    static int32 currwin;
    static Window *headwin;
    static Window *defWinPar;
};

// The text as a window can show it: each control character, which the
// window would take as a cursor move or an erase and which would then hide
// other characters, as "?".  Null and high texts as they are.
String drawable(const String &text);

}  // namespace kv
