// wmproto.cpp
//    Command table and parameter coding of the window manager.
#include "peers/wm/wmproto.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::velwm {

namespace {

// Indices 0 and 1 are unused.
const CommandFormat TABLE[COMMAND_COUNT] = {
    {nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
    {"WiCreate", "IIIIILLS", "I"},
    {"WiDelete", "I", ""},
    {"WiDeleteAll", "", ""},
    {"WiSwitchTo", "I", "I"},
    {"WiRefresh", "", ""},
    {"WiRedraw", "", ""},
    {"WiSetBorder", "LS", ""},
    {"WiStatusLine", "I", ""},
    {"WiGetAttr", "", "L"},
    {"WiOrgCol", "I", "I"},
    {"WiOrgRow", "I", "I"},
    {"WiLine", "I", "I"},
    {"WiCol", "I", "I"},
    {"WiWidth", "I", "I"},
    {"WiHeight", "I", "I"},
    {"WiInChar", "II", "I"},
    {"WiInAttr", "II", "L"},
    {"WiGetTab", "", "I"},
    {"WiSetTab", "I", ""},
    {"WiParent", "I", "I"},
    {"WiFlush", "S", ""},
    {"WiGetc", "", "C"},
    {"WiGets", "S", "S"},
    {"WiKeyHelp", "CS", "S"},
    {"WiInterrupts", "I", ""},
    {"WiCurrent", "", "I"},
    {"WiCreateProces", "LSSS", "I"},
    {"WiDeleteProces", "L", "I"},
    {"WiSettty", "", ""},
    {"WiResettty", "", ""},
    {"WiGetField", "ISIIIISS", "IS"},
    {"WiAplHelp", "", ""},
    {"WiSetAplHelp", "SS", ""},
    {"WiProcess", "I", "I"},
    {"WiSetRaw", "I", ""},
    {"WiKeyReady", "", "I"},
    {"WiSetServices", "I", ""},
    {"WiMove", "I", "I"},
    {"WiResize", "I", "I"},
    {"WiService", "S", "I"},
};

}  // namespace

// Returns null for indices 0 and 1, whose entries are empty, and for any index outside the table;
// callers must check before reading in or out.
const CommandFormat *commandFormat(int index) noexcept
{
    if (index < 2 || index >= COMMAND_COUNT)
        return nullptr;
    return &TABLE[index];
}

Param numParam(char kind, int32_t v)
{
    Param p;
    p.kind = kind;
    p.num = v;
    return p;
}

Param textParam(std::string s)
{
    Param p;
    p.kind = 'S';
    p.text = std::move(s);
    return p;
}

bool decodeParams(const char *format, const uint8_t *data, size_t size, std::vector<Param> &out,
                  size_t &used, std::string &error)
{
    size_t pos = 0;
    for (const char *f = format; *f != '\0'; ++f) {
        Param p;
        p.kind = *f;
        size_t need = 0;
        switch (*f) {
        case 'C': need = 1; break;
        case 'I': need = 2; break;
        case 'L': need = 4; break;
        case 'F': need = 8; break;
        case 'S': break;
        // An unknown letter yields a parameter holding only its kind and consumes no bytes.
        default: out.push_back(p); continue;
        }
        if (*f == 'S') {
            const void *nul = pos < size ? std::memchr(data + pos, 0, size - pos) : nullptr;
            if (nul == nullptr) {
                // Parameters are counted from 1 in the message, which is the index the failing one
                // would take in out.
                error = "text parameter " + std::to_string(out.size() + 1) + " has no end";
                return false;
            }
            size_t len = static_cast<const uint8_t *>(nul) - (data + pos);
            p.text.assign(reinterpret_cast<const char *>(data + pos), len);
            // The NUL is consumed with the text, so the next parameter starts just past it.
            pos += len + 1;
        } else {
            if (size - pos < need || pos > size) {
                error = "parameter " + std::to_string(out.size() + 1) + " cut short";
                return false;
            }
            const uint8_t *b = data + pos;
            if (*f == 'C') {
                p.num = b[0];
            } else if (*f == 'I') {
                p.num = static_cast<int16_t>(static_cast<uint16_t>((b[0] << 8) | b[1]));
            } else if (*f == 'L') {
                uint32_t u =
                    (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
                p.num = static_cast<int32_t>(u);
            } else {
                std::memcpy(&p.dbl, b, 8);
            }
            pos += need;
        }
        out.push_back(std::move(p));
    }
    // used tells the caller how many bytes the format took, so trailing bytes beyond it can be
    // detected.
    used = pos;
    return true;
}

void encodeParams(const char *format, const std::vector<Param> &params, std::vector<uint8_t> &out)
{
    size_t i = 0;
    for (const char *f = format; *f != '\0'; ++f, ++i) {
        static const Param none;
        const Param &p = i < params.size() ? params[i] : none;
        const uint32_t u = static_cast<uint32_t>(p.num);
        switch (*f) {
        case 'C': out.push_back(static_cast<uint8_t>(u)); break;
        case 'I':
            out.push_back(static_cast<uint8_t>(u >> 8));
            out.push_back(static_cast<uint8_t>(u));
            break;
        case 'L':
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(static_cast<uint8_t>(u >> s));
            break;
        case 'F': {
            uint8_t b[8];
            std::memcpy(b, &p.dbl, 8);
            out.insert(out.end(), b, b + 8);
            break;
        }
        case 'S':
            out.insert(out.end(), p.text.begin(), p.text.end());
            out.push_back(0);
            break;
        default: break;
        }
    }
}

// Builds the key from the terminal's identity: the low bit of channel, then the low bits of
// st_size, above the low byte of st_dev and the low 16 bits of st_ino. Size 5, device 0x0803 and
// inode 0x12345 give 0x0B032345 for 's', which is odd, and 0x0A032345 for 'r' and for 0, which are
// even.
key_t ttyKey(const std::string &path, int channel)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    int rc = ::fstat(fd, &st);
    ::close(fd);
    if (rc != 0)
        return -1;
    uint32_t high =
        (static_cast<uint32_t>(channel) & 1u) | ((static_cast<uint32_t>(st.st_size) & 0xffu) << 1);
    uint32_t key = (high << 24) | ((static_cast<uint32_t>(st.st_dev) & 0xffu) << 16) |
                   (static_cast<uint32_t>(st.st_ino) & 0xffffu);
    return static_cast<key_t>(key);
}

// Gives a one-line view of parameters: texts quoted, with quote and backslash escaped, newline as
// \n and other bytes outside 0x20 to 0x7E as \xHH; F through std::to_string, which prints six
// decimals.
std::string describeParams(const std::vector<Param> &params)
{
    std::string s;
    for (const Param &p : params) {
        if (!s.empty())
            s += ' ';
        if (p.kind == 'S') {
            s += '"';
            for (unsigned char c : p.text) {
                if (c == '"' || c == '\\') {
                    s += '\\';
                    s += static_cast<char>(c);
                } else if (c == '\n') {
                    s += "\\n";
                } else if (c < 0x20 || c >= 0x7f) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\x%02X", c);
                    s += b;
                } else {
                    s += static_cast<char>(c);
                }
            }
            s += '"';
        } else if (p.kind == 'F') {
            s += std::to_string(p.dbl);
        } else {
            s += std::to_string(p.num);
        }
    }
    return s;
}

}  // namespace kv::velwm
