// oparams.cpp
//    The "Others Parameters" panel.
#include "programs/parampanel/oparams.h"

#include "programs/parampanel/paramcells.h"
#include "programs/parampanel/serverparams.h"
#include "winapp/winobj/checkbox.h"
#include "winapp/winobj/label.h"
#include "winapp/winobj/strcell.h"

namespace kv {

namespace {

// Places one flag's check box; entry picks the parameter whose field name becomes the box's text.
struct FlagPlace {
    int32 entry;
    int32 row;
    int32 col;
};

// In focus order.
constexpr FlagPlace FLAG_PLACES[] = {
    {PRM_BACKUP, 0, 1},
    {PRM_CORRUPTIONTOL, 0, 19},
    {PRM_MIRRORING, 1, 1},
    {PRM_VERSIONS, 1, 19},
};

// In focus order, after the flags.  The disk configuration and the object
// repository are the server's own settings: field mode 1.
constexpr CellPlace CELL_PLACES[] = {
    {PRM_LOGFILE, 2, 15, 0},    {PRM_PENDLOCKNOTIFY, 4, 11, 0}, {PRM_TRANSTIMEOUT, 4, 28, 0},
    {PRM_MATURETIME, 4, 40, 0}, {PRM_MAXATTACHS, 6, 10, 0},     {PRM_DISKCONFIG, 7, 15, 1},
    {PRM_OBJREPOSIT, 8, 15, 1},
};

// Places one fixed caption on the panel.
struct LabelPlace {
    const char *text;
    int32 row;
    int32 col;
};

constexpr LabelPlace LABEL_PLACES[] = {
    {"LogFile   :", 2, 1},   {"PendLockNotifyTime ", 3, 1},     {"TransTimeOut ", 3, 22},
    {"Mature Time ", 3, 36}, {"Max Attachs per Client:", 5, 1}, {"DiskConfig   :", 7, 1},
    {"Obj Reposit ", 8, 1},
};

// Whether a cell's value goes back into the block: the shown-only
// settings never do.
bool takenBack(int32 entry) { return entry != PRM_DISKCONFIG && entry != PRM_OBJREPOSIT; }

}  // namespace

OParams::OParams() : Panel("Others Parameters", 10, 65, 10, -1)
{
    // k runs on across both loops, so objArray_ holds the four flags in slots 0 to 3 and then the
    // seven cells in slots 4 to 10, which gives the focus order.
    std::size_t k = 0;
    for (std::size_t i = 0; i < flagBoxes_.size(); ++i) {
        const FlagPlace &f = FLAG_PLACES[i];
        flagBoxes_[i] =
            std::make_unique<CheckBox>(f.row, f.col, paramEntry(f.entry).field, true, -1);
        objArray_[k++] = flagBoxes_[i].get();
    }
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        cells_[i] = makeParamCell(CELL_PLACES[i]);
        objArray_[k++] = cells_[i].get();
    }
    for (std::size_t i = 0; i < labelObjs_.size(); ++i) {
        const LabelPlace &l = LABEL_PLACES[i];
        labelObjs_[i] = std::make_unique<Label>(l.text, l.row, l.col, -1, -1);
        labelArray_[i] = labelObjs_[i].get();
    }
    // Called only after every slot is filled, because objArray_ starts as all null pointers.
    InitObjs(objArray_.data(), static_cast<int32>(objArray_.size()));
    InitLabels(labelArray_.data(), static_cast<int32>(labelArray_.size()));
}

// The panel's own window goes last (WinObj), after the objects inside it.
OParams::~OParams() = default;

// Loads the disk configuration and object repository cells too, although collect never reads them
// back.
void OParams::load(const ServerParams &params)
{
    for (std::size_t i = 0; i < flagBoxes_.size(); ++i)
        flagBoxes_[i]->setValue(params.flag(FLAG_PLACES[i].entry));
    for (std::size_t i = 0; i < cells_.size(); ++i)
        putParam(*cells_[i], params, CELL_PLACES[i].entry);
}

// Writes all four flags first, then the cells in CELL_PLACES order, stopping at the first number
// that cannot be read. For example, if PRM_TRANSTIMEOUT fails, the flags, PRM_LOGFILE and
// PRM_PENDLOCKNOTIFY are already in params, badEntry becomes PRM_TRANSTIMEOUT, and PRM_MATURETIME
// and PRM_MAXATTACHS stay unchanged.
Decimal OParams::collect(ServerParams &params, int32 &badEntry) const
{
    for (std::size_t i = 0; i < flagBoxes_.size(); ++i)
        params.setFlag(FLAG_PLACES[i].entry, flagBoxes_[i]->value());
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const int32 entry = CELL_PLACES[i].entry;
        // The shown-only cells are skipped, so their entries keep what params already held.
        if (!takenBack(entry))
            continue;
        const Decimal read = takeParam(*cells_[i], params, entry);
        if (read != Decimal::number) {
            badEntry = entry;
            return read;
        }
    }
    // badEntry is left untouched when every cell reads.
    return Decimal::number;
}

}  // namespace kv
