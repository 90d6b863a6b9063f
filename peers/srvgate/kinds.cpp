// kinds.cpp
//    Schemas of the operations the suite sends and of the error fields, and
//    the conversion of number words for a peer of the other byte order.
#include "peers/srvgate/kinds.h"

#include <cstring>

#include "peers/srvgate/gateframe.h"

namespace kv::srvgate {

namespace {

// The parameter block of the server information request (selector 2), and
// the set-parameters request (the block without its values 1, 2, 14, 24, 27).
constexpr const char *PARAM_BLOCK = "LSLLLLLLLSLLSSLLLLLLSLLLLLSS";
constexpr const char *SET_PARAMS = "LLLLLLLSLLSLLLLLLSLLLLS";

}  // namespace

std::string requestSchema(int op)
{
    switch (op) {
    case 6:
    case 10:
    case 27:
    case 28:
    case 29:
    case 36: return "L";
    case 8: return "LSSSSSLSL|S";  // the remote login; the password after flag 1
    case 25: return "S";
    case 33: return SET_PARAMS;
    case 34:
    case 46: return "SL|S";  // type, count, that many texts
    case 45: return "SLLL";  // leader, count, time stamp (two words)
    default: return "";      // no data, or unknown: all numbers
    }
}

std::string errorFields(int code)
{
    if (code < 0)
        code = -code;
    switch (code) {
    case 1:
    case 4:
    case 15:
    case 16:
    case 20:
    case 26:
    case 35:
    case 36: return "S";
    case 2:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 12:
    case 17:
    case 18:
    case 19:
    case 23:
    case 27:
    case 34: return "L";
    case 3:
    case 22:
    case 25: return "LL";
    case 28:
    case 29:
    case 30:
    case 33: return "SS";
    case 31: return "SLLL";
    case 32: return "SLL";
    default: return "";
    }
}

std::string replySchema(int op, int code, int32 selector)
{
    std::string s = errorFields(code);
    if (code == CODE_PENDLOCKNOTIF || code == -CODE_PENDLOCKNOTIF)
        return s;
    switch (op) {
    case 6:
        if (selector == 1)
            s += "S";
        else if (selector == 2)
            s += PARAM_BLOCK;
        break;
    case 10: s += "|LSSSSSSL"; break;    // rows: pid, six texts, message count
    case 28: s += "LL"; break;           // time stamp
    case 35: s += "LLLLLLLLLLL"; break;  // clock, ten counters
    case 36: s += "LL|S"; break;         // owner, mask, then texts only
    default: break;
    }
    return s;
}

void convertData(std::vector<unsigned char> &data, const std::string &schema, bool toHost)
{
    const std::size_t words = data.size() / 4;
    std::size_t w = 0;
    auto swapWord = [&](std::size_t i) {
        uint32 v;
        std::memcpy(&v, data.data() + 4 * i, 4);
        v = swap32(v);
        std::memcpy(data.data() + 4 * i, &v, 4);
    };
    auto hostWord = [&](std::size_t i) {
        int32 v;
        std::memcpy(&v, data.data() + 4 * i, 4);
        return v;
    };
    // Walks one kind; false when the data end or a text length is not one
    // (the rest is then converted as numbers).
    auto walk = [&](char kind) {
        if (w >= words)
            return false;
        if (kind != 'S') {
            swapWord(w++);
            return true;
        }
        if (toHost)
            swapWord(w);
        int32 len = hostWord(w);
        if (!toHost)
            swapWord(w);
        ++w;
        if (len == 0 || len == TEXT_HIGH)
            return true;
        if (len < 0 || len > TEXT_MAX)
            return false;
        std::size_t chars = (static_cast<std::size_t>(len) + 3) / 4;
        if (chars > words - w)
            return false;
        w += chars;
        return true;
    };

    std::size_t bar = schema.find('|');
    std::string head = schema.substr(0, bar);
    std::string tail = bar == std::string::npos ? std::string() : schema.substr(bar + 1);
    bool ok = true;
    for (char k : head)
        if (!(ok = walk(k)))
            break;
    while (ok && !tail.empty() && w < words)
        for (char k : tail)
            if (!(ok = walk(k)))
                break;
    for (; w < words; ++w)
        swapWord(w);
}

}  // namespace kv::srvgate
