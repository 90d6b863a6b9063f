// parameditpanel.h
//    ParameditPanel: the full-screen panel on which an administrator reads,
//    edits and writes the tunable parameters of one database server (the
//    tuner of paramedit and of srvconsole).
//
// Building the panel connects to the server and reads its parameters, so a
// server that cannot be reached stops the program before the screen is
// taken over.  The panel shows the schema list, fourteen parameter cells
// and five buttons: "O~thers..." opens the OParams panel, "Ok" writes and
// closes, "Cancel" asks and closes, "Apply" (also the panel's default
// action) writes and reads back, "Re-read" asks and reads again.  A write
// asks first, sends all 23 settable values whether edited or not, and
// shows the server's values again when the server refuses them.  A cell
// whose text is not a decimal number, or a number beyond what a long
// holds, is named in a message box, and nothing is sent.
//
// The panel owns its connection reference and every object, label, action
// and the OParams panel it made; the destructor releases them.
#pragma once

#include <array>
#include <memory>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "programs/parampanel/serverparams.h"
#include "winapp/winobj/objectaction.h"
#include "winapp/winobj/panel.h"

namespace kv {

class DbConnection;
class Label;
class OParams;
class PushButton;
class ScrollMenu;
class StrCell;

class ParameditPanel : public Panel {
public:
    // server null: the first server of SERVERS.  Connects and reads the
    // parameters; no window is shown yet.
    explicit ParameditPanel(const String &server);
    ~ParameditPanel() override;

    // The panel, then the values.
    bool display(int32 row, int32 col) override;

    const String &serverName() const { return serverName_; }
    const ServerParams &params() const { return params_; }

    // Reads the block into the cells (nothing is drawn).
    void readParams();
    // The schema menu and the cells drawn again.
    void showParams();
    // Asks, then sends the cells' values.  True when the server took them.
    bool writeParams();

    // The buttons' actions (window-object results).
    int32 ok();
    int32 cancel();
    int32 apply();
    int32 reRead();
    int32 others();

private:
    static constexpr int32 CELLS = 14;
    static constexpr int32 BUTTONS = 5;
    static constexpr int32 LABELS = 18;

    // The values of all cells of both panels into out; false after the
    // message box that names the first cell whose number cannot be read.
    bool takeValues(ServerParams &out);
    // Asks a YES/NO question in the tuner's box; true on YES.
    bool ask(const String &question, int32 defaultOption);
    // A message box with the tuner's title, run until it is closed.
    void tell(const String &text);

    String serverName_;
    ServerParams params_;
    DbConnection *conn_ = nullptr;

    std::unique_ptr<ScrollMenu> schemas_;
    std::array<std::unique_ptr<StrCell>, CELLS> cells_;
    std::array<std::unique_ptr<PushButton>, BUTTONS> buttons_;
    std::array<std::unique_ptr<BaseAction>, BUTTONS> actions_;
    std::unique_ptr<OParams> others_;
    std::array<std::unique_ptr<Label>, LABELS> labelObjs_;

    std::array<WinObj *, 1 + CELLS + BUTTONS> objArray_{};
    std::array<Label *, LABELS> labelArray_{};
};

using ParameditPanelObjectAction = ObjectAction<ParameditPanel>;

}  // namespace kv
