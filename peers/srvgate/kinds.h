// kinds.h
//    Which data words of a request or a reply are numbers: a peer of the
//    other byte order (--swap) swaps every number word, but a text's
//    characters travel as bytes.  A word's kind is not in the message, so it
//    comes from the operation (and for replies the error code and the
//    request's selector).
//
// A schema is a string of kinds: 'L' one number word, 'S' a text (a length
// word, a number, then ceil(length / 4) words of characters; length 0 is the
// null text and 0x7fffffff the high value, both without characters).  A '|'
// starts a tail that repeats until the data end.  Words beyond the schema are
// numbers; so are the words after a text length that cannot be one (the
// walk never reads past the data).
#pragma once

#include <string>
#include <vector>

#include "kfound/basic/kvtypes.h"

namespace kv::srvgate {

std::string requestSchema(int op);
// The kinds of a reply: the error fields of its code, then (except for a
// lock notification) the data of the operation; selector is the request's
// first word where the reply depends on it.
std::string replySchema(int op, int code, int32 selector);
// The fields of an error code (Part of every reply with a code).
std::string errorFields(int code);

// Converts data in place: toHost true for words that arrived from the peer
// (the length words are read after swapping), false for words going to it.
void convertData(std::vector<unsigned char> &data, const std::string &schema, bool toHost);

}  // namespace kv::srvgate
