// parameditpanel.cpp
//    The tuner's main panel.
#include "programs/parampanel/parameditpanel.h"

#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "programs/parampanel/oparams.h"
#include "programs/parampanel/paramcells.h"
#include "programs/parampanel/schemalist.h"
#include "velmoria/dbconn/dbconnection.h"
#include "winapp/window/window.h"
#include "winapp/winobj/defaultbutton.h"
#include "winapp/winobj/label.h"
#include "winapp/winobj/mldbox.h"
#include "winapp/winobj/msgbox.h"
#include "winapp/winobj/pushbutton.h"
#include "winapp/winobj/scrollmenu.h"
#include "winapp/winobj/strcell.h"

namespace kv {

namespace {

const char *const TITLE = "Velmoria Tuner";

// In focus order, after the schema menu.  A number cell is as wide as the
// longest long, so the cells stand two to a row (left, and right from
// column 32), and the checkpoint and lock groups take a row more each: the
// schema menu moves up a row, and the groups keep a blank row between
// them.  The state file is the server's own setting: field mode 1, and
// never taken back.
constexpr CellPlace CELL_PLACES[] = {
    {PRM_CKPFREQ, 5, 17, 0},       {PRM_CKPLOWBOUND, 6, 17, 0},    {PRM_CKPUPBOUND, 6, 46, 0},
    {PRM_LOCKS, 9, 17, 0},         {PRM_LOCKSPERCLIENT, 9, 46, 0}, {PRM_LOCKUNIFYBOUND, 10, 17, 0},
    {PRM_NOTIFIES, 10, 46, 0},     {PRM_JOURNALDIR, 13, 19, 0},    {PRM_JOURNALBUFFER, 14, 19, 0},
    {PRM_JOURNALFLUSH, 14, 50, 0}, {PRM_DBASE, 17, 15, 0},         {PRM_STATEFILE, 18, 15, 1},
    {PRM_CACHESIZE, 19, 15, 0},    {PRM_HKEEPBOUND, 19, 54, 0},
};

struct ButtonPlace {
    const char *text;
    int32 row;
    int32 col;
    int32 width;
    int32 (ParameditPanel::*action)();
    bool isDefault;
};

// In focus order, after the cells.
constexpr ButtonPlace BUTTON_PLACES[] = {
    {"O~thers...", 19, 66, 11, &ParameditPanel::others, false},
    {"Ok", 21, 10, 10, &ParameditPanel::ok, false},
    {"Cancel", 21, 25, 10, &ParameditPanel::cancel, false},
    {"Apply", 21, 40, 11, &ParameditPanel::apply, true},
    {"Re-read", 21, 55, 11, &ParameditPanel::reRead, false},
};
constexpr std::size_t APPLY = 3;

struct LabelPlace {
    const char *text;
    int32 row;
    int32 col;
    bool groupTitle;
};

constexpr LabelPlace LABEL_PLACES[] = {
    {"CheckPoint Parameters (In seconds)", 4, 3, true},
    {"Frequency :", 5, 3, false},
    {"Lower Bound :", 6, 3, false},
    {"Upper Bound :", 6, 32, false},
    {"Lock Parameters", 8, 3, true},
    {"Total :", 9, 3, false},
    {"P/Client :", 9, 32, false},
    {"Unify Bound :", 10, 3, false},
    {"Notifies :", 10, 32, false},
    {"Journal Parameters", 12, 3, true},
    {"Directory     :", 13, 3, false},
    {"Buffer Length :", 14, 3, false},
    {"Flush Frequency :", 14, 32, false},
    {"Miscellaneous Parameters", 16, 3, true},
    {"Dbase     :", 17, 3, false},
    {"StateFile :", 18, 3, false},
    {"CacheSize :", 19, 3, false},
    {"House Keeping Bound :", 19, 32, false},
};

bool takenBack(int32 entry) { return entry != PRM_STATEFILE; }

}  // namespace

ParameditPanel::ParameditPanel(const String &server) : Panel(String(), -1, -1, -1, -1)
{
    conn_ = DbConnection::findServer(
        server, true,
        DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm));
    if (conn_ == nullptr)
        libMsg("CANTCONNECT").fatalError();
    serverName_ = conn_->serverName();
    String title = String(TITLE) + " - Server: " + serverName_;
    // A server reached through the remote service has a host; one on this
    // host has none.
    if (conn_->name())
        title = title + "@" + conn_->name();
    setLabel(title);

    std::size_t k = 0;
    schemas_ =
        std::make_unique<ScrollMenu>("Sch.Name    Sch.Directory", getSchemas, 2, 70, 1, 3, false);
    schemas_->setDspAlways(true);
    schemas_->allowMovedKeys();
    objArray_[k++] = schemas_.get();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        cells_[i] = makeParamCell(CELL_PLACES[i]);
        objArray_[k++] = cells_[i].get();
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const ButtonPlace &b = BUTTON_PLACES[i];
        actions_[i] = std::make_unique<ParameditPanelObjectAction>(this, b.action);
        if (b.isDefault)
            buttons_[i] =
                std::make_unique<DefaultButton>(b.row, b.col, b.text, b.width, actions_[i].get());
        else
            buttons_[i] =
                std::make_unique<PushButton>(b.row, b.col, b.text, b.width, actions_[i].get());
        objArray_[k++] = buttons_[i].get();
    }
    setDefaultAction(actions_[APPLY].get());
    others_ = std::make_unique<OParams>();
    for (std::size_t i = 0; i < labelObjs_.size(); ++i) {
        const LabelPlace &l = LABEL_PLACES[i];
        labelObjs_[i] =
            std::make_unique<Label>(l.text, l.row, l.col, -1, l.groupTitle ? WA_HOTKEY : -1);
        labelArray_[i] = labelObjs_[i].get();
    }
    InitObjs(objArray_.data(), static_cast<int32>(objArray_.size()));
    InitLabels(labelArray_.data(), static_cast<int32>(labelArray_.size()));

    readParams();
}

ParameditPanel::~ParameditPanel()
{
    // The objects go with their members, before the panel's own window;
    // the last reference to the connection says goodbye to the server.
    DbConnection::dispose(conn_);
}

bool ParameditPanel::display(int32 row, int32 col)
{
    Panel::display(row, col);
    showParams();
    return true;
}

void ParameditPanel::readParams()
{
    params_.read(*conn_);
    setSchemaList(params_.text(PRM_SCHEMAS));
    for (std::size_t i = 0; i < cells_.size(); ++i)
        putParam(*cells_[i], params_, CELL_PLACES[i].entry);
    others_->load(params_);
}

void ParameditPanel::showParams()
{
    schemas_->reFill();
    for (const auto &c : cells_)
        c->writeStr();
    Window::refresh();
}

bool ParameditPanel::takeValues(ServerParams &out)
{
    int32 bad = 0;
    Decimal read = Decimal::number;
    for (std::size_t i = 0; i < cells_.size() && read == Decimal::number; ++i) {
        const int32 entry = CELL_PLACES[i].entry;
        if (takenBack(entry))
            read = takeParam(*cells_[i], out, entry);
        if (read != Decimal::number)
            bad = entry;
    }
    if (read == Decimal::number)
        read = others_->collect(out, bad);
    if (read == Decimal::number)
        return true;
    // Nothing is cut or wrapped to make a number fit: the administrator
    // hears which field holds it.
    if (read == Decimal::tooLarge)
        tell(appMsg("TOOLARGE", "Error : \"#0\" is too large a number; nothing was sent.")(
            paramEntry(bad).field));
    else
        tell(appMsg("NOTNUMBER",
                    "Error : \"#0\" is not a number; nothing was sent.")(paramEntry(bad).field));
    return false;
}

bool ParameditPanel::ask(const String &question, int32 defaultOption)
{
    MLDBox box(TITLE, question, defaultOption);
    box.execute(0);
    return box.isAccepted() && box.getOpt() == MLD_YES;
}

void ParameditPanel::tell(const String &text)
{
    MsgBox box(TITLE, text, 1, text.length() + 4, -1, -1);
    box.execute(0);
}

bool ParameditPanel::writeParams()
{
    // The numbers are checked before the question: a YES must be able to
    // send what the administrator sees.
    ServerParams out = params_;
    if (!takeValues(out))
        return false;
    if (!ask(String("Do you want to update Server : ") + serverName_ + " ?", MLD_NO))
        return false;
    if (out.write(*conn_) == -1) {
        tell("Error : There were problems setting these parameters.");
        readParams();
        showParams();
        return false;
    }
    return true;
}

int32 ParameditPanel::ok()
{
    // A number that cannot be read keeps the panel open, so the
    // administrator can mend it instead of losing every edit.
    ServerParams probe = params_;
    if (!takeValues(probe))
        return WO_CONTINUE;
    writeParams();
    return WO_ACCEPT;
}

int32 ParameditPanel::cancel()
{
    return ask("Do you want to exit ?", MLD_YES) ? WO_CANCEL : WO_NORESULT;
}

int32 ParameditPanel::apply()
{
    if (writeParams()) {
        readParams();
        showParams();
    }
    return WO_CONTINUE;
}

int32 ParameditPanel::reRead()
{
    if (ask("Do you want to ReRead Parameters ?", MLD_YES)) {
        readParams();
        showParams();
    }
    return WO_CONTINUE;
}

int32 ParameditPanel::others() { return others_->execute(0); }

}  // namespace kv
