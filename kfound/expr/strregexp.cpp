// strregexp.cpp
//    String::decodeRegExp: the escape forms of regular expressions for
//    String values.
#include "kfound/expr/regexp.h"
#include "kfound/itypes/kstring.h"

namespace kv {

String &String::decodeRegExp()
{
    kv::decodeRegExp(*this);
    return *this;
}

}  // namespace kv
