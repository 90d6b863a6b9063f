// kvctype.cpp
//    Names of the special codes, the accent tables and the binary search of
//    the suite's sorted tables.
//
// The localised names and the accent tables are process-wide, built once on
// first use and never freed; none of this is re-entrant.
#include "kfound/basic/kvctype.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kfound/itypes/kstring.h"
#include "kfound/misc/datadir.h"
#include "kfound/misc/environ.h"

namespace kv {

ChsetName ChsetNames[129] = {
    {nullptr, "PROCESS"},
    {nullptr, "END"},
    {nullptr, "REMOVE"},
    {nullptr, "IGNORE"},
    {nullptr, "ENTER"},
    {nullptr, "CURS_UP"},
    {nullptr, "CURS_LEFT"},
    {nullptr, "CURS_DOWN"},
    {nullptr, "CURS_RIGHT"},
    {nullptr, "PAGE_UP"},
    {nullptr, "PAGE_LEFT"},
    {nullptr, "PAGE_DOWN"},
    {nullptr, "PAGE_RIGHT"},
    {nullptr, "BACKSPACE"},
    {nullptr, "UNDO"},
    {nullptr, "INSERT"},
    {nullptr, "DELETE"},
    {nullptr, "CLEAR_FLD"},
    {nullptr, "TAB"},
    {nullptr, "APL_HELP"},
    {nullptr, "HELP"},
    {nullptr, "REDRAW"},
    {nullptr, "SERVICES"},
    {nullptr, "KEYCONF"},
    {nullptr, "INTERRUPT"},
    {nullptr, "SUSPEND"},
    {nullptr, "META"},
    {nullptr, "CTRLX"},
    {nullptr, "AF1"},
    {nullptr, "AF2"},
    {nullptr, "AF3"},
    {nullptr, "AF4"},
    // 0xA0: line graphics
    {nullptr, "VERT"},
    {nullptr, "HORIZ"},
    {nullptr, "LL"},
    {nullptr, "BOT"},
    {nullptr, "LR"},
    {nullptr, "RIGHT"},
    {nullptr, "CEN"},
    {nullptr, "LEFT"},
    {nullptr, "UL"},
    {nullptr, "TOP"},
    {nullptr, "UR"},
    {nullptr, "BULLET"},
    {nullptr, "UARROW"},
    {nullptr, "DARROW"},
    {nullptr, "LARROW"},
    {nullptr, "RARROW"},
    {nullptr, "D_VERT"},
    {nullptr, "D_HORIZ"},
    {nullptr, "D_LL"},
    {nullptr, "D_BOT"},
    {nullptr, "D_LR"},
    {nullptr, "D_RIGHT"},
    {nullptr, "D_CEN"},
    {nullptr, "D_LEFT"},
    {nullptr, "D_UL"},
    {nullptr, "D_TOP"},
    {nullptr, "D_UR"},
    {nullptr, "BLOCK"},
    {nullptr, "DS_BOT"},
    {nullptr, "DS_RIGHT"},
    {nullptr, "DS_LEFT"},
    {nullptr, "DS_TOP"},
    // 0xC0: upper row
    {nullptr, "Agrave"},
    {nullptr, "Aacute"},
    {nullptr, "Acircunflex"},
    {nullptr, "Atilde"},
    {nullptr, "Adieresis"},
    {nullptr, "Aring"},
    {nullptr, "AE"},
    {nullptr, "Ccedilla"},
    {nullptr, "Egrave"},
    {nullptr, "Eacute"},
    {nullptr, "Ecircunflex"},
    {nullptr, "Edieresis"},
    {nullptr, "Igrave"},
    {nullptr, "Iacute"},
    {nullptr, "Icircunflex"},
    {nullptr, "Idieresis"},
    {nullptr, "exclamdown"},
    {nullptr, "Ntilde"},
    {nullptr, "Ograve"},
    {nullptr, "Oacute"},
    {nullptr, "Ocircunflex"},
    {nullptr, "Otilde"},
    {nullptr, "Odieresis"},
    {nullptr, "OE"},
    {nullptr, "Oslash"},
    {nullptr, "Ugrave"},
    {nullptr, "Uacute"},
    {nullptr, "Ucircunflex"},
    {nullptr, "Udieresis"},
    {nullptr, "Ydieresis"},
    {nullptr, "cents"},
    {nullptr, "germandbls"},
    // 0xE0: lower row
    {nullptr, "agrave"},
    {nullptr, "aacute"},
    {nullptr, "acircunflex"},
    {nullptr, "atilde"},
    {nullptr, "adieresis"},
    {nullptr, "aring"},
    {nullptr, "ae"},
    {nullptr, "ccedilla"},
    {nullptr, "egrave"},
    {nullptr, "eacute"},
    {nullptr, "ecircunflex"},
    {nullptr, "edieresis"},
    {nullptr, "igrave"},
    {nullptr, "iacute"},
    {nullptr, "icircunflex"},
    {nullptr, "idieresis"},
    {nullptr, "questdown"},
    {nullptr, "ntilde"},
    {nullptr, "ograve"},
    {nullptr, "oacute"},
    {nullptr, "ocircunflex"},
    {nullptr, "otilde"},
    {nullptr, "odieresis"},
    {nullptr, "oe"},
    {nullptr, "oslash"},
    {nullptr, "ugrave"},
    {nullptr, "uacute"},
    {nullptr, "ucircunflex"},
    {nullptr, "udieresis"},
    {nullptr, "ydieresis"},
    {nullptr, "AUSTRAL"},
    {nullptr, "SHADOW"},
    {nullptr, nullptr},
};

namespace {

// The pieces of one line of "chset.txt" are at most this long.
constexpr std::size_t kNamePiece = 1023;

bool g_namesLoaded = false;

// Reads one piece of a line: up to kNamePiece characters, without the line
// end.  A piece cut by the limit leaves the rest of the line for the next
// call, except that a line end right after it belongs to it.  False at end of
// file (when nothing was read).
bool readPiece(std::FILE *f, std::string &piece)
{
    piece.clear();
    int c;
    while ((c = std::getc(f)) != EOF) {
        if (c == '\n')
            return true;
        piece.push_back(static_cast<char>(c));
        if (piece.size() == kNamePiece) {
            c = std::getc(f);
            if (c != '\n' && c != EOF)
                std::ungetc(c, f);
            return true;
        }
    }
    return !piece.empty();
}

void loadNames()
{
    // Noted before reading, so a failure is not retried.
    if (g_namesLoaded)
        return;
    g_namesLoaded = true;
    std::FILE *f = openDataDirFile(readEnvVar("DATADIR"), readEnvVar("LANGUAGE"), "chset.txt");
    if (!f)
        return;
    std::string piece;
    for (ChsetName *e = ChsetNames; e->builtin; ++e) {
        if (!readPiece(f, piece))
            break;
        char *copy = new char[piece.size() + 1]();  // kept for the life of the process
        std::memcpy(copy, piece.data(), piece.size());
        e->name = copy;
    }
    std::fclose(f);
}

// Accent table: external code of each internal code 0xC0 + i.  The reverse
// table: internal code of each external code 0x80 + k.
unsigned char g_accent[64];
unsigned char g_reverse[128];
bool g_accentBuilt = false;

void buildAccentTables()
{
    if (g_accentBuilt)
        return;
    static const char builtin[65] = "AAAAAAACEEEEIIII NOOOOOOOUUUUY  "
                                    "aaaaaaaceeeeiiii nooooooouuuuy  ";
    std::memcpy(g_accent, builtin, 64);
    const char *home = readEnvVar("KALVIRE");
    const char *lang = readEnvVar("LANGUAGE");
    if (home && lang) {
        const std::string path = std::string(home) + "/data/" + lang + "/codetab.bin";
        if (std::FILE *f = std::fopen(path.c_str(), "rbe")) {
            unsigned char buf[64];
            // A short file changes nothing.
            if (std::fread(buf, 1, sizeof buf, f) == sizeof buf)
                std::memcpy(g_accent, buf, sizeof buf);
            std::fclose(f);
        }
    }
    for (int k = 0; k < 128; ++k) {
        g_reverse[k] = static_cast<unsigned char>(0x80 + k);
        for (int i = 0; i < 64; ++i)
            if (g_accent[i] == 0x80 + k) {
                g_reverse[k] = static_cast<unsigned char>(0xC0 + i);
                break;
            }
    }
    g_accentBuilt = true;
}

}  // namespace

int _FindCharCode(const char *name)
{
    loadNames();
    if (!name || isHighCharPtr(name))
        return -1;
    for (int i = 0; ChsetNames[i].builtin; ++i) {
        const ChsetName &e = ChsetNames[i];
        // An empty localised name is no name (as for _CharName).
        if ((e.name && *e.name && std::strcmp(e.name, name) == 0) ||
            std::strcmp(e.builtin, name) == 0)
            return 0x80 + i;
    }
    return -1;
}

const char *_CharName(int code)
{
    loadNames();
    static char buf[kNamePiece + 1];
    const int b = code & 0xFF;
    if (b < 32) {
        buf[0] = '^';
        buf[1] = static_cast<char>(b + 64);
        buf[2] = '\0';
    } else if (b < 127) {
        buf[0] = static_cast<char>(b);
        buf[1] = '\0';
    } else if (b == 127) {
        std::strcpy(buf, "^?");
    } else {
        const ChsetName &e = ChsetNames[b - 0x80];
        const char *n = (e.name && *e.name && !(code & 0x100)) ? e.name : e.builtin;
        std::strncpy(buf, n, kNamePiece);
        buf[kNamePiece] = '\0';
    }
    return buf;
}

int kalv_toascii(int code)
{
    const int b = code & 0xFF;
    if (b < 0xC0)
        return b;
    buildAccentTables();
    return g_accent[b - 0xC0];
}

int fromascii(int code)
{
    const int b = code & 0xFF;
    if (b < 0x80)
        return b;
    buildAccentTables();
    return g_reverse[b - 0x80];
}

void StrToAscii(char *text)
{
    if (!text || isHighCharPtr(text))
        return;
    for (; *text; ++text)
        *text = static_cast<char>(kalv_toascii(static_cast<unsigned char>(*text)));
}

void StrFromAscii(char *text)
{
    if (!text || isHighCharPtr(text))
        return;
    for (; *text; ++text)
        *text = static_cast<char>(fromascii(static_cast<unsigned char>(*text)));
}

int32 locate(const void *key, const void *array, int32 n, std::size_t size,
             int (*cmp)(const void *, const void *))
{
    const auto *base = static_cast<const unsigned char *>(array);
    return locateWith(n,
                      [&](int32 i) { return cmp(key, base + static_cast<std::size_t>(i) * size); });
}

}  // namespace kv
