// wikeyhelp.cpp
//    The format conversion 'K': "%K_ENTER" becomes the label the window
//    manager gives the ENTER key on this terminal ("Enter", "F3"...), so
//    that a program's help texts name the keys as the user sees them.
#include <cstring>

#include "kfound/basic/kvctype.h"
#include "winapp/kvwi/widialog.h"
#include "winapp/kvwi/wirequest.h"

namespace kv {

const char *keyHelpConversion(int32, const char **fmt, int32, int32 *, FmtArgs &, char *work,
                              const char *, int32 *)
{
    const char *f = *fmt;
    if (*f != '_')
        return "";
    ++f;
    size_t n = 0;
    while (isAlnum(*f) || *f == '_') {
        if (n < FMT_WORK_SIZE - 1)
            work[n++] = *f;
        ++f;
    }
    work[n] = '\0';
    *fmt = f;
    const int code = _FindCharCode(work);
    if (code < 0)
        return work;
    char label[WI_LABEL_MAX + 1];
    std::strncpy(label, work, WI_LABEL_MAX);
    label[WI_LABEL_MAX] = '\0';
    WiKeyHelp(static_cast<unsigned char>(code), label);
    std::strcpy(work, label);
    return work;
}

}  // namespace kv
