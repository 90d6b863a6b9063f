// wirequest.cpp
//    The window requests in both modes, and the output buffer.
#include "winapp/kvwi/wirequest.h"

#include <cstring>
#include <initializer_list>

#include "kfound/basic/procconf.h"
#include "kfound/itypes/kstring.h"
#include "winapp/kvwi/wiconnect.h"
#include "winapp/kvwi/wifrontend.h"
#include "winapp/kvwi/wmproto.h"

namespace kv {

namespace {

// Output buffer: WI_OUTBUF characters and the NUL added when it is sent.
char buff[WI_OUTBUF + 4];
// The next free byte of buff; it equals buff exactly when nothing is buffered, which is the test
// WiFlush uses to send nothing.
char *pbuff = buff;

// The default parent id in local mode: 0 until WiSetDefPar sets it, and never sent to the window
// manager; with a front end the front end keeps it instead.
int32 defpar = 0;

// The codec's parameter slots. A local request writes slot k for the k-th letter of its command's
// input format, calls wmExec, then reads its answer from the slots the output format fills,
// starting at slot 0.
WmPar *const P = wmPar();

// One argument of a front-end command: a long or a text.
struct FeArg {
    // The constructors are implicit so that a braced list can mix longs and texts; which
    // constructor is chosen decides whether feSend writes the argument with putLong or putText.
    FeArg(int32 v) : isText(false), l(v) {}       // NOLINT(google-explicit-constructor)
    FeArg(const char *t) : isText(true), s(t) {}  // NOLINT(google-explicit-constructor)
    bool isText;
    int32 l = 0;
    const char *s = nullptr;
};

// A text the front end gets: null and the high value as the empty text.
const char *feText(const char *t) { return t == nullptr || t == HIGH_CHARPTR ? "" : t; }

// Writes the command code and then each argument in list order. It does not flush, so the callers
// that read a text flush explicitly before reading.
void feSend(WiFrontEnd *fe, int32 code, std::initializer_list<FeArg> args)
{
    fe->command(code);
    for (const FeArg &a : args) {
        if (a.isText)
            fe->putText(feText(a.s));
        else
            fe->putLong(a.l);
    }
}

// A command with a long answer.
int32 feAsk(WiFrontEnd *fe, int32 code, std::initializer_list<FeArg> args)
{
    feSend(fe, code, args);
    // The long the front end answers, read right after the command and its arguments.
    return fe->getLong();
}

// A command without an answer.
void feTell(WiFrontEnd *fe, int32 code, std::initializer_list<FeArg> args = {})
{
    feSend(fe, code, args);
    // Flushes because no answer follows that would otherwise push the command out.
    fe->flush();
}

// Copies the text result of slot k into buf, at most max characters.
void copyResult(int k, char *buf, int max)
{
    // A null slot text becomes the empty text. strnlen stops at max, so buf must hold max + 1
    // bytes; for example a label slot "Enter" with max 15 copies 5 bytes and the NUL. memmove also
    // copes with a slot that points into buf.
    const char *s = P[k].s != nullptr ? P[k].s : "";
    const size_t n = strnlen(s, static_cast<size_t>(max));
    std::memmove(buf, s, n);
    buf[n] = '\0';
}

// A local request of one window id with a 16-bit answer.
int16 askWid(int index, int16 wid)
{
    // The window id goes in slot 0, and the single "I" answer is decoded back into slot 0.
    P[0].i = wid;
    wmExec(index);
    return P[0].i;
}

void tellLocal(int index) { wmExec(index); }

}  // namespace

int16 WiCreate(int16 parent, int16 row, int16 col, int16 height, int16 width, int32 border,
               const char *label, int32 attr)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return static_cast<int16>(feAsk(fe, FE_CREATE,
                                        {int32{parent}, int32{row}, int32{col}, int32{height},
                                         int32{width}, border, label, attr}));
    // The slot order follows the input format "IIIIILLS" rather than the argument order, so attr
    // goes before label (slot 6 before 7); the front-end order is border, label, attr.
    P[0].i = parent;
    P[1].i = row;
    P[2].i = col;
    P[3].i = height;
    P[4].i = width;
    P[5].l = border;
    P[6].l = attr;
    P[7].s = label;
    wmExec(WM_CREATE);
    // The new window's id, decoded from the "I" output format into slot 0.
    return P[0].i;
}

void WiDelete(int16 wid)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_DELETE, {int32{wid}});
    P[0].i = wid;
    wmExec(WM_DELETE);
}

void WiDeleteAll()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_DELETEALL);
    tellLocal(WM_DELETEALL);
}

int16 WiSwitchTo(int16 wid)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return static_cast<int16>(feAsk(fe, FE_SWITCHTO, {int32{wid}}));
    return askWid(WM_SWITCHTO, wid);
}

void WiRefresh()
{
    if (WiFrontEnd *fe = wiFrontEnd()) {
        // A refresh ends an output run with a form feed; a second refresh
        // in a row sends nothing.
        if (fe->currCmd() == FE_OUTPUT) {
            // Inside an output run the form feed goes out as output data and the run is flushed,
            // rather than a separate FE_REFRESH command being sent.
            fe->putC('\f');
            fe->flush();
        } else if (fe->lastCmd() != FE_REFRESH) {
            feTell(fe, FE_REFRESH);
        }
        return;
    }
    tellLocal(WM_REFRESH);
}

void WiRedraw()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_REDRAW);
    tellLocal(WM_REDRAW);
}

void WiSetBorder(int32 border, const char *label)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_SETBORDER, {border, label});
    // Input format "LS": the border long in slot 0 and the label text in slot 1.
    P[0].l = border;
    P[1].s = label;
    wmExec(WM_SETBORDER);
}

void WiStatusLine(bool on)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_STATUSLINE, {int32{on ? 1 : 0}});
    // The bool travels as 0 or 1 in a 16-bit "I" slot.
    P[0].i = on ? 1 : 0;
    wmExec(WM_STATUSLINE);
}

int32 WiGetAttr()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feAsk(fe, FE_GETATTR, {});
    wmExec(WM_GETATTR);
    // Output format "L": the attribute is decoded as a long into slot 0.
    return P[0].l;
}

// Defines one request per line below: a window id in, a 16-bit answer out, both modes. Their local
// table entries all read "I" in and "I" out.
#define KV_WID_REQUEST(name, index, code)                             \
    int16 name(int16 wid)                                             \
    {                                                                 \
        if (WiFrontEnd *fe = wiFrontEnd())                            \
            return static_cast<int16>(feAsk(fe, code, {int32{wid}})); \
        return askWid(index, wid);                                    \
    }

KV_WID_REQUEST(WiOrgCol, WM_ORGCOL, FE_ORGCOL)
KV_WID_REQUEST(WiOrgRow, WM_ORGROW, FE_ORGROW)
KV_WID_REQUEST(WiLine, WM_LINE, FE_LINE)
KV_WID_REQUEST(WiCol, WM_COL, FE_COL)
KV_WID_REQUEST(WiWidth, WM_WIDTH, FE_WIDTH)
KV_WID_REQUEST(WiHeight, WM_HEIGHT, FE_HEIGHT)
KV_WID_REQUEST(WiParent, WM_PARENT, FE_PARENT)
KV_WID_REQUEST(WiProcess, WM_PROCESS, FE_PROCESS)
#undef KV_WID_REQUEST

int32 WiInChar(int16 a, int16 b)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feAsk(fe, FE_INCHAR, {int32{a}, int32{b}});
    P[0].i = a;
    P[1].i = b;
    wmExec(WM_INCHAR);
    // Only the local answer is masked: a decoded int16 of -28 (bytes 0xFF 0xE4) gives 228, whereas
    // the front end's long is returned as it comes.
    return P[0].i & 0xff;
}

int32 WiInAttr(int16 a, int16 b)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feAsk(fe, FE_INATTR, {int32{a}, int32{b}});
    P[0].i = a;
    P[1].i = b;
    wmExec(WM_INATTR);
    return P[0].l;
}

int16 WiGetTab()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return static_cast<int16>(feAsk(fe, FE_GETTAB, {}));
    wmExec(WM_GETTAB);
    return P[0].i;
}

void WiSetTab(int16 n)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_SETTAB, {int32{n}});
    P[0].i = n;
    wmExec(WM_SETTAB);
}

int16 WiCurrent()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return static_cast<int16>(feAsk(fe, FE_CURRENT, {}));
    wmExec(WM_CURRENT);
    return P[0].i;
}

bool WiMove(int16 wid)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feAsk(fe, FE_MOVE, {int32{wid}}) != 0;
    return askWid(WM_MOVE, wid) != 0;
}

bool WiResize(int16 wid)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feAsk(fe, FE_RESIZE, {int32{wid}}) != 0;
    return askWid(WM_RESIZE, wid) != 0;
}

int32 WiDefPar()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feAsk(fe, FE_DEFPAR, {});
    // The local value only; it is not fetched from the window manager.
    return defpar;
}

void WiSetDefPar(int32 wid)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_SETDEFPAR, {wid});
    defpar = wid;
}

void WiPutc(char c)
{
    // A NUL is dropped because the buffer travels as an "S" text, whose length is found with
    // strlen, so an embedded NUL would cut off the rest of the run.
    if (c == '\0')
        return;
    if (WiFrontEnd *fe = wiFrontEnd()) {
        // Opens an output run only when none is current, so consecutive characters share one
        // FE_OUTPUT command.
        if (fe->currCmd() != FE_OUTPUT)
            fe->command(FE_OUTPUT);
        fe->putC(c);
        return;
    }
    // A full buffer is sent before the character is stored, so at most WI_OUTBUF characters are
    // buffered and the extra room in buff is left for the NUL.
    if (pbuff - buff >= WI_OUTBUF)
        WiFlush();
    *pbuff++ = c;
}

void WiFlush()
{
    // With a front end the run goes out with the next command.
    if (wiFrontEnd() != nullptr || pbuff == buff)
        return;
    *pbuff = '\0';
    // The buffer is emptied before the send; the NUL written at the old end marks where the text
    // stops.
    pbuff = buff;
    // The caller may already have filled the slots of its own request.
    const WmPar saved = P[0];
    P[0].s = buff;
    wmExec(WM_FLUSH);
    // Slot 0 is restored after the flush. WM_FLUSH has no output format, so the decode writes no
    // slot and slot 0 is the only one the flush overwrites.
    P[0] = saved;
}

int WiGetc()
{
    // The front end's long is masked to one byte; locally the "C" answer is already one byte.
    if (WiFrontEnd *fe = wiFrontEnd())
        return feAsk(fe, FE_GETC, {}) & 0xff;
    wmExec(WM_GETC);
    return P[0].c;
}

char *WiGets(char *buf)
{
    if (WiFrontEnd *fe = wiFrontEnd()) {
        // The cast picks the text constructor, so the current contents of buf are sent as the
        // request's text.
        feSend(fe, FE_GETS, {static_cast<const char *>(buf)});
        fe->flush();
        // Bounded to WI_FIELD_MAX + 1 bytes, the size the caller's buf must have.
        fe->getText(buf, WI_FIELD_MAX + 1);
        return buf;
    }
    P[0].s = buf;
    wmExec(WM_GETS);
    copyResult(0, buf, WI_FIELD_MAX);
    return buf;
}

char *WiKeyHelp(unsigned char key, char *buf)
{
    if (WiFrontEnd *fe = wiFrontEnd()) {
        feSend(fe, FE_KEYHELP, {int32{key}});
        fe->flush();
        fe->getText(buf, WI_LABEL_MAX + 1);
        return buf;
    }
    // Input format "CS": the key code in slot 0 and the key's name in slot 1; the "S" answer then
    // lands in slot 0.
    P[0].c = key;
    P[1].s = buf;
    wmExec(WM_KEYHELP);
    copyResult(0, buf, WI_LABEL_MAX);
    return buf;
}

int WiGetField(int16 a, char *text, uint16 mode, int16 length, int16 width, int16 e, const char *q,
               const char *r)
{
    if (WiFrontEnd *fe = wiFrontEnd()) {
        feSend(fe, FE_GETFIELD,
               {int32{a}, static_cast<const char *>(text), int32{mode}, int32{length}, int32{width},
                int32{e}, q, r});
        fe->flush();
        fe->getText(text, WI_FIELD_MAX + 1);
        return fe->getLong();
    }
    P[0].i = a;
    P[1].s = text;
    // The cast keeps all 16 bits: a mode above 32767 becomes negative here, and the encoder's cast
    // back to uint16 restores the same two bytes.
    P[2].i = static_cast<int16>(mode);
    P[3].i = length;
    P[4].i = width;
    P[5].i = e;
    P[6].s = q;
    P[7].s = r;
    wmExec(WM_GETFIELD);
    // Output format "IS": the ending key is in slot 0 and the edited text in slot 1, hence slot 1
    // here.
    copyResult(1, text, WI_FIELD_MAX);
    return P[0].i;
}

int16 WiKeyReady()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return static_cast<int16>(feAsk(fe, FE_KEYREADY, {}));
    wmExec(WM_KEYREADY);
    return P[0].i;
}

void WiSetRaw(int16 mode)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_SETRAW, {int32{mode}});
    P[0].i = mode;
    wmExec(WM_SETRAW);
}

void WiInterrupts(int16 on)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_INTERRUPTS, {int32{on}});
    P[0].i = on;
    wmExec(WM_INTERRUPTS);
}

void WiSetServices(bool on)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_SETSERVICES, {int32{on ? 1 : 0}});
    P[0].i = on ? 1 : 0;
    wmExec(WM_SETSERVICES);
}

int32 WiService(const char *name)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feAsk(fe, FE_SERVICE, {name});
    P[0].s = name;
    wmExec(WM_SERVICE);
    return P[0].i;
}

int16 WiCreateProces(int32 pid, const char *name, const char *a, const char *b)
{
    if (WiFrontEnd *fe = wiFrontEnd()) {
        // Deny bits for the front end only: 1 when adding is not permitted, 2 for deleting, 4 for
        // updating. With no process configuration it stays 0. The local command "LSSS" has no slot
        // for it.
        int32 deny = 0;
        if (ProcessConfig *pc = _processConfigIfAny()) {
            if (!pc->addPerm)
                deny |= 1;
            if (!pc->delPerm)
                deny |= 2;
            if (!pc->updatePerm)
                deny |= 4;
        }
        return static_cast<int16>(feAsk(fe, FE_CREATEPROCES, {pid, name, a, b, deny}));
    }
    P[0].l = pid;
    P[1].s = name;
    P[2].s = a;
    P[3].s = b;
    wmExec(WM_CREATEPROCES);
    return P[0].i;
}

int16 WiDeleteProces(int32 pid)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return static_cast<int16>(feAsk(fe, FE_DELETEPROCES, {pid}));
    P[0].l = pid;
    // Slot 0 is not read in that case, because no answer was decoded into it.
    if (wmExec(WM_DELETEPROCES) <= 0)
        return 0;  // no answer: the window manager has let us go anyway
    return P[0].i;
}

void WiSettty()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_SETTTY);
    tellLocal(WM_SETTTY);
}

void WiResettty()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_RESETTTY);
    tellLocal(WM_RESETTTY);
}

void WiAplHelp()
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_APLHELP);
    tellLocal(WM_APLHELP);
}

void WiSetAplHelp(const char *a, const char *b)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return feTell(fe, FE_SETAPLHELP, {a, b});
    // Input format "SS": the two texts in slots 0 and 1.
    P[0].s = a;
    P[1].s = b;
    wmExec(WM_SETAPLHELP);
}

}  // namespace kv
